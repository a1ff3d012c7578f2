// The reference responses the test kit writes for the response calculator:
// their channels start above 0 keV, as a real response's do.
#include <gtest/gtest.h>

#include "testing/fits_read.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"

namespace {

TEST(ReferenceResponse, FirstChannelStartsAboveZero) {
  testkit::TempDir d;
  const std::string ref = d.file("ref_pi.rmf");
  testkit::response::write_reference(ref, {0.5, 1.0}, {1.0, 1.5}, 64);
  EXPECT_TRUE(testkit::FitsVerifies(ref));
  const auto lo = testkit::read_float_column(ref, "EBOUNDS", "E_MIN");
  const auto hi = testkit::read_float_column(ref, "EBOUNDS", "E_MAX");
  ASSERT_EQ(lo.size(), 64u);
  EXPECT_FLOAT_EQ(lo[0], 0.001f);
  EXPECT_FLOAT_EQ(hi[0], 0.01f);
  EXPECT_FLOAT_EQ(lo[1], 0.01f);
  EXPECT_FLOAT_EQ(hi[63], 0.64f);
}

// A test that needs another first channel still gets it through the edit.
TEST(ReferenceResponse, EditCanSetTheFirstChannel) {
  testkit::TempDir d;
  const std::string ref = d.file("ref_pi.rmf");
  testkit::response::write_reference(ref, {0.5}, {1.0}, 8,
                                       [](testkit::response::EboundsHdu& e) { e.first_emin = 0.0; });
  EXPECT_FLOAT_EQ(testkit::read_float_column(ref, "EBOUNDS", "E_MIN")[0], 0.0f);
}

}  // namespace
