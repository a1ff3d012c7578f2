// The rasteriser's index conversions, scan-line segments, position codes and
// chip drawing (chip mode, so the geometry is the chip itself), and the
// image rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using namespace quiltgen2;

// The fixture for tests that reach process-wide state, such as the command-line arguments and the
// kept chip outline. SetUp leaves each test with cleared state and no arguments beyond the program
// name.
class Q2 : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // A test may call this again after SetUp to replace the arguments. The program name goes in
  // front because options are read from the entries after it, and the reset comes first so that
  // nothing from the earlier start survives beside the new arguments.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "quiltgen2");
    testkit::reset_all_state();
    util::set_process_arguments(args);
  }
};

// Runs f, expecting a stop; returns the status and the standard error.
template <class F>
std::pair<int, std::string> stops(F f) {
  ::testing::internal::CaptureStderr();
  // Stays -1 when f returns without stopping, so a missing stop fails the caller's check for
  // status 1.
  int status = -1;
  try {
    f();
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  return {status, ::testing::internal::GetCapturedStderr()};
}

TEST(Floor, Table) {
  struct Case {
    float v;
    // Not the usual floor: a negative whole number drops by one more, -2.0 giving -3, while 0.0
    // and 3.0 stay put. Values too large for the range, and NaN, come back as plus or minus 2^28
    // instead of reaching an undefined float-to-int conversion.
    int want;
  } cases[] = {{-2.0f, -3}, {-0.5f, -1}, {2.7f, 2}, {0.0f, 0}, {3.0f, 3}, {NAN, -(1 << 28)},
               {1e30f, 1 << 28}, {-1e30f, -(1 << 28)}};
  for (const Case& c : cases) EXPECT_EQ(fill_poly_floor_(c.v), c.want) << c.v;
}

// Pixel indices round up to their bin: at bin 2, pixels 1 and 2 make bin 1, and 3 and 4 make bin
// 2. Coordinates differ because pixel d spans d up to d + 1, so bin 1 runs from 1.0 up to but not
// including 3.0.
TEST(Binning, DetIndicesAndCoordinatesAtBin2) {
  struct Case {
    int d, want;
  } idx[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {0, 0}};
  for (const Case& c : idx) EXPECT_EQ(fill_poly_orig_to_binned_(c.d, 2), c.want) << c.d;
  struct CaseF {
    float v;
    int want;
  } coords[] = {{1.0f, 1}, {2.99f, 1}, {3.0f, 2}, {4.99f, 2}, {5.0f, 3}, {0.99f, 0}};
  for (const CaseF& c : coords) EXPECT_EQ(fill_poly_eorig_to_binned_(c.v, 2), c.want) << c.v;
}

TEST(Segments, SquareAndOddCrossings) {
  const float px[] = {2, 10, 10, 2}, py[] = {3, 3, 8, 8};
  int n = 0;
  std::vector<float> s, e;
  // The scan line is a fixed x, and the segments are ranges of y: at x = 5.5 the square is entered
  // at y = 3 and left at y = 8.
  fill_poly_find_segments_(5.5f, px, py, 4, n, s, e);
  ASSERT_EQ(n, 1);
  EXPECT_FLOAT_EQ(s[0], 3.0f);
  EXPECT_FLOAT_EQ(e[0], 8.0f);
  // Past the largest x, 10, nothing is crossed. The count must drop from 1 to 0, so a call may not
  // leave the previous result in n.
  fill_poly_find_segments_(11.5f, px, py, 4, n, s, e);
  EXPECT_EQ(n, 0);
  // A vertex that is not a number leaves one crossing.
  const float rx[] = {0, 10, NAN}, ry[] = {0, 10, 10};
  // Crossings are paired into a start and an end, so an odd count has no valid segment and ends
  // the program.
  auto [status, err] = stops([&] { fill_poly_find_segments_(5.5f, rx, ry, 3, n, s, e); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, " Error: not even number of segs in fill_poly_find_segments\n");
}

TEST(PosCode, RoundTrip) {
  struct Case {
    int x, y, ccd;
  } cases[] = {{2, 2, 0}, {1023, 1023, 9}, {512, 17, 7}};
  for (const Case& c : cases) {
    int code = 0, ccd = 0, x = 0, y = 0;
    chip_to_poscode_(c.x, c.y, c.ccd, code);
    // Decimal fields: x takes the lowest four digits, y the next four and the chip number the
    // rest. For (512, 17) on chip 7 the code is 170000 + 512 + 700000000 = 700170512. Chip 9 at
    // (1023, 1023) gives 910231023, which still fits a 32-bit int.
    EXPECT_EQ(code, c.y * 10000 + c.x + c.ccd * 100000000);
    poscode_to_chip_(code, ccd, x, y);
    EXPECT_EQ(ccd, c.ccd);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST_F(Q2, PolygonInsideOneMapPixelAtBin4) {
  // DET columns 5..6 (scan lines 5.5, 6.5) and rows 5..6: 4 DET pixels in
  // map pixel (2, 2).
  const float px[] = {5.0f, 7.0f, 7.0f, 5.0f}, py[] = {5.2f, 5.2f, 6.8f, 6.8f};
  std::vector<float> map(16, 0.0f), cv(16, 0.0f);
  std::vector<int> pc(16, -1);
  fill_poly2_(px, py, 4, 2.0f, map.data(), cv.data(), pc.data(), 4, 4, 4, true, 3);
  // The map takes the value times the covered share of the bin, here 4 of 4 x 4 pixels, so 2.0
  // becomes 0.5. Index 1 + 4 is pixel (2, 2) counted from 1 in a map 4 wide.
  EXPECT_FLOAT_EQ(map[1 + 4], 2.0f * 4 / 16);
  // This array keeps the polygon's own value, not scaled by the covered area.
  EXPECT_FLOAT_EQ(cv[1 + 4], 2.0f);
  float sum = 0;
  for (float v : map) sum += v;
  // The total equals the one pixel's share, so nothing was written into a neighbouring map pixel.
  EXPECT_FLOAT_EQ(sum, 0.5f);
}

// Both ends of the segment, 20.2 and 20.6, fall inside row 20, so the row is filled once and in
// full, not in proportion to the 0.4 covered.
TEST_F(Q2, SingleRowSegmentTakesItsLowerEnd) {
  const float px[] = {9.0f, 10.0f, 10.0f, 9.0f}, py[] = {20.2f, 20.2f, 20.6f, 20.6f};
  std::vector<float> map(1024 * 1024, 0.0f), cv(map.size(), 0.0f);
  std::vector<int> pc(map.size(), -1);
  fill_poly2_(px, py, 4, 1.0f, map.data(), cv.data(), pc.data(), 1024, 1024, 1, true, 7);
  // Column 9 (scan line 9.5), row 20: in chip mode map pixel (9, 20) is chip
  // pixel (9, 20).
  const std::size_t p = 8 + 19 * 1024;
  EXPECT_FLOAT_EQ(map[p], 1.0f);
  EXPECT_EQ(pc[p], 20 * 10000 + 9 + 7 * 100000000);
}

// Chip mode: the outline (2..1023) covers chip columns 2..1022 and rows 2..1023.
TEST_F(Q2, ChipModeOutlineAreaAndAddingChips) {
  // The arrays need no preparation: pc starts here as zeros, yet the blank corner is expected to
  // hold -1, so the call itself sets the blank values.
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 2, {6, 7}, {1.0f, 0.5f}, 0.0f,
                   false, 1, 1023, true);
  double sum = 0;
  for (float v : map) sum += v;
  // 1021 columns by 1022 rows, with both chips drawn on the same pixels and their values 1.0 and
  // 0.5 summed.
  EXPECT_DOUBLE_EQ(sum, 1.5 * 1021 * 1022);
  EXPECT_FLOAT_EQ(map[500 + 500 * n], 1.5f);
  // Unlike the map, cv and pc do not add up: where chips overlap they hold the value and number of
  // chip 7, the later in the list.
  EXPECT_FLOAT_EQ(cv[500 + 500 * n], 0.5f);
  EXPECT_EQ(pc[500 + 500 * n] / 100000000, 7);
  EXPECT_FLOAT_EQ(map[0], 0.0f);
  EXPECT_EQ(pc[0], -1);
  // Columns are sampled at their middles. Column 1022 is sampled at 1022.5, inside the outline,
  // but column 1023 would need 1023.5. Rows come from the segment's ends, so row 1023 is included.
  EXPECT_FLOAT_EQ(map[1022 + 500 * n], 0.0f);  // column 1023
  EXPECT_FLOAT_EQ(map[500 + 1022 * n], 1.5f);  // row 1023
}

// The last row is first + rows - 1, so 257 with 256 rows ends at 512. The result is also held
// within the full outline, which is why 1 to 1024 becomes 2 to 1023.
TEST_F(Q2, SubarrayClampOfTheOutline) {
  struct Case {
    int first, rows, ylo, yhi;
  } cases[] = {{1, 1023, 2, 1023}, {257, 256, 257, 512}, {1, 1024, 2, 1023}};
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, not once per case, so state left by the preceding case
    // has to be cleared here.
    reset_for_tests();
    const int n = 1024;
    std::vector<float> map(n * n), cv(n * n);
    std::vector<int> pc(n * n);
    make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, true,
                     c.first, c.rows, true);
    // Entry 0 lies on the outline's lower edge and entry 4 on its upper edge; both remain readable
    // after the drawing call.
    EXPECT_EQ(chip_mask_state().outline_y[0], c.ylo);
    EXPECT_EQ(chip_mask_state().outline_y[4], c.yhi);
    double sum = 0;
    for (float v : map) sum += v;
    EXPECT_DOUBLE_EQ(sum, 1021.0 * (c.yhi - c.ylo + 1));
  }
}

TEST_F(Q2, WindowOverridesOutlineAndClamp) {
  // The window's rows lie wholly outside the subarray passed below, rows 257 to 512, so a subarray
  // clamp still in force would leave nothing to draw.
  start({"window=10 19 100 149"});
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  ::testing::internal::CaptureStderr();
  make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, true, 257,
                   256, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, " 10 19 100 149\n  -- making chip mask for ccd # 7\n");
  double sum = 0;
  for (float v : map) sum += v;
  EXPECT_DOUBLE_EQ(sum, 9.0 * 50);  // columns 10..18, rows 100..149
}

