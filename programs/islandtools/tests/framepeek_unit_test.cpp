/*
 * Tests the box and peak search of framepeek on pixel arrays in memory, and the size checks of
 * do_imexam_ by calling it in this process. The second part opens a small real image but passes on
 * invented sizes, so the failures for huge images are reached without huge files. A stop arrives
 * as a ProgramExit exception, which lets one test try several sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "programs/islandtools/framepeek.h"
#include "programs/islandtools/image_opener.h"
#include "testing/fixtures_islandtools.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

// Pixels that are not listed in set are 0, and i and j count from 1.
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
  // The first axis runs fastest: in a 30 x 30 image pixel (10, 20) lies at 9 + 30 x 19 = 579.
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

// Only pixels above 0.5 widen the box. When there are none it stays inverted, xmin at nx and xmax
// at 1, as in "all_zero". The peak is rounded to a whole number, 10.49 to 10 and 0.51 to 1, and an
// infinite one becomes the largest long long.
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

namespace {

// Whether this build runs under AddressSanitizer, which stops the process on
// an allocation it cannot serve instead of throwing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// do_imexam_ for an image of nx x ny: the exit status and standard error.
std::pair<int, std::string> examine(const std::string& name, long nx, long ny) {
  util::FitsFile unit;
  long fx = 0, fy = 0;
  // The sizes found here are dropped; the caller's nx and ny go to do_imexam_ instead.
  islandtools::op_fits_img_(name, unit, fx, fy);
  testing::internal::CaptureStderr();
  // Stays 0 when do_imexam_ returns without a stop.
  int status = 0;
  try {
    framepeek::do_imexam_(name, unit, nx, ny);
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  return {status, testing::internal::GetCapturedStderr()};
}

// Sizes whose pixels cannot be held: more than a vector can address, and
// more than the allocator can give.
TEST(DoImexam, AllocationFailureIsReported) {
  testkit::TempDir dir;
  const std::string img = dir.file("img.fits");
  testkit::write_image_nd(img, {4, 4}, std::vector<float>(16, 1.0f));
  // The product is close to 2^62 floats, more than a vector of floats can hold, so the request
  // fails before the allocator is asked.
  std::vector<std::pair<long, long>> sizes = {{2147483647L, 2147483647L}};
  // 2^60 floats are 2^62 bytes: within the vector's own limit, so here the allocator itself has to
  // refuse.
  if (!kAddressSanitizer) sizes.push_back({1L << 30, 1L << 30});
  for (const auto& [nx, ny] : sizes) {
    const auto [status, err] = examine(img, nx, ny);
    EXPECT_EQ(status, 1) << nx;
    EXPECT_EQ(err, "ERROR: cannot allocate memory for the " + std::to_string(nx) + " x " +
                       std::to_string(ny) + " image of " + img + "\n");
  }
  if (kAddressSanitizer)
    std::cout << "the allocator's own failure is not tried under AddressSanitizer\n";
}

// Sizes beyond the reader's 32-bit arguments.
TEST(DoImexam, SizeBeyondTheReaderIsReported) {
  testkit::TempDir dir;
  const std::string img = dir.file("img.fits");
  testkit::write_image_nd(img, {4, 4}, std::vector<float>(16, 1.0f));
  // 2147483648 is 2^31, one more than the largest 32-bit int. The other axis is 1, so it is the
  // single length and not the pixel count that is too large.
  const auto [status, err] = examine(img, 2147483648L, 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ERROR: " + img + ": image size too large\n");
}

}  // namespace
