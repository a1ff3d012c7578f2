/*
 * Checks how an_phas5_ marks a 5x5 island whose outer ring holds charge above a limit, and how
 * normalise scales nine sums. The marking keeps its parameters in a state shared by the whole
 * process, so the tests reset it before their first call. The limits in the tables follow from a
 * threshold of 14 and, for the trail pixel, an allowance of 0.027 times the centre.
 */
#include <gtest/gtest.h>

#include <vector>

#include "programs/islandtools/islandsift.h"
#include "programs/islandtools/islandsum.h"
#include "testing/fixtures_islandtools.h"

namespace {

// One island and the mark expected for it, 1 or 0.
struct IslandCase {
  const char* name;
  std::vector<std::vector<int>> set;  // (i, j, value) over a background of 0
  int marked;
};

class AnPhas5Test : public ::testing::TestWithParam<IslandCase> {
 protected:
  // The parameters are copied at the first call after a reset, so without this a case would run
  // with those of an earlier test.
  void SetUp() override { islandsift::state().reset_for_tests(); }
};

TEST_P(AnPhas5Test, MarksTheOuterRing) {
  const IslandCase& c = GetParam();
  const std::vector<int> phas = testkit::island(5, 0, c.set);
  // Neither expected value is -1, so a call that leaves the mark unset fails.
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 7);
  EXPECT_EQ(marked, c.marked);
}

// With 300 in the centre the limit at (3, 5) is 14 + 0.027 x 300 = 22.1, so 22 passes and 23 is
// marked. The corner (1, 5) gets no such allowance: 15 is marked even beside values of 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnPhas5Test,
    ::testing::Values(
        IslandCase{"empty", {}, 0},
        IslandCase{"corner_above", {{1, 1, 15}}, 1},
        IslandCase{"corner_equal", {{1, 1, 14}}, 0},
        IslandCase{"first_column", {{1, 3, 15}}, 1},
        IslandCase{"last_column", {{5, 4, 15}}, 1},
        IslandCase{"first_row", {{3, 1, 15}}, 1},
        IslandCase{"last_row_corner", {{1, 5, 15}}, 1},
        IslandCase{"last_row_corner_big_middle", {{1, 5, 15}, {1, 3, 1000}, {3, 3, 1000}}, 1},
        IslandCase{"trail_below_limit", {{3, 3, 300}, {3, 5, 22}}, 0},
        IslandCase{"trail_above_limit", {{3, 3, 300}, {3, 5, 23}}, 1},
        IslandCase{"trail_no_middle", {{2, 5, 15}}, 1},
        IslandCase{"trail_equal_limit", {{4, 5, 14}}, 0},
        IslandCase{"inner_ignored", {{2, 2, 5000}, {4, 4, 5000}, {3, 3, 9000}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnPhas5, CopiesTheParametersAtItsFirstCall) {
  islandsift::state().reset_for_tests();
  // Set before the first call, so 18 stays below the limit; the default of 14 would mark it.
  islandsift::state().c_an55.sp_thresh = 20;
  const std::vector<int> phas = testkit::island(5, 0, {{1, 1, 18}});
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 0);
  EXPECT_EQ(marked, 0);
  // 18 is above 5, so a second copy of the parameters would turn the mark to 1.
  islandsift::state().c_an55.sp_thresh = 5;  // not seen any more
  islandsift::an_phas5_(phas.data(), marked, 0);
  EXPECT_EQ(marked, 0);
}

TEST(AnPhas5, CcdOutsideTheTableUsesTheCommonCoefficient) {
  islandsift::state().reset_for_tests();
  const std::vector<int> low = testkit::island(5, 0, {{3, 3, 300}, {3, 5, 22}});
  const std::vector<int> high = testkit::island(5, 0, {{3, 3, 300}, {3, 5, 23}});
  // One index below the table and two above it; the values 22 and 23 enclose the limit of 22.1.
  for (int ccd : {-1, 10, 1000000}) {
    int m1 = -1, m2 = -1;
    islandsift::an_phas5_(low.data(), m1, ccd);
    islandsift::an_phas5_(high.data(), m2, ccd);
    EXPECT_EQ(m1, 0) << ccd;
    EXPECT_EQ(m2, 1) << ccd;
  }
}

TEST(IslandsumNormalise, TableOfTotals) {
  std::array<std::int64_t, 9> zero{};
  for (float v : islandsum::normalise(zero)) EXPECT_EQ(v, 0.0f);
  std::array<std::int64_t, 9> four;
  four.fill(4);
  for (float v : islandsum::normalise(four)) EXPECT_EQ(v, static_cast<float>(4.0 / 36.0));
  // A total below 1 is replaced by 1.
  std::array<std::int64_t, 9> neg{};
  // The total is -3 + 2 = -1, so the divisor becomes 1 and the values come back unscaled.
  neg[0] = -3;
  neg[4] = 2;
  auto r = islandsum::normalise(neg);
  EXPECT_EQ(r[0], -3.0f);
  EXPECT_EQ(r[4], 2.0f);
  // Sums past 32 bits stay exact.
  std::array<std::int64_t, 9> big{};
  big[4] = 5000000000LL;
  EXPECT_EQ(islandsum::normalise(big)[4], 1.0f);
}

}  // namespace