TEST_F(Q2, WindowOutsideTheChipStops) {
  start({"window=10 19 100 99999999"});
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  auto [status, err] = stops([&] {
    make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, false, 1,
                     1023, true);
  });
  EXPECT_EQ(status, 1);
  // The exact match also shows that the check comes before the window is echoed and before the
  // progress line for the chip.
  EXPECT_EQ(err, "\nERROR: window values must lie in 1..1024: 10 19 100 99999999\n");
}

TEST_F(Q2, InvalidSubarrayStops) {
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  auto [status, err] = stops([&] {
    // A negative row count must stop the program and not be treated as an empty range; again no
    // progress line precedes the error.
    make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, true, 500,
                     -3, true);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "\nERROR: Invalid subarray: FIRSTROW=500 NROWS=-3\n");
}

TEST_F(Q2, BadPixelsCutOut) {
  testkit::TempDir dir;
  // Each record is a chip number, then first and last column, then first and last row, both ends
  // included. The first one cuts 10 columns by 2 rows.
  const std::string bad = dir.write("bad.txt",
                                    "7 100 109 200 201\n"     // 20 pixels cut
                                    "7 1 1 1 1\n"             // off the drawn outline: stays 0
                                    "not a record\n"
                                    "6 300 300 300 300\n"     // another CCD
                                    "7 5 5 5 99999\n");       // outside the chip: skipped
  start({"badpixfilter=" + bad});
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  ::testing::internal::CaptureStderr();
  make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {2.0f}, 0.0f, false, 1,
                   1023, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A search and not an exact match, since the progress line shares this stream.
  EXPECT_NE(err.find("Bad pixel record outside the chips skipped: 7 5 5 5 99999"), std::string::npos)
      << err;
  double sum = 0;
  for (float v : map) sum += v;
  EXPECT_DOUBLE_EQ(sum, 2.0 * (1021 * 1022 - 20));
  EXPECT_FLOAT_EQ(map[99 + 199 * n], 0.0f);
  // Pixel (1, 1) was never drawn, so cutting it must not take the chip's value off and leave -2.
  EXPECT_FLOAT_EQ(map[0], 0.0f);
  // The record for chip 6 must not touch chip 7 at the same position.
  EXPECT_FLOAT_EQ(map[299 + 299 * n], 2.0f);
}

