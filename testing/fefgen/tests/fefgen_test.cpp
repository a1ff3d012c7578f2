// The main job's reference response: its files verify, and its channels
// cover the energies as a real response's do, the first one starting above
// 0 keV (a fitting package with a logarithmic energy axis refuses a 0).
#include <gtest/gtest.h>

#include "testing/fits_read.h"
#include "testing/testkit.h"

namespace {

TEST(Fefgen, ReferenceChannelsStartAboveZeroAndJoin) {
  testkit::TempDir dir;
  const auto r = testkit::run({testkit::program_path("testing/fefgen/fefgen"), dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("ref_pi.rmf")));
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("acis_fef.fits")));
  const std::string rmf = dir.file("ref_pi.rmf");
  const auto channel = testkit::read_float_column(rmf, "EBOUNDS", "CHANNEL");
  const auto lo = testkit::read_float_column(rmf, "EBOUNDS", "E_MIN");
  const auto hi = testkit::read_float_column(rmf, "EBOUNDS", "E_MAX");
  ASSERT_EQ(lo.size(), 1024u);
  ASSERT_EQ(channel.front(), 1);
  // As in the observatory's responses: channel 1 from 1.46 eV to 14.6 eV.
  EXPECT_FLOAT_EQ(lo.front(), 0.00146f);
  EXPECT_FLOAT_EQ(hi.front(), 0.0146f);
  for (std::size_t i = 0; i < lo.size(); ++i) {
    ASSERT_GT(lo[i], 0) << "channel " << channel[i];
    ASSERT_LT(lo[i], hi[i]) << "channel " << channel[i];
    if (i > 0) {
      ASSERT_EQ(lo[i], hi[i - 1]) << "channel " << channel[i];
    }
  }
}

}  // namespace
