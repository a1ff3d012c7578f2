/*
 * Runs require_finite_weights on small maps under capture, which records whether it exited, the
 * status and the error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testing/run_capture.h"
#include "wmap/weights.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FiniteWeights, FiniteAndNotANumberPass) {
  // 1e38f is close to the largest float but still finite.
  const std::vector<float> map = {0.0f, -2.5f, std::nanf(""), 1e38f, 3.0f, 0.5f};
  const auto c = testkit::capture([&] { wmap::require_finite_weights(map.data(), 3, 2, "m.fits"); });
  EXPECT_FALSE(c.exited) << c.err;
  EXPECT_EQ(c.err, "");
}

TEST(FiniteWeights, FirstInfinitePixelIsNamedByColumnAndRow) {
  // Index 5 in a map 2 wide is column 5 % 2 + 1 = 2, row 5 / 2 + 1 = 3; the later infinity at
  // index 7 goes unreported.
  const std::vector<float> map = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -kInf, 1.0f, kInf};
  const auto c = testkit::capture([&] { wmap::require_finite_weights(map.data(), 2, 4, "m.fits"); });
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "\nERROR: weight map m.fits, pixel (2, 3): -inf is not a finite weight\n");
}

}  // namespace