TEST_F(Q2, ChipIdOffset) {
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {7.0f}, -1.0f, false, 1,
                   1023, true);
  // A drawn pixel reads exactly 7, not 6: the offset of -1 marks blank pixels and must not remain
  // added to the chip's value.
  EXPECT_FLOAT_EQ(map[500 + 500 * n], 7.0f);
  EXPECT_FLOAT_EQ(map[0], -1.0f);
}

// ---- Rotation ----

std::vector<float> ramp(int nx, int ny) {
  // Pixel (x, y), counted from 1, holds x + 10(y - 1). Up to ten columns wide, every pixel has its
  // own value, so a misplaced one shows, and the small whole numbers are exact in float.
  std::vector<float> img(static_cast<std::size_t>(nx * ny));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) img[static_cast<std::size_t>(i + j * nx)] = static_cast<float>(1 + i + 10 * j);
  return img;
}

TEST(Shift, WholeAndFractional) {
  const float a[] = {1, 2, 3, 4};
  float out[4];
  rotate_img__shift_(a, 4, out, 1.0f, -9.0f);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-9, 1, 2, 3}));
  // A positive shift moves values to higher indices. Each output mixes two neighbours: the second
  // is 0.75 * 2 + 0.25 * 1 = 1.75. The first would need a value before the array, so it takes the
  // fill whole and not a partial mix.
  rotate_img__shift_(a, 4, out, 0.25f, -9.0f);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-9, 1.75f, 2.75f, 3.75f}));
  rotate_img__shift_(a, 4, out, -1.5f, -9.0f);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2.5f, 3.5f, -9, -9}));
  // A shift far beyond the line must give only fill, without turning the huge value into an index.
  rotate_img__shift_(a, 4, out, 1e30f, -9.0f);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-9, -9, -9, -9}));
}

