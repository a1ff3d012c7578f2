#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "geometry/read_pixlib_pars.h"
#include "platform/pixlib/pixlib.h"
#include "testing/run_capture.h"
#include "wmap/pixel_walk.h"

namespace {

using wmap::ChipFinder;
using wmap::ChipPlace;
using wmap::WeightedPixel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<WeightedPixel> walk(const std::vector<float>& map, int nx, int ny, const wmap::WcsRecord& wcs,
                                float dy, float dz) {
  std::vector<WeightedPixel> seen;
  wmap::for_each_weighted_pixel(map.data(), nx, ny, wcs, dy, dz,
                                [&seen](const WeightedPixel& p) { seen.push_back(p); });
  return seen;
}

wmap::WcsRecord rotated_wcs() {
  wmap::WcsRecord w;
  w.crval1 = 3021.25f;
  w.crval2 = 4410.5f;
  w.crpix1 = 2.5f;
  w.crpix2 = 1.75f;
  w.cdelt1 = 8.0f;
  w.cdelt2 = -7.5f;
  w.crota2 = 33.0f;
  return w;
}

// The real ACIS layout, pointed at the S3 aim point.
void acis_geometry() {
  const auto r = testkit::run_with({}, [] { geometry::ini_pixlib_("as1", "fp-1.1"); });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The DET position of a chip position.
void det_of(int ccd, double chipx, double chipy, float& detx, float& dety) {
  const double chip[2] = {chipx, chipy};
  double fpc[2] = {0, 0};
  ASSERT_EQ(pixlib::pix_chip_to_fpc(static_cast<short>(ccd), chip, fpc), 0);
  detx = static_cast<float>(fpc[0]);
  dety = static_cast<float>(fpc[1]);
}

}  // namespace

// Row by row (j outer), left to right (i inner); weights of 0 of either
// sign and NaNs are passed over, negative and tiny weights are visited; each
// position is the pixel's pix2det_ with dy on DETX and dz on DETY, in single
// precision.
TEST(PixelWalk, WeightedPixelsInMapOrderAtTheirOffsetPositions) {
  const int nx = 3, ny = 3;
  const std::vector<float> map = {2.0f, 0.0f,  kNaN,    //
                                  -0.0f, -1.5f, 1e-45f,  //
                                  0.25f, kNaN,  0.0f};
  const wmap::WcsRecord wcs = rotated_wcs();
  const float dy = 13.375f, dz = -41.6892f;
  const std::vector<WeightedPixel> seen = walk(map, nx, ny, wcs, dy, dz);
  const struct {
    int i, j;
    float w;
  } want[] = {{1, 1, 2.0f}, {2, 2, -1.5f}, {3, 2, 1e-45f}, {1, 3, 0.25f}};
  ASSERT_EQ(seen.size(), std::size(want));
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].i, want[k].i) << k;
    EXPECT_EQ(seen[k].j, want[k].j) << k;
    EXPECT_EQ(seen[k].w, want[k].w) << k;
    float x = 0, y = 0;
    wmap::pix2det_(static_cast<float>(want[k].i), static_cast<float>(want[k].j), x, y, wcs);
    EXPECT_EQ(seen[k].detx, x + dy) << k;
    EXPECT_EQ(seen[k].dety, y + dz) << k;
  }
  // The offsets go one to each axis: swapped, every position moves.
  const std::vector<WeightedPixel> swapped = walk(map, nx, ny, wcs, dz, dy);
  ASSERT_EQ(swapped.size(), seen.size());
  EXPECT_NE(swapped[0].detx, seen[0].detx);
  EXPECT_NE(swapped[0].dety, seen[0].dety);
}

TEST(PixelWalk, AMapWithoutWeightVisitsNothing) {
  const std::vector<float> map = {0.0f, kNaN, -0.0f, 0.0f, kNaN, 0.0f};
  EXPECT_TRUE(walk(map, 3, 2, rotated_wcs(), 1.0f, 1.0f).empty());
  EXPECT_TRUE(walk(map, 2, 3, rotated_wcs(), 0.0f, 0.0f).empty());
}

// The DET position of one pixel worked out whole, as a single pix2det_ call
// does it: the terms of the rotation included.
void plain_pix2det(float i, float j, const wmap::WcsRecord& w, float& detx, float& dety) {
  float u = (i - w.crpix1) * w.cdelt1;
  float v = (j - w.crpix2) * w.cdelt2;
  if (w.crota2 != 0.0f) {
    const float a = w.crota2 * 3.1415927f / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float ur = u * c - v * s;
    const float vr = u * s + v * c;
    u = ur;
    v = vr;
  }
  detx = u + w.crval1;
  dety = v + w.crval2;
}

