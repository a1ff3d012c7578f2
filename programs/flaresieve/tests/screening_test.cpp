// The screening rules of flaresieve, run through the built program.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using flaresieve_tests::with;

// Events in dir/name: counts[i] of them spread evenly over the bin of
// binsize seconds from 1000 + i x binsize s; the list's TSTART tstart_key.
void events_of(const testkit::TempDir& dir, const std::string& name, const std::vector<int>& counts,
               double binsize = 200.0, double tstart_key = 1000.0) {
  testkit::FlareEvents ev;
  // The times start at 1000 s whatever tstart_key says, and a count of 0 leaves that bin without
  // events.
  ev.times = testkit::evenly_spread_times(1000.0, binsize, counts);
  ev.tstart = tstart_key;
  testkit::write_flare_event_list(dir.file(name), ev);
}

// Events at 0.5 cts/s over n bins of 200 s from 1000 s; flare bins at 2 cts/s.
void events(const testkit::TempDir& dir, const std::string& name, int n, std::vector<int> flare = {},
            double tstart_key = 1000.0) {
  // 100 events in 200 s make 0.5 cts/s, and the 400 of a flare bin make 2. Entries of flare are
  // bin indices from 0 and must be below n.
  std::vector<int> c(static_cast<std::size_t>(n), 100);
  for (int f : flare) c[static_cast<std::size_t>(f)] = 400;
  events_of(dir, name, c, 200.0, tstart_key);
}

// The fixed tstart of 1000 lines the program's bins up with those of the event helpers. A test of
// how tstart is found has to build its own parameters instead.
Lines base(const std::string& gti) {
  return {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
          {"gti_file", gti},      {"clean_gti_file", "clean.txt"}};
}