TEST(Rotate, QuarterTurnOf4x4) {
  std::vector<float> img(16, 0.0f);
  img[2 + 1 * 4] = 5.0f;  // (3, 2)
  // A quarter turn takes an offset (dx, dy) from the centre to (-dy, dx), so (3, 2), at offset (1,
  // 0) from (2, 2), goes to (2, 3).
  rotate_img_main_(img.data(), 4, 4, 2.0f, 2.0f, 90.0f, -1.0f, 3);
  EXPECT_FLOAT_EQ(img[1 + 2 * 4], 5.0f);  // (2, 3)
  // Column 4 after the turn comes from row 0 before it: off the image.
  EXPECT_FLOAT_EQ(img[3 + 0 * 4], -1.0f);
}

TEST(Rotate, AnglesReducedAndExact) {
  struct Case {
    float angle;
    float equivalent;
  } cases[] = {{540.0f, 180.0f}, {-270.0f, 90.0f}, {450.0f, 90.0f}, {-90.0f, 270.0f}};
  for (const Case& c : cases) {
    std::vector<float> a = ramp(7, 7), b = ramp(7, 7);
    rotate_img_main_(a.data(), 7, 7, 4.0f, 4.0f, c.angle, 0.0f, 3);
    rotate_img_main_(b.data(), 7, 7, 4.0f, 4.0f, c.equivalent, 0.0f, 3);
    // Exact equality is fair because both angles reduce to the same turn: 540 - 360 = 180 and -270
    // + 360 = 90.
    EXPECT_EQ(a, b) << c.angle;
  }
  // A half turn about the centre of a 7 x 7 image reverses it exactly.
  std::vector<float> a = ramp(7, 7), r = ramp(7, 7);
  rotate_img_main_(a.data(), 7, 7, 4.0f, 4.0f, 180.0f, 0.0f, 3);
  // About (4, 4), pixel (x, y) goes to (8 - x, 8 - y), which is the storage order read backwards.
  std::reverse(r.begin(), r.end());
  EXPECT_EQ(a, r);
}

TEST(Rotate, FortyFiveIsQuarterTurnThenMinusFortyFive) {
  std::vector<float> a = ramp(9, 9), b = ramp(9, 9);
  rotate_img_main_(a.data(), 9, 9, 5.0f, 5.0f, 45.0f, 0.0f, 3);
  rotate_img__plus90_(b.data(), 9, 9, 5, 5, 0.0f);
  // Exactly 45 belongs to the quarter-turn branch, leaving 45 - 90 = -45 for the shears. The whole
  // turn comes first, and bit equality depends on the same order.
  rotate_img__rot_(b.data(), 9, 9, 5, 5, -45.0f, 0.0f, 3);
  EXPECT_EQ(a, b);
  // -190 is a half turn and a shear of -10.
  std::vector<float> c = ramp(9, 9), d = ramp(9, 9);
  rotate_img_main_(c.data(), 9, 9, 5.0f, 5.0f, -190.0f, 0.0f, 3);
  rotate_img__180_(d.data(), 9, 9, 5, 5, 0.0f);
  rotate_img__rot_(d.data(), 9, 9, 5, 5, 170.0f - 180.0f, 0.0f, 3);
  EXPECT_EQ(c, d);
}

