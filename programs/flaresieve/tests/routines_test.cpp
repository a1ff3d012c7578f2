// The program's own routines, in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "programs/flaresieve/flaresieve.h"

namespace {

using flaresieve::istrchr_;
using flaresieve::light_curve_text;
using flaresieve::ssort_;

// Checks ssort_ against std::sort on equal copies of the data. The fixed seed gives the same
// values on each run.
TEST(Ssort, SortsLikeAnySort) {
  std::mt19937 rng(7);
  // Sizes 0 and 1 have nothing to swap, and with 0 the data pointer may be null, so it must not be
  // read.
  for (int n : {0, 1, 2, 5, 7, 8, 9, 50, 2048, 10000}) {
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> v(static_cast<std::size_t>(n));
    // Rounding down to thousands leaves at most 2000 different values, so the runs of 2048 and
    // 10000 must contain repeats.
    for (double& x : v) x = std::floor(d(rng) / 1000) * 1000;  // with repeats
    std::vector<double> w = v;
    ssort_(n, v.data());
    std::sort(w.begin(), w.end());
    EXPECT_EQ(v, w) << n;
  }
  std::vector<double> sorted(100), rev(100);
  // Fills both arrays at once: sorted rises from 0 to 99 and rev falls from 99 to 0, the fully
  // reversed input.
  for (int i = 0; i < 100; ++i) sorted[i] = rev[99 - i] = i;
  ssort_(100, rev.data());
  EXPECT_EQ(rev, sorted);
}

// Positions count from 1, and 0 means not found. Trailing blanks of the search text are ignored:
// "ca  " matches at 3 although no blank follows "ca" there.
TEST(Istrchr, Positions) {
  EXPECT_EQ(istrchr_("lc_?.txt", "?"), 4);
  EXPECT_EQ(istrchr_("lc.txt", "?"), 0);
  EXPECT_EQ(istrchr_("ab", "abc"), 0);
  EXPECT_EQ(istrchr_("abcabc   ", "ca  "), 3);
}

// The flag picks acis or hrc for the question mark. Without a question mark the plain name stays
// as it is, but a chip name gets a suffix such as .c9, which keeps the chips' files apart.
TEST(LightCurveNames, QuestionMarkAndChips) {
  EXPECT_EQ(flaresieve::light_curve_name("lc_?.txt", true), "lc_acis.txt");
  EXPECT_EQ(flaresieve::light_curve_name("lc_?.txt", false), "lc_hrc.txt");
  EXPECT_EQ(flaresieve::light_curve_name("lc.txt", true), "lc.txt");
  EXPECT_EQ(flaresieve::chip_light_curve_name("lc_?.txt", 3), "lc_c3.txt");
  EXPECT_EQ(flaresieve::chip_light_curve_name("lc.txt", 9), "lc.txt.c9");
}

TEST(LightCurveText, StepOutlineOfRunsAndGaps) {
  // Bins 3, 4 and 6 kept with a, b, c; bin 5 a gap.
  std::vector<float> code(8, -2.0f);
  code[3] = 1.0f;
  code[4] = 2.0f;
  code[5] = -1.0f;
  code[6] = 3.0f;
  // The same array serves as gap marker and as values, with stride 1. Bin 3 starts at 1000 + 3 x
  // 100 = 1300.
  const std::string t = light_curve_text(code, code.data(), 1, 3, 6, 1000.0, 100.0, false);
  // Each kept bin gives its left and right edge. The outline drops to zero at 1500, where the gap
  // starts, and climbs again from zero at 1600.
  EXPECT_EQ(t,
            "     1300.000   0.00000\n"
            "     1300.000   1.00000\n     1400.000   1.00000\n"
            "     1400.000   2.00000\n     1500.000   2.00000\n"
            "     1500.000   0.00000\n"
            "     1600.000   0.00000\n"
            "     1600.000   3.00000\n     1700.000   3.00000\n"
            "     1700.000   0.00000\n");
  // The table form has one line per bin at its centre, 1300 + 50 = 1350 for the first, and writes
  // the gap as a zero.
  const std::string tab = light_curve_text(code, code.data(), 1, 3, 6, 1000.0, 100.0, true);
  EXPECT_EQ(tab,
            "     1350.000   1.00000\n     1450.000   2.00000\n"
            "     1550.000   0.00000\n     1650.000   3.00000\n");
}

TEST(LightCurveText, ValuesFromAnotherTableAndWideTimes) {
  std::vector<float> code = {0.0f, -1.0f};
  // Bin i reads element 2 x i, so a 9 in the output would betray a wrong stride. Bin 1 prints 0
  // and not 0.5 because its code is negative; a code of 0 still counts as data.
  const float chip[] = {0.25f, 9.0f, 0.5f, 9.0f};  // stride 2
  EXPECT_EQ(light_curve_text(code, chip, 2, 0, 1, 0.0, 10.0, true),
            "        5.000   0.25000\n       15.000   0.00000\n");
  // A time that does not fit F13.3 is written as asterisks.
  const std::vector<float> one = {1.0f};
  // The bin centre 1000000005.000 needs 14 characters, one more than the field holds.
  EXPECT_EQ(light_curve_text(one, one.data(), 1, 0, 0, 1.0e9, 10.0, true),
            "*************   1.00000\n");
}

}  // namespace

#include "kvpar/get_numbered_param.h"
#include "testing/testkit.h"

namespace {

TEST(WriteGti, NoIntervalsGivesEmptyTextFile) {
  testkit::TempDir dir;
  // The parameters must be set before write_gti_ runs, because the output name reaches it only
  // through them.
  kvpar::set_parf_({"flaresieve", dir.write("p.par", "clean_gti_file = " + dir.file("c.txt") + "\n")},
                   "flaresieve.par");
  ::testing::internal::CaptureStdout();
  // An empty interval list still counts as success and creates the file, but no message is
  // printed.
  EXPECT_TRUE(flaresieve::write_gti_(0.0, 100.0, {}, 2048, 0, false, {}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(testkit::file_exists(dir.file("c.txt")));
  EXPECT_EQ(testkit::read_file(dir.file("c.txt")), "");
}

TEST(WriteGti, AbsentKeyWritesNothing) {
  testkit::TempDir dir;
  kvpar::set_parf_({"flaresieve", dir.write("p.par", "a = 1\n")}, "flaresieve.par");
  ::testing::internal::CaptureStdout();
  // There is an interval to write here, yet without clean_gti_file the call returns true and stays
  // silent.
  EXPECT_TRUE(flaresieve::write_gti_(10.0, 0.0, {{1, 11}}, 2048, 1, true, {}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
