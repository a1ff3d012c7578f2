// Settings that leave no limit to screen by are refused before anything is
// read or written.
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::flare_events;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using flaresieve_tests::with;

// One row of the table below: the setting under test and the exact text the run must print for it.
// A new case needs only a new row.
struct BadSetting {
  const char* name;
  Lines setting;
  std::string out;  // the setting's line and the refusal
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case name and not a
// dump of the struct.
void PrintTo(const BadSetting& c, std::ostream* os) { *os << c.name; }

class SettingRefused : public ::testing::TestWithParam<BadSetting> {};

TEST_P(SettingRefused, Exits1WithNothingWritten) {
  const BadSetting& c = GetParam();
  testkit::TempDir dir;
  // The event list and GTI are usable, so a refusal can come only from the setting of the case.
  flare_events(dir, {{1000, 3000}});
  dir.write("gti.txt", "1000 3000\n");
  // Earlier files of two output names stay as they were.
  dir.write("lc.txt", "earlier\n");
  dir.write("clean.txt", "earlier\n");
  const Lines params = with({{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"gti_file", "gti.txt"},
                             {"lc_dirty", "lc.txt"}, {"flaresieve", "after.txt"},
                             {"clean_gti_file", "clean.txt"}},
                            c.setting);
  // A run leaves run.par in its folder, so it is written before the snapshot; otherwise it would
  // count as a change.
  dir.write("run.par", testkit::par_text(params));
  const flaresieve_tests::FolderAsItWas before(dir);

  const auto r = run_in(dir, params);
  EXPECT_EQ(r.status, 1) << r.out;
  // The setting's line and the refusal are matched as one string, so nothing may be printed
  // between them.
  EXPECT_TRUE(contains(r.out, c.out)) << r.out;
  // Stopped with the settings: no GTI file or event file was read.
  EXPECT_FALSE(contains(r.out, " evt")) << r.out;
  // Refusals go to standard output, which leaves standard error empty.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(before.Unchanged());
}

// Numbers are matched with their padding: max_sigma takes five characters, so -1 gives "-1.00" and
// 0 gives " 0.00" with a blank in the sign's place. PresetMeanZero adds a max_sigma of 3 to show
// that a usable limit does not excuse a mean of 0.
INSTANTIATE_TEST_SUITE_P(
    Flaresieve, SettingRefused,
    ::testing::Values(
        BadSetting{"MaxSigmaNegative", {{"max_sigma", "-1"}},
                   " max_sigma=-1.00\n flaresieve: max_sigma must be a number above 0\n"},
        BadSetting{"MaxSigmaZero", {{"max_sigma", "0"}},
                   " max_sigma= 0.00\n flaresieve: max_sigma must be a number above 0\n"},
        BadSetting{"MaxFactorZero", {{"max_factor", "0"}},
                   " max_factor= 0.000\n flaresieve: max_factor must be a number above 0\n"},
        BadSetting{"MaxFactorNegative", {{"max_factor", "-2"}},
                   " max_factor=-2.000\n flaresieve: max_factor must be a number above 0\n"},
        BadSetting{"PresetMeanZero", {{"mean", "0"}, {"max_sigma", "3"}},
                   " mean= 0.0000\n flaresieve: mean must be a number above 0\n"},
        BadSetting{"PresetMeanNegative", {{"mean", "-0.5"}},
                   " mean=-0.5000\n flaresieve: mean must be a number above 0\n"}),
    [](const ::testing::TestParamInfo<BadSetting>& i) { return std::string(i.param.name); });

// The smallest settings above 0 are taken.
TEST(Settings, SmallPositiveLimitsAreTaken) {
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  const Lines base = {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                      {"gti_file", "evt.fits[GTI]"}};
  // Neither run names an output file, so both can share one folder.
  auto r = run_in(dir, with(base, {{"mean", "0.5"}, {"max_sigma", "0.001"}}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " Using preset mean rate   0.5000 cts/s\n")) << r.out;
  r = run_in(dir, with(base, {{"max_factor", "1.5"}}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " max_factor= 1.500\n")) << r.out;
}

}  // namespace
