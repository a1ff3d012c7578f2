/*
 * Calls an_phas5_ directly on 5x5 islands built in memory to check when it marks an event, and
 * islandsum::normalise on nine sums to check its total. testkit::island takes (i, j, value)
 * triples, i the column and j the row, both counted from 1. A ring pixel marks above 14, but the
 * three inner cells of the last row are also allowed 0.027 of the middle-row pixel in their
 * column. an_phas5_ copies its parameters at its first call, so a test that changes
 * islandsift::state() must do so before that call.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "programs/islandtools/islandsift.h"
#include "programs/islandtools/islandsum.h"
#include "testing/fixtures_islandtools.h"

namespace {

struct IslandCase {
  const char* name;
  std::vector<std::vector<int>> set;  // (i, j, value) over a background of 0
  int marked;
};

class AnPhas5Test : public ::testing::TestWithParam<IslandCase> {};

TEST_P(AnPhas5Test, MarksTheOuterRing) {
  const IslandCase& c = GetParam();
  const std::vector<int> phas = testkit::island(5, 0, c.set);
  // Starts at -1, which is neither answer, so a call that leaves marked unset fails the
  // comparison.
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 7);
  EXPECT_EQ(marked, c.marked);
}

// The big-middle case shows that a corner of the last row gets no allowance: 15 marks it although
// the pixels of row 3 hold 1000. The last case shows that charge in the inner 3x3 never marks by
// itself.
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

// Every cell of the outer ring on its own, over a background of 0: a pixel
// above the threshold 14 marks the event, one equal to it does not. The
// middle row is 0, so the three charge-trail cells of the last row have the
// threshold as their limit too.
struct RingCell {
  int i, j;
  bool above;
};

// gtest finds this overload through the namespace of RingCell and uses it to print the parameter
// of a failing case, so it has to stay beside the type.
void PrintTo(const RingCell& c, std::ostream* os) {
  *os << "(" << c.i << ", " << c.j << ") " << (c.above ? "above" : "at the threshold");
}

// 16 of the 25 cells lie on the ring, and each is listed with both values, which makes 32 cases.
std::vector<RingCell> outer_ring_cells() {
  std::vector<RingCell> cells;
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 5; ++i)
      if (i == 1 || i == 5 || j == 1 || j == 5)
        for (bool above : {true, false}) cells.push_back({i, j, above});
  return cells;
}

class AnPhas5RingTest : public ::testing::TestWithParam<RingCell> {};

TEST_P(AnPhas5RingTest, EachOuterCellMarksAboveTheThreshold) {
  const RingCell& c = GetParam();
  const std::vector<int> phas = testkit::island(5, 0, {{c.i, c.j, c.above ? 15 : 14}});
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 7);
  EXPECT_EQ(marked, c.above ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCell, AnPhas5RingTest, ::testing::ValuesIn(outer_ring_cells()),
    [](const ::testing::TestParamInfo<RingCell>& info) {
      // gtest accepts only letters, digits and underscores here and needs distinct names; cell (1,
      // 5) with 15 becomes x1_y5_above.
      return "x" + std::to_string(info.param.i) + "_y" + std::to_string(info.param.j) +
             (info.param.above ? "_above" : "_at_threshold");
    });

// The charge-trail allowance of each inner cell of the last row comes from
// the middle-row pixel of its own column: 14 + 0.027 x 300 = 22.1.
struct TrailCase {
  int column;          // of the last-row pixel
  int middle_column;   // of the middle-row pixel of 300
  int value;           // of the last-row pixel
  int marked;
};

void PrintTo(const TrailCase& c, std::ostream* os) {
  *os << "(" << c.column << ", 5) = " << c.value << ", middle (" << c.middle_column << ", 3) = 300";
}

class AnPhas5TrailTest : public ::testing::TestWithParam<TrailCase> {};

TEST_P(AnPhas5TrailTest, AllowanceFromTheSameColumn) {
  const TrailCase& c = GetParam();
  const std::vector<int> phas =
      testkit::island(5, 0, {{c.middle_column, 3, 300}, {c.column, 5, c.value}});
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 7);
  EXPECT_EQ(marked, c.marked);
}

// In the last three cases the 300 stands in a neighbouring column, so the limit stays 14 and 22
// marks the event. With the 300 in the same column, 22 is under 22.1 and does not.
INSTANTIATE_TEST_SUITE_P(
    Columns, AnPhas5TrailTest,
    ::testing::Values(TrailCase{2, 2, 22, 0}, TrailCase{2, 2, 23, 1}, TrailCase{3, 3, 22, 0},
                      TrailCase{3, 3, 23, 1}, TrailCase{4, 4, 22, 0}, TrailCase{4, 4, 23, 1},
                      TrailCase{2, 3, 22, 1}, TrailCase{3, 4, 22, 1}, TrailCase{4, 3, 22, 1}),
    [](const ::testing::TestParamInfo<TrailCase>& info) {
      return "x" + std::to_string(info.param.column) + "_middle_x" +
             std::to_string(info.param.middle_column) + "_value" +
             std::to_string(info.param.value);
    });

TEST(AnPhas5, CopiesTheParametersAtItsFirstCall) {
  // 18 lies between the usual threshold of 14 and the 20 set here, so an unmarked event shows that
  // 20 was taken. With the later value of 5 the same pixel would mark.
  islandsift::state().c_an55.sp_thresh = 20;
  const std::vector<int> phas = testkit::island(5, 0, {{1, 1, 18}});
  int marked = -1;
  islandsift::an_phas5_(phas.data(), marked, 0);
  EXPECT_EQ(marked, 0);
  islandsift::state().c_an55.sp_thresh = 5;  // not seen any more
  islandsift::an_phas5_(phas.data(), marked, 0);
  EXPECT_EQ(marked, 0);
}

TEST(AnPhas5, CcdOutsideTheTableUsesTheCommonCoefficient) {
  const std::vector<int> low = testkit::island(5, 0, {{3, 3, 300}, {3, 5, 22}});
  const std::vector<int> high = testkit::island(5, 0, {{3, 3, 300}, {3, 5, 23}});
  // One number below the CCD range, 10 and one far above. The limit of 22.1 has to hold for them
  // too, so 22 passes and 23 marks.
  for (int ccd : {-1, 10, 1000000}) {
    int m1 = -1, m2 = -1;
    islandsift::an_phas5_(low.data(), m1, ccd);
    islandsift::an_phas5_(high.data(), m2, ccd);
    EXPECT_EQ(m1, 0) << ccd;
    EXPECT_EQ(m2, 1) << ccd;
  }
}

TEST(IslandsumNormalise, TableOfTotals) {
  // A total of 0 is replaced by 1, so the result is nine zeros and not 0 / 0.
  std::array<std::int64_t, 9> zero{};
  for (float v : islandsum::normalise(zero)) EXPECT_EQ(v, 0.0f);
  std::array<std::int64_t, 9> four;
  four.fill(4);
  for (float v : islandsum::normalise(four)) EXPECT_EQ(v, static_cast<float>(4.0 / 36.0));
  // A total below 1 is replaced by 1.
  std::array<std::int64_t, 9> neg{};
  // The total is -3 + 2 = -1, so the divisor is 1 and the sums come back unchanged, sign included.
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
