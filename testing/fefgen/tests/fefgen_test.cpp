// The main job's reference response: its files verify, and its channels
// cover the energies as a real response's do, the first one starting above
// 0 keV (a fitting package with a logarithmic energy axis refuses a 0).
#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testkit.h"

namespace {

std::vector<double> column(const std::string& file, const char* name) {
  fitsfile* f = nullptr;
  int status = 0, col = 0;
  long n = 0;
  fits_open_file(&f, file.c_str(), READONLY, &status);
  fits_get_num_rows(f, &n, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  std::vector<double> v(static_cast<std::size_t>(n));
  fits_read_col(f, TDOUBLE, col, 1, 1, n, nullptr, v.data(), nullptr, &status);
  int s = 0;
  fits_close_file(f, &s);
  EXPECT_EQ(status, 0) << file << " " << name;
  return v;
}

TEST(Fefgen, ReferenceChannelsStartAboveZeroAndJoin) {
  testkit::TempDir dir;
  const auto r = testkit::run({testkit::program_path("testing/fefgen/fefgen"), dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("ref_pi.rmf")));
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("acis_fef.fits")));
  const std::string eb = dir.file("ref_pi.rmf") + "[EBOUNDS]";
  const auto channel = column(eb, "CHANNEL"), lo = column(eb, "E_MIN"), hi = column(eb, "E_MAX");
  ASSERT_EQ(lo.size(), 1024u);
  ASSERT_EQ(channel.front(), 1);
  // As in the observatory's responses: channel 1 from 1.46 eV to 14.6 eV.
  EXPECT_FLOAT_EQ(static_cast<float>(lo.front()), 0.00146f);
  EXPECT_FLOAT_EQ(static_cast<float>(hi.front()), 0.0146f);
  for (std::size_t i = 0; i < lo.size(); ++i) {
    ASSERT_GT(lo[i], 0) << "channel " << channel[i];
    ASSERT_LT(lo[i], hi[i]) << "channel " << channel[i];
    if (i > 0) {
      ASSERT_EQ(lo[i], hi[i - 1]) << "channel " << channel[i];
    }
  }
}

}  // namespace