TEST(Rotate, HalfPixelCentreShiftsAroundTheTurn) {
  std::vector<float> a = ramp(8, 8), b = ramp(8, 8);
  // The quarter turn takes a whole-pixel centre, so a half-pixel one needs interpolated shifts on
  // either side. The expected image repeats those shifts because they blur the ramp at its edges.
  rotate_img_main_(a.data(), 8, 8, 4.5f, 4.5f, 90.0f, 0.0f, 3);
  // Centre rounds to (5, 5): shifted by +0.5, turned, shifted back.
  rotate_img__shiftxy_(b.data(), 8, 8, 0.5f, 0.5f, 0.0f);
  rotate_img__plus90_(b.data(), 8, 8, 5, 5, 0.0f);
  rotate_img__shiftxy_(b.data(), 8, 8, -0.5f, -0.5f, 0.0f);
  EXPECT_EQ(a, b);
}

TEST(Rotate, SmallShearKeepsFlatInterior) {
  std::vector<float> a(41 * 41, 1.0f);
  rotate_img_main_(a.data(), 41, 41, 21.0f, 21.0f, 10.0f, 0.0f, 1);
  // The interpolation weights sum to one, so a flat area keeps its level up to rounding.
  EXPECT_NEAR(a[20 + 20 * 41], 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(a[0], 0.0f);  // a corner comes from outside
}

// A non-square image: every pixel whose partner is off the image is filled,
// on both sides of the diagonal.
TEST(Rotate, TransposeOfNonSquareImage) {
  std::vector<float> img = ramp(5, 3);
  rotate_img__transpose_(img.data(), 5, 3, 2, 2, -1.0f);
  for (int y = 1; y <= 3; ++y) {
    for (int x = 1; x <= 5; ++x) {
      const int px = y, py = x;  // partner about (2, 2)
      // Columns 4 and 5 would draw on rows 4 and 5, which do not exist, and take the fill. Pixel
      // (3, 1) takes the old (1, 3), which is 21.
      const float want = (px <= 5 && py <= 3) ? static_cast<float>(1 + (px - 1) + 10 * (py - 1)) : -1.0f;
      EXPECT_FLOAT_EQ(img[static_cast<std::size_t>((x - 1) + (y - 1) * 5)], want) << x << "," << y;
    }
  }
}

}  // namespace

namespace {

TEST(Rotate, HugeAngleEndsAndNonFiniteStops) {
  std::vector<float> a = ramp(5, 5);
  // Adding or taking 360 one step at a time would never end at this size.
  rotate_img_main_(a.data(), 5, 5, 3.0f, 3.0f, 1e30f, 0.0f, 3);
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    rotate_img_main_(a.data(), 5, 5, 3.0f, 3.0f, NAN, 0.0f, 3);
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\nERROR: rotate_img: the angle and the centre must be finite numbers\n");
  EXPECT_EQ(status, 1);
}

}  // namespace

namespace {

// A spot 10 pixels right of the centre, turned counter-clockwise by 30 and
// by 80 degrees, keeps its flux and lands at the turned position.
TEST(Rotate, SpotMovesCounterClockwise) {
  // 30 and -30 use shears alone, while 80 is a quarter turn followed by a shear of -10.
  for (float angle : {30.0f, 80.0f, -30.0f}) {
    const int n = 41, c = 21;
    std::vector<float> img(static_cast<std::size_t>(n * n), 0.0f);
    img[static_cast<std::size_t>((c + 10 - 1) + (c - 1) * n)] = 1.0f;
    rotate_img_main_(img.data(), n, n, static_cast<float>(c), static_cast<float>(c), angle, 0.0f, 3);
    // The shears spread the spot over several pixels, so its position is the flux-weighted mean.
    // Turned by 30 degrees from (31, 21), it should lie near (29.66, 26).
    double sum = 0, sx = 0, sy = 0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const double v = img[static_cast<std::size_t>((i - 1) + (j - 1) * n)];
        sum += v;
        sx += v * i;
        sy += v * j;
      }
    const double a = angle * M_PI / 180.0;
    // The spot stays 10 pixels from the centre, well inside the image, and the fill is 0, so the
    // total can neither lose flux at an edge nor gain any from fill.
    EXPECT_NEAR(sum, 1.0, 1e-4) << angle;
    EXPECT_NEAR(sx / sum, c + 10 * std::cos(a), 0.05) << angle;
    EXPECT_NEAR(sy / sum, c + 10 * std::sin(a), 0.05) << angle;
  }
}

}  // namespace
