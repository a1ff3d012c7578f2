// flaresieve on a real ACIS event list with its own GTI extension.
#include <fitsio.h>

#include <cmath>
#include <regex>
#include <string>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

// Runs the built program on the event list, reads the interval file it wrote, and recomputes the
// printed totals from the intervals.
TEST(RealData, CleanedIntervalsLieInsideInputAndExposureMatches) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  const std::string evt = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  testkit::TempDir dir;
  const std::string par = dir.write(
      "real.par", testkit::par_text({{"num_datafiles", "1"},
                                     {"file1", evt},
                                     {"binsize", "100"},
                                     {"gti_file", evt + "[GTI]"},
                                     {"clean_gti_file", "clean.fits"},
                                     {"lc_dirty", "lc_?.lc"},
                                     {"write_separate_chips", "y"}}));
  testkit::RunOptions opt;
  // The relative output names clean.fits and lc_?.lc land in the temporary directory, while the
  // event file keeps its full path.
  opt.cwd = dir.path();
  const auto r = testkit::run({testkit::program_path("programs/flaresieve/flaresieve"), par}, opt);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" " + evt + "   4612 evt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Wrote clean.fits\n"), std::string::npos) << r.out;

  const testkit::gti::GtiPairs in = testkit::gti::read_gti_fits(evt + "[GTI]");
  const testkit::gti::GtiPairs out = testkit::gti::read_gti_fits(dir.file("clean.fits"));
  ASSERT_FALSE(in.empty());
  ASSERT_FALSE(out.empty());
  double total = 0.0;
  for (const auto& [s, e] : out) {
    EXPECT_LT(s, e);
    bool inside = false;
    // An output interval must fit in one single input interval, so one that bridged a gap between
    // two of them would fail.
    for (const auto& [a, b] : in) inside = inside || (a <= s && e <= b);
    EXPECT_TRUE(inside) << s << " " << e;
    total += e - s;
  }
  // Intervals must be in time order without overlap; the equals sign lets two of them touch.
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].second, out[i].first);
  double input_total = 0.0;
  for (const auto& [a, b] : in) input_total += b - a;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"( Good time left +(\d+) s\n)"))) << r.out;
  // Both sides are whole seconds with the fraction cut off, not rounded: a sum of 1234.9 has to be
  // printed as 1234.
  EXPECT_EQ(std::stoll(m[1].str()), static_cast<long long>(total));
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"( Discarded +(\d+) s of bad time bins\n)")));
  // The difference is taken before the fraction is cut. With 100.2 and 50.9 that gives 49, where
  // subtracting the whole seconds would give 50.
  EXPECT_EQ(std::stoll(m[1].str()), static_cast<long long>(input_total - total));
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("clean.fits")));
  // The input's primary HDU carries a DATASUM without a value; the copy's
  // checksums verify in both HDUs all the same.
  flaresieve_tests::expect_checksums_valid(dir.file("clean.fits"));
  // Chip 7 only.
  EXPECT_TRUE(testkit::file_exists(dir.file("lc_acis.lc")));
  EXPECT_TRUE(testkit::file_exists(dir.file("lc_c7.lc")));
  EXPECT_FALSE(testkit::file_exists(dir.file("lc_c6.lc")));
}

}  // namespace