// Rules seen in one run on ten or twenty bins at 0.5 cts/s with flare bins at 2 cts/s:
// the cleaned intervals (when given) and lines of the output.
struct RuleCase {
  // Becomes the suffix of the test name, so it must be unique in the suite and made of letters and
  // digits.
  const char* name;
  int bins;
  std::vector<int> flare;
  const char* gti;
  Lines extra;
  const char* clean;  // nullptr: not looked at
  std::vector<std::string> out_lines;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing of its own; it ties the parameter type to the TEST_P body and the list of cases.
class ScreeningRule : public ::testing::TestWithParam<RuleCase> {};

// Each case works in its own temporary directory, so a clean.txt left by another case can't be
// read by mistake.
TEST_P(ScreeningRule, CleanedIntervalsAndOutput) {
  const RuleCase& c = GetParam();
  testkit::TempDir dir;
  events(dir, "evt.fits", c.bins, c.flare);
  dir.write("gti.txt", c.gti);
  const auto r = run_in(dir, with(base("gti.txt"), c.extra));
  ASSERT_EQ(r.status, 0) << r.out;
  if (c.clean) {
    EXPECT_EQ(testkit::read_file(dir.file("clean.txt")), c.clean);
  }
  // Each text is searched for on its own, so the order of the entries in the output is not
  // checked.
  for (const std::string& line : c.out_lines) EXPECT_TRUE(contains(r.out, line)) << r.out;
}

// Bin i covers 1000 + 200 x i to 200 s later, so flare bin 4 is 1800-2000. Discarded time is input
// minus cleaned time: in the first case 500 + 1471 - 1800 = 171 s. In the narrow remainder case,
// cutting 1200-1400 leaves only 0.8 s up to 1400.8, which goes too, and 200 + 1598 = 1798 s
// remain. In the last case the key fileref01 does not switch to ratios, so the output still speaks
// of a rate.
INSTANTIATE_TEST_SUITE_P(
    Screening, ScreeningRule,
    ::testing::Values(
        // Thirty whole seconds 1500..1529 are not good inside the bin 1400-1600: fraction 0.85.
        RuleCase{"LowExposureBinIsCut", 10, {}, "1000 1500\n1529 3000\n", {},
                 "       1000.000       1400.000\n       1600.000       3000.000\n",
                 {" Discarded    171 s of bad time bins\n"
                  " (of them     0 s zero rate, approx   200 s boundary bins and narrow GTIs)\n",
                  " Good time left    1800 s\n"}},
        RuleCase{"BinHoldingShortGtiBetweenBadEdgesIsCut", 10, {}, "1050 1100\n1200 3000\n", {},
                 "       1200.000       3000.000\n",
                 {" Discarded     50 s of bad time bins\n"
                  " (of them     0 s zero rate, approx    49 s boundary bins and narrow GTIs)\n"}},
        // sigma = sqrt(200 * 0.5) / 200 = 0.05.
        RuleCase{"SigmaModeAndPresetMeanIgnoresClip", 10, {4}, "1000 3000\n",
                 {{"mean", "0.5"}, {"clip", "2"}, {"max_sigma", "3"}},
                 "       1000.000       1800.000\n       2000.000       3000.000\n",
                 {" Ignoring clip parameter because mean is set\n mean= 0.5000\n"
                  " max_sigma= 3.00\n",
                  " Removing bins with rate outside   0.3500 -  0.6500 cts/s\n"}},
        RuleCase{"CutInsideLongInterval", 20, {5}, "1000 5000\n", {},
                 "       1000.000       2000.000\n       2200.000       5000.000\n", {}},
        RuleCase{"NarrowRemainderIsDropped", 10, {1}, "1000 1400.8\n1402 3000\n", {},
                 "       1000.000       1200.000\n       1402.000       3000.000\n",
                 {" Good time left    1798 s\n"}},
        RuleCase{"StartBeforeTstartIsRaised", 10, {}, "500 3000\n", {},
                 "       1000.000       3000.000\n", {" Discarded    500 s of bad time bins\n"}},
        RuleCase{"RatioSwitchedOnOnlyByFileref1", 10, {4}, "1000 3000\n",
                 {{"fileref01", "evt.fits"}}, nullptr,
                 {" Calculated mean rate   0.5000 cts/s\n"}}),
    [](const ::testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

// The rate divides by the good seconds and not by the bin width; 90 / 200 would give 0.45. At a
// fraction of 0.9 the bin is kept, while the 0.85 of LowExposureBinIsCut is too low.
TEST(Screening, NinetyPercentExposureKeepsRate) {
  testkit::TempDir dir;
  events(dir, "evt.fits", 10);
  // Twenty seconds 1500..1519 not good: fraction 0.9, exposure 180 s.
  dir.write("gti.txt", "1000 1500\n1519 3000\n");
  // The table form writes one line per bin at its centre, so the bin 1400-1600 is found at 1500.
  const auto r = run_in(dir, with(base("gti.txt"), {{"write_table_lc", "y"}, {"lc_dirty", "lc.txt"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  // 90 good events in 180 s.
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc.txt")), "     1500.000   0.50000\n"));
  // The kept bin does not fill the hole: the cleaned intervals still end at 1500 and resume at
  // 1519, as in the input.
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1500.000\n       1519.000       3000.000\n");
}

// The bin 1400-1600 holds events but no good time. It has no rate to judge, and as the input
// intervals already leave it out, nothing is counted as discarded.
TEST(Screening, BinWithoutGoodTimeIsGapNeverCut) {
  testkit::TempDir dir;
  events(dir, "evt.fits", 10);
  dir.write("gti.txt", "1000 1400\n1600 3000\n");
  // Without write_table_lc the light curve is written as a step outline.
  const auto r = run_in(dir, with(base("gti.txt"), {{"lc_dirty", "lc.txt"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1400.000\n       1600.000       3000.000\n");
  EXPECT_TRUE(contains(r.out, " Discarded      0 s of bad time bins\n")) << r.out;
  // The gap shows in the step outline.
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc.txt")),
                       "     1400.000   0.50000\n     1400.000   0.00000\n     1600.000   0.00000\n"));
}

TEST(Screening, ZeroRateBinCutUnlessIgnoreNodata) {
  testkit::TempDir dir;
  std::vector<int> c(10, 100);
  // Bin 3, 1600-1800, is fully exposed but has no events, unlike a gap, which has no good time.
  c[3] = 0;
  events_of(dir, "evt.fits", c);
  dir.write("gti.txt", "1000 3000\n");
  auto r = run_in(dir, base("gti.txt"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1600.000\n       1800.000       3000.000\n");
  EXPECT_TRUE(contains(r.out, " (of them   200 s zero rate, approx     0 s")) << r.out;
  // The cut bin does not enter the mean, so nine bins at 0.5 still average 0.5.
  EXPECT_TRUE(contains(r.out, " Mean cleaned rate   0.5000 cts/s\n")) << r.out;

  // The second run uses the same directory and writes clean.txt anew, so the file has to be
  // checked before the next run.
  r = run_in(dir, with(base("gti.txt"), {{"ignore_nodata", "y"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")), "       1000.000       3000.000\n");
  EXPECT_TRUE(contains(r.out, " (of them     0 s zero rate")) << r.out;
  // The empty bin enters the cleaned mean: 4.5 / 10.
  EXPECT_TRUE(contains(r.out, " Mean cleaned rate   0.4500 cts/s\n")) << r.out;
}

TEST(Screening, FactorModeSwitches) {
  testkit::TempDir dir;
  // Bin 2 high (2.0), bin 6 low (0.2) around a preset mean of 0.5.
  std::vector<int> c(10, 100);
  // Bin 2 is 1400-1600 and bin 6 is 2200-2400; 40 events in 200 s make 0.2 cts/s.
  c[2] = 400;
  c[6] = 40;
  events_of(dir, "evt.fits", c);
  dir.write("gti.txt", "1000 3000\n");
  // The preset mean keeps the limits the same in all three runs: 0.5 / 2 = 0.25 and 0.5 x 2 = 1.
  // Only the switches change what is cut.
  const Lines b = with(base("gti.txt"), {{"mean", "0.5"}, {"max_factor", "2"}});
  auto r = run_in(dir, b);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " mean= 0.5000\n max_factor= 2.000\n")) << r.out;
  EXPECT_TRUE(contains(r.out, " Using preset mean rate   0.5000 cts/s\n"
                              " Removing bins with rate outside   0.2500 -  1.0000 cts/s\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1400.000\n       1600.000       2200.000\n"
            "       2400.000       3000.000\n");
  // With spikes ignored the upper limit no longer cuts, so bin 2 stays and only the low bin 6
  // goes.
  r = run_in(dir, with(b, {{"ignore_spikes", "y"}}));
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       2200.000\n       2400.000       3000.000\n");
  // The mirror case: the low bin 6 stays and the high bin 2 goes. The value yes is echoed as y.
  r = run_in(dir, with(b, {{"ignore_neg_devs", "yes"}}));
  EXPECT_TRUE(contains(r.out, " ignore_neg_dev=y\n")) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1400.000\n       1600.000       3000.000\n");
}

// Events are divided by reference events bin by bin: quiet bins give 100 / 100 = 1, the flare bin
// 400 / 100 = 4, above the upper limit of 2. The mean of exactly 1 shows that the flare bin was
// clipped out, since all ten bins would average 1.3.
TEST(Screening, RatioMode) {
  testkit::TempDir dir;
  events(dir, "evt.fits", 10, {4});
  events(dir, "ref.fits", 10);
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, with(base("gti.txt"), {{"fileref1", "ref.fits"},
                                                   {"write_separate_chips", "y"},
                                                   {"lc_dirty", "lc_?.txt"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  // The first list holds 9 x 100 + 400 = 1300 events. The reference file is listed with a leading
  // slash.
  EXPECT_TRUE(contains(r.out, " evt.fits   1300 evt\n /ref.fits   1000 evt\n\n"
                              " Calculated mean ratio   1.0000\n"
                              " Removing bins with ratio outside   0.5000 -  2.0000\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, " Mean cleaned ratio   1.0000\n")) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1800.000\n       2000.000       3000.000\n");
  EXPECT_TRUE(testkit::file_exists(dir.file("lc_acis.txt")));
  // In ratio mode no file for chip 7 appears, although write_separate_chips is set.
  EXPECT_FALSE(testkit::file_exists(dir.file("lc_c7.txt")));
}

// Bin 7, 2400-2600, has events but an empty reference, so no ratio can be formed. It is cut and
// counted under zero rate, as an empty event bin would be.
TEST(Screening, RatioModeZeroReferenceIsNoData) {
  testkit::TempDir dir;
  events(dir, "evt.fits", 10);
  std::vector<int> c(10, 100);
  c[7] = 0;
  events_of(dir, "ref.fits", c);
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, with(base("gti.txt"), {{"fileref1", "ref.fits"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       2400.000\n       2600.000       3000.000\n");
  EXPECT_TRUE(contains(r.out, " (of them   200 s zero rate")) << r.out;
}

// A flare over eight of twenty bins lifts the clipped mean (0.58 against the
// quiet 0.5 cts/s) so far that the flare bins lie inside the limits; the
// quiet rate given as the mean cuts them.
TEST(Screening, PresetMeanBelowAFlareThatLiftsTheClippedMean) {
  testkit::TempDir dir;
  std::vector<int> c(20, 100);
  // Bins 6 to 13 cover 2200-3800 at 140 / 200 = 0.7 cts/s. The mean of all bins is (12 x 0.5 + 8 x
  // 0.7) / 20 = 0.58.
  for (int i = 6; i < 14; ++i) c[static_cast<std::size_t>(i)] = 140;
  events_of(dir, "evt.fits", c);
  dir.write("gti.txt", "1000 5000\n");
  const Lines p = with(base("gti.txt"), {{"max_sigma", "3"}});
  auto r = run_in(dir, p);
  ASSERT_EQ(r.status, 0) << r.out;
  // Sigma is sqrt(200 x 0.58) / 200 = 0.0539, so three sigma reach up to 0.7416, just above the
  // flare's 0.7.
  EXPECT_TRUE(contains(r.out, " Calculated mean rate   0.5800 cts/s\n"
                              " Removing bins with rate outside   0.4184 -  0.7416 cts/s\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, " Good time left    4000 s\n")) << r.out;

  // Only the mean differs from the first run. Sigma follows it down to 0.05, and 0.7 now lies
  // above the upper limit of 0.65.
  r = run_in(dir, with({{"mean", "0.5"}}, p));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " Using preset mean rate   0.5000 cts/s\n"
                              " Removing bins with rate outside   0.3500 -  0.6500 cts/s\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       2200.000\n       3800.000       5000.000\n");
  // The eight flare bins take 1600 s from the 4000 s.
  EXPECT_TRUE(contains(r.out, " Good time left    2400 s\n")) << r.out;
}

// The clipped mean takes the bins strictly between the clip limits: a bin
// exactly on a limit is left out. Three 64 s bins with a first mean of
// 4 cts/s: sigma 0.25, clip 2, limits 3.5 and 4.5, all exact in binary.
struct ClipEdgeCase {
  const char* name;
  std::vector<int> counts;  // per 64 s bin
  // Holds the mean over the two bins left after clipping. Had the bin on the limit been kept, the
  // output would show 4.0000 instead.
  const char* mean_line;
};

void PrintTo(const ClipEdgeCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter type for the cases below.
class ClipLimit : public ::testing::TestWithParam<ClipEdgeCase> {};

TEST_P(ClipLimit, BinOnTheLimitIsLeftOutOfTheMean) {
  const ClipEdgeCase& c = GetParam();
  testkit::TempDir dir;
  // The 64 s width must agree with the binsize parameter below, or the counts would spread over
  // neighbouring bins and miss the limits.
  events_of(dir, "evt.fits", c.counts, 64.0);
  // Three bins of 64 s end at 1000 + 192, so all of them are fully exposed.
  dir.write("gti.txt", "1000 1192\n");
  const auto r = run_in(dir, with(base("gti.txt"), {{"binsize", "64"}, {"clip", "2"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, c.mean_line)) << r.out;
}

// Both cases total 768 events in 192 s, which gives the first mean of 4. Sigma is sqrt(64 x 4) /
// 64 = 0.25. One bin sits on a limit, 288 / 64 = 4.5 or 224 / 64 = 3.5, and the other two lie
// inside.
INSTANTIATE_TEST_SUITE_P(
    Screening, ClipLimit,
    ::testing::Values(
        // 4.5, 3.75, 3.75 cts/s: the bin on the upper limit is left out.
        ClipEdgeCase{"UpperLimit", {288, 240, 240}, " Calculated mean rate   3.7500 cts/s\n"},
        // 3.5, 4.25, 4.25 cts/s: the bin on the lower limit is left out.
        ClipEdgeCase{"LowerLimit", {224, 272, 272}, " Calculated mean rate   4.2500 cts/s\n"}),
    [](const ::testing::TestParamInfo<ClipEdgeCase>& i) { return std::string(i.param.name); });

// ---- tstart ----

TEST(Tstart, LargestOfKeywordGtiStartAndFirstEvent) {
  testkit::TempDir dir;
  dir.write("gti.txt", "1000 2000\n");
  testkit::FlareEvents a;
  // The first event at 1300.5 is later than the keyword 900 and the GTI start 1000, so it sets
  // tstart.
  for (int k = 0; k < 350; ++k) a.times.push_back(1300.5 + 2 * k);
  a.tstart = 900;
  testkit::write_flare_event_list(dir.file("a.fits"), a);
  testkit::FlareEvents late = a;
  // The copy keeps the keyword of the first file and changes only the events, so the second file
  // differs just in how far its event lies before tstart.
  late.times = {1150.5};
  testkit::write_flare_event_list(dir.file("b.fits"), late);
  testkit::FlareEvents early = a;
  // 1050.5 is 250 s before tstart, bin index -1.25. That is more than one whole bin early, so it
  // can't fall into bin 0 as -0.75 does.
  early.times = {1050.5};
  testkit::write_flare_event_list(dir.file("c.fits"), early);
  const Lines p = {{"num_datafiles", "2"}, {"file1", "a.fits"}, {"gti_file", "gti.txt"},
                   {"mean", "0.5"},        {"write_table_lc", "y"}, {"lc_dirty", "lc.txt"}};
  auto r = run_in(dir, with(p, {{"file2", "b.fits"}}));
  ASSERT_EQ(r.status, 0) << r.out;
  // tstart 1300.5; the event at 1150.5 (bin index -0.75) counts in bin 0.
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc.txt")), "     1400.500   0.50500\n"));

  // Here the program has to stop with status 1 and name both times, rather than drop the early
  // event silently.
  r = run_in(dir, with(p, {{"file2", "c.fits"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: multiple evt files are not in chronological order?\n"
                              " if so, set a parameter tstart manually.\n"
                              " tstart=        1300.50 event t=        1050.50\n"))
      << r.out;
}

TEST(Tstart, FromFirstGtiStart) {
  testkit::TempDir dir;
  dir.write("gti.txt", "1000 2000\n");
  testkit::FlareEvents a;
  // The first event at 990.5 lies before the GTI start, so 1000 is now the largest of the three
  // candidates.
  for (int k = 0; k < 500; ++k) a.times.push_back(990.5 + 2 * k);
  a.tstart = 900;
  testkit::write_flare_event_list(dir.file("a.fits"), a);
  const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "a.fits"}, {"gti_file", "gti.txt"},
                              {"mean", "0.5"}, {"write_table_lc", "y"}, {"lc_dirty", "lc.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string lc = testkit::read_file(dir.file("lc.txt"));
  // Searching backwards from position 0 tests whether the text begins with this time. The first
  // bin centre is 1000 + 100; a start at 990.5 would give 1090.500.
  EXPECT_EQ(lc.rfind("     1100.000", 0), 0u) << lc;
}

TEST(Tstart, ManualTstartSkipsEarlierEvents) {
  testkit::TempDir dir;
  events(dir, "evt.fits", 20, {4});
  dir.write("gti.txt", "1000 5000\n");
  // The key tbeg sets the start here in place of tstart. 1400 is two whole bins after 1000, so the
  // flare at 1800-2000 still fills exactly one bin.
  const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tbeg", "1400"},
                              {"gti_file", "gti.txt"}, {"clean_gti_file", "clean.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  // Events before 1400 are passed over without the error about file order, and the good time
  // before 1400 is dropped as well.
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1400.000       1800.000\n       2000.000       5000.000\n");
}

}  // namespace