// Over a whole map, whatever its rotation, every position is the one that
// pixel's own pix2det_ gives, bit for bit, though the walk works out the
// rotation once.
TEST(PixelWalk, PositionsOfEveryPixelOfARotatedMap) {
  const int nx = 37, ny = 23;
  const std::vector<float> map(static_cast<std::size_t>(nx) * ny, 1.0f);
  for (float rot : {0.0f, 33.0f, -90.0f, 179.75f, 1e-30f, 412.5f, kNaN}) {
    wmap::WcsRecord wcs = rotated_wcs();
    wcs.crota2 = rot;
    const float dy = 0.3125f, dz = -2.75f;
    const std::vector<WeightedPixel> seen = walk(map, nx, ny, wcs, dy, dz);
    ASSERT_EQ(seen.size(), map.size()) << rot;
    int bad = 0;
    for (const WeightedPixel& p : seen) {
      float x = 0, y = 0;
      plain_pix2det(static_cast<float>(p.i), static_cast<float>(p.j), wcs, x, y);
      x = x + dy;
      y = y + dz;
      const bool same = std::memcmp(&x, &p.detx, sizeof x) == 0 && std::memcmp(&y, &p.dety, sizeof y) == 0;
      if (!same && ++bad <= 3) ADD_FAILURE() << "rotation " << rot << ", pixel (" << p.i << ", " << p.j << ")";
    }
    EXPECT_EQ(bad, 0) << rot;
  }
}

// On the detector the chip is det_coords_to_chip_'s, its retries and
// messages included; a position on no chip comes back with CCD -1, and the
// walk goes on to the next pixel.
TEST(ChipFinder, DetectorPositionsGoThroughTheGeometry) {
  acis_geometry();
  float x = 0, y = 0;
  det_of(7, 300.0, 700.0, x, y);
  wmap::WcsRecord wcs;
  wcs.crval1 = x;
  wcs.crval2 = y;
  wcs.crpix1 = 1.0f;
  wcs.crpix2 = 1.0f;
  // Pixel (3, 1) lies 12000 DET pixels along from (1, 1), beyond the array:
  // on no chip; pixel (1, 2) is 8 pixels up from (1, 1).
  wcs.cdelt1 = 6000.0f;
  wcs.cdelt2 = 8.0f;
  const std::vector<float> map = {1.0f, 0.0f, 2.0f,  //
                                  3.0f, 0.0f, 0.0f};
  const ChipFinder chips = ChipFinder::on_detector(8.0f);
  std::vector<std::pair<WeightedPixel, ChipPlace>> seen;
  const auto r = testkit::run_with({}, [&] {
    wmap::for_each_weighted_pixel(map.data(), 3, 2, wcs, 0.0f, 0.0f,
                                  [&](const WeightedPixel& p) { seen.emplace_back(p, chips.at(p)); });
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].second.ccd, 7);
  EXPECT_NEAR(seen[0].second.chipx, 300.0, 0.01);
  EXPECT_NEAR(seen[0].second.chipy, 700.0, 0.01);
  EXPECT_EQ(seen[1].first.i, 3);
  EXPECT_EQ(seen[1].first.j, 1);
  EXPECT_EQ(seen[1].second.ccd, -1);
  EXPECT_EQ(seen[1].second.chipx, 0.0f);
  EXPECT_EQ(seen[1].second.chipy, 0.0f);
  EXPECT_EQ(seen[2].first.i, 1);
  EXPECT_EQ(seen[2].first.j, 2);
  EXPECT_EQ(seen[2].second.ccd, 7);
  EXPECT_NEAR(std::fabs(seen[2].second.chipy - 700.0f), 8.0, 0.05);  // a chip row away
  // The one position on no chip is said once, by the chip lookup.
  float cx = 0, cy = 0;
  int ccd = 0;
  const auto direct = testkit::run_with({}, [&] {
    wmap::det_coords_to_chip_(seen[1].first.detx, seen[1].first.dety, 8.0f, cx, cy, ccd);
  });
  EXPECT_EQ(ccd, -1);
  EXPECT_NE(direct.err.find("could not calculate chip coordinates"), std::string::npos) << direct.err;
  EXPECT_EQ(r.err, direct.err);
  // The same lookup as det_coords_to_chip_ for a position on a chip.
  const auto on_chip = testkit::run_with({}, [&] {
    wmap::det_coords_to_chip_(seen[2].first.detx, seen[2].first.dety, 8.0f, cx, cy, ccd);
  });
  EXPECT_EQ(on_chip.err, "");
  EXPECT_EQ(ccd, seen[2].second.ccd);
  EXPECT_EQ(cx, seen[2].second.chipx);
  EXPECT_EQ(cy, seen[2].second.chipy);
}

// A map in chip coordinates needs no geometry: its position is the chip
// position on the map's CCD as it stands, neither looked up nor clamped.
TEST(ChipFinder, ChipMapPositionsAreChipCoordinatesOfTheirCcd) {
  ChipPlace c;
  const auto r = testkit::run_with({}, [&] { c = ChipFinder::on_chip(6).at(300.25f, 1100.5f); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(c.ccd, 6);
  EXPECT_EQ(c.chipx, 300.25f);
  EXPECT_EQ(c.chipy, 1100.5f);
}
