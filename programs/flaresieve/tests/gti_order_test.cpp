// GTI lists that are not in time order (overlapping, unsorted, inverted
// intervals) are put in order before the light curve is built; lists in time
// order, touching and empty intervals included, are used as they are.
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/flaresieve.h"
#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using kvpar::Interval;

// ---- the ordering itself ----

bool same(const std::vector<Interval>& a, const std::vector<Interval>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k].start != b[k].start || a[k].stop != b[k].stop) return false;
  return true;
}

TEST(InTimeOrder, ListInOrderComesBackAsItIs) {
  for (const std::vector<Interval>& list : std::vector<std::vector<Interval>>{
           {},
           {{1000, 3000}},
           {{1000, 2200}, {2200, 3000}},                // touching
           {{1000, 2000}, {2100, 2100}, {2200, 3000}},  // empty between two
           {{500, 500}, {1000, 3000}, {3500, 3500}},    // empty before and after
           {{1000, 2000}, {2000, 2000}, {2000, 3000}}}) {
    EXPECT_TRUE(same(flaresieve::in_time_order(list), list)) << list.size();
  }
}

TEST(InTimeOrder, OtherListsAreSortedMergedAndLoseInvertedIntervals) {
  using L = std::vector<Interval>;
  EXPECT_TRUE(same(flaresieve::in_time_order({{1000, 2500}, {2000, 3000}}), L{{1000, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{1000, 3000}, {1500, 1600}}), L{{1000, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{2400, 3000}, {1000, 2300}}),
                   L{{1000, 2300}, {2400, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{2200, 3000}, {1000, 2200}}),
                   L{{1000, 2200}, {2200, 3000}}));
  // An empty interval inside another goes into it; one in a gap stays.
  EXPECT_TRUE(same(flaresieve::in_time_order({{1000, 3000}, {1500, 1500}}), L{{1000, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{2200, 3000}, {2100, 2100}, {1000, 2000}}),
                   L{{1000, 2000}, {2100, 2100}, {2200, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{1000, 3000}, {2000, 1500}}), L{{1000, 3000}}));
  EXPECT_TRUE(same(flaresieve::in_time_order({{1000, 3000}, {5000, 4000}}), L{{1000, 3000}}));
}

// ---- what the program makes of each form ----

// The usual ten bins from 1000 s with the flare in 1800-2000; tstart is
// automatic: the first event (1000.74 s) unless the first interval starts
// later.
struct FormCase {
  const char* name;
  const char* gti;
  std::string clean;
  std::vector<std::string> out_lines;
  Lines extra = {};
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class GtiForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(GtiForm, CleanedIntervalsAndSummary) {
  const FormCase& c = GetParam();
  testkit::TempDir dir;
  flaresieve_tests::flare_events(dir);
  dir.write("gti.txt", c.gti);
  const auto r = run_in(dir, flaresieve_tests::with({{"num_datafiles", "1"},
                                                     {"file1", "evt.fits"},
                                                     {"gti_file", "gti.txt"},
                                                     {"clean_gti_file", "clean.txt"}},
                                                    c.extra));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")), c.clean);
  for (const std::string& line : c.out_lines) EXPECT_TRUE(contains(r.out, line)) << r.out;
}

// The flare cut from one interval 1000-3000.
const std::string kFlareCut = "       1000.740       1800.740\n       2000.740       3000.000\n";
const std::vector<std::string> kFlareCutSummary = {
    " Discarded    200 s of bad time bins\n", " Good time left    1799 s\n"};

INSTANTIATE_TEST_SUITE_P(
    Flaresieve, GtiForm,
    ::testing::Values(
        // As read: 2298 s left, the common 500 s counted twice, and the rows
        // 2000.74-2500 and 2000.74-3000 overlap.
        FormCase{"OverlappingIntervalsAreMerged", "1000 2500\n2000 3000\n", kFlareCut,
                 kFlareCutSummary},
        // As read: the light curve ends at 1600 s, the flare is not cut, and
        // the rows 1000.74-1600 and 1500-3000 overlap.
        FormCase{"IntervalInsideAnotherIsMerged", "1000 3000\n1500 1600\n", kFlareCut,
                 kFlareCutSummary},
        // As read: tstart 2400 from the first interval, 1000-2300 lost
        // (600 s left, 1300 s discarded).
        FormCase{"UnsortedIntervalsAreSorted", "2400 3000\n1000 2300\n",
                 "       1000.740       1800.740\n       2000.740       2200.740\n"
                 "       2400.740       3000.000\n",
                 {" Discarded    300 s of bad time bins\n", " Good time left    1599 s\n"}},
        // As read: tstart 2200, one light-curve bin of 0.5 and one of 1.0 cts/s:
        // " cannot calculate mean".
        FormCase{"UnsortedTouchingIntervalsAreSorted", "2200 3000\n1000 2200\n",
                 "       1000.740       1800.740\n       2000.740       2200.000\n"
                 "       2200.000       3000.000\n",
                 kFlareCutSummary},
        FormCase{"TouchingIntervalsStayApart", "1000 2200\n2200 3000\n",
                 "       1000.740       1800.740\n       2000.740       2200.000\n"
                 "       2200.000       3000.000\n",
                 kFlareCutSummary},
        // As read: the light curve ends at 1500 s, the flare is not cut, and
        // the interval is split at 1500.
        FormCase{"EmptyIntervalInsideAnotherGoesIntoIt", "1000 3000\n1500 1500\n", kFlareCut,
                 kFlareCutSummary},
        // As read: the light curve ends at 1500 s (the flare is not cut) and
        // 1500-2000 is lost (1499 s left).
        FormCase{"InvertedIntervalInsideAnotherIsDropped", "1000 3000\n2000 1500\n", kFlareCut,
                 kFlareCutSummary},
        // As read: T_in 1000 s, " Discarded   -799 s".
        FormCase{"InvertedIntervalAfterTheOthersIsDropped", "1000 3000\n5000 4000\n", kFlareCut,
                 kFlareCutSummary},
        FormCase{"EmptyIntervalBetweenOthersStays", "1000 2000\n2100 2100\n2200 3000\n",
                 "       1000.740       1800.740\n       2200.740       3000.000\n",
                 {" Discarded    200 s of bad time bins\n"
                  " (of them     0 s zero rate, approx   200 s boundary bins and narrow GTIs)\n",
                  " Good time left    1599 s\n"}},
        // As read: tstart 2200 from the first interval, 1000-2000 lost (800 s
        // left); in order, as the list before.
        FormCase{"UnsortedWithEmptyIntervalInAGap", "2200 3000\n2100 2100\n1000 2000\n",
                 "       1000.740       1800.740\n       2200.740       3000.000\n",
                 {" Discarded    200 s of bad time bins\n", " Good time left    1599 s\n"}},
        // An empty first interval starts the light curve, as any first
        // interval does: tstart 1200, the bin 1200-1400 holds 100 s of good
        // time and is cut. (Eight bins with the flare leave none inside the
        // clip limits: the mean is given.)
        FormCase{"EmptyFirstIntervalSetsTstart", "1200 1200\n1300 3000\n",
                 "       1400.000       1800.000\n       2000.000       3000.000\n",
                 {" Discarded    300 s of bad time bins\n"
                  " (of them     0 s zero rate, approx   200 s boundary bins and narrow GTIs)\n",
                  " Good time left    1400 s\n"},
                 {{"mean", "0.5"}}}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

}  // namespace
