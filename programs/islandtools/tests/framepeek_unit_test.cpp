#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "programs/islandtools/framepeek.h"

namespace {

struct PeekCase {
  const char* name;
  long nx, ny;
  std::vector<std::vector<double>> set;  // (i, j, value)
  framepeek::Peek want;
};

class BoundingBoxTest : public ::testing::TestWithParam<PeekCase> {};

TEST_P(BoundingBoxTest, Table) {
  const PeekCase& c = GetParam();
  std::vector<float> px(static_cast<size_t>(c.nx * c.ny), 0.0f);
  for (const auto& s : c.set)
    px[static_cast<size_t>((s[0] - 1) + c.nx * (s[1] - 1))] = static_cast<float>(s[2]);
  const framepeek::Peek p = framepeek::bounding_box(px.data(), c.nx, c.ny);
  EXPECT_EQ(p.xmin, c.want.xmin);
  EXPECT_EQ(p.xmax, c.want.xmax);
  EXPECT_EQ(p.ymin, c.want.ymin);
  EXPECT_EQ(p.ymax, c.want.ymax);
  EXPECT_EQ(p.peak, c.want.peak);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundingBoxTest,
    ::testing::Values(
        PeekCase{"single", 30, 30, {{10, 20, 7.5}}, {10, 10, 20, 20, 8}},
        PeekCase{"all_zero", 100, 50, {}, {100, 1, 50, 1, 0}},
        PeekCase{"exactly_half", 10, 10, {{3, 4, 0.5}}, {10, 1, 10, 1, 0}},
        PeekCase{"just_above_half", 10, 10, {{3, 4, 0.51}}, {3, 3, 4, 4, 1}},
        PeekCase{"box", 20, 10, {{2, 9, 3.4}, {17, 3, 2.5}, {5, 5, 10.49}}, {2, 17, 3, 9, 10}},
        PeekCase{"nan_ignored", 5, 5, {{2, 2, kNan}}, {5, 1, 5, 1, 0}},
        PeekCase{"inf_saturates", 5, 5, {{2, 3, kInf}},
                 {2, 2, 3, 3, std::numeric_limits<long long>::max()}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
