// The stamper's sky -> exposure-map pixel conversion against the FITS
// library's own two conversions: the same success and the same pixel, bit for
// bit, over many positions and a range of sky geometries.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "programs/weightstamp/weightstamp.h"
#include "testing/case_name.h"

namespace {

using weightstamp::SkyToMap;

// The pixel is compared only when ok is true; for a failed conversion px and py appear in messages
// but decide nothing.
struct Library {
  bool ok;
  double px, py;
};

// Reference answer: sky pixel to world through t, then world to map pixel through m. Both calls
// share one status, and CFITSIO routines return at once when status is already nonzero, so a
// failure in the first step carries through and ok covers both.
Library library(const SkyToMap::Wcs& t, const SkyToMap::Wcs& m, double x, double y) {
  int status = 0;
  double xw = 0, yw = 0, px = 0, py = 0;
  fits_pix_to_world(x, y, t.xrefval, t.yrefval, t.xrefpix, t.yrefpix, t.xinc, t.yinc, t.rot,
                    const_cast<char*>(t.type.c_str()), &xw, &yw, &status);
  fits_world_to_pix(xw, yw, m.xrefval, m.yrefval, m.xrefpix, m.yrefpix, m.xinc, m.yinc, m.rot,
                    const_cast<char*>(m.type.c_str()), &px, &py, &status);
  return {status == 0, px, py};
}

// Stricter than ==, which treats 0.0 and -0.0 as equal; it also accepts two NaNs with identical
// bits, which == would reject.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Geometry {
  const char* name;
  SkyToMap::Wcs table, map;
  // Applied as plus or minus on each axis. At 0.492 arcseconds per pixel, 5000 reaches about 0.68
  // degrees from the reference pixel.
  double spread;  // sky pixels around the table's reference pixel
  // The value conv.direct() must return: true in the rows where both types are -TAN, false in the
  // others.
  bool direct;
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

// Table WCS of a Chandra-like event list and a binned map on a nearby point.
SkyToMap::Wcs sky(double ra, double dec, double rot = 0, const char* type = "-TAN") {
  return {ra, dec, 4096.5, 4096.5, -0.492 / 3600, 0.492 / 3600, rot, type};
}
SkyToMap::Wcs binned(double ra, double dec, double rot = 0, const char* type = "-TAN") {
  // Map pixels are 8 sky pixels wide. With a shared tangent point and no rotation, sky 4.5 gives
  // (4.5 - 4096.5) / 8 + 512.5 = 1, so sky pixels 1 to 8 centre on map pixel 1.
  return {ra, dec, 512.5, 512.5, -8 * 0.492 / 3600, 8 * 0.492 / 3600, rot, type};
}

// The whole-sky row puts the map at the exact opposite point of the table, (10, 5) against (190,
// -5), so that conversions fail.
const std::vector<Geometry> kGeometries = {
    {"same tangent point", sky(187.2779154, 2.0523883), binned(187.2779154, 2.0523883), 5000, true},
    {"offset map", sky(150.0, 20.0), binned(150.02, 19.97), 5000, true},
    {"rotated table", sky(83.63, 22.01, 37.5), binned(83.63, 22.01), 5000, true},
    {"rotated map", sky(83.63, -22.01), binned(83.6, -22.0, -12.25), 5000, true},
    {"near RA 0 (sine branch)", sky(0.05, 10.0), binned(359.98, 10.01), 8000, true},
    {"near RA 180 (sine branch)", sky(180.0, -45.0), binned(180.0, -45.0), 8000, true},
    {"at the pole (first-order branch)", sky(40.0, 89.99), binned(40.0, 89.97), 20000, true},
    {"south pole", sky(270.0, -89.98), binned(270.0, -89.999), 20000, true},
    {"whole sky (failures on the far side)", sky(10.0, 5.0), binned(190.0, -5.0), 3.0e6, true},
    {"sine projection", sky(150.0, 20.0, 0, "-SIN"), binned(150.0, 20.0, 0, "-SIN"), 5000, false},
    {"mixed projections", sky(150.0, 20.0), binned(150.0, 20.0, 0, "-SIN"), 5000, false},
    {"no projection", sky(150.0, 20.0, 0, ""), binned(150.0, 20.0), 5000, false},
};

class SkyToMapTest : public ::testing::TestWithParam<Geometry> {};

TEST_P(SkyToMapTest, GivesTheLibrarysPixelBitForBit) {
  const Geometry& g = GetParam();
  const SkyToMap conv(g.table, g.map);
  EXPECT_EQ(conv.direct(), g.direct);
  // The fixed seed repeats the same points on every run, so a reported mismatch can be reproduced.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> off(-g.spread, g.spread);
  long mismatches = 0, failures = 0;
  constexpr int kPoints = 200000;
  for (int k = 0; k < kPoints; ++k) {
    const double x = g.table.xrefpix + off(rng), y = g.table.yrefpix + off(rng);
    double px = 0, py = 0;
    const bool ok = conv.convert(x, y, px, py);
    const Library want = library(g.table, g.map, x, y);
    if (!want.ok) ++failures;
    // Success must agree first; pixels are compared only when both sides succeeded.
    if (ok != want.ok || (ok && (!same_bits(px, want.px) || !same_bits(py, want.py)))) {
      // Only the first three mismatches are printed, but counting continues for the final check.
      if (++mismatches <= 3)
        ADD_FAILURE() << g.name << ": (" << x << ", " << y << ") gives ok=" << ok << " (" << px
                      << ", " << py << "), the library ok=" << want.ok << " (" << want.px << ", "
                      << want.py << ")";
    }
  }
  EXPECT_EQ(mismatches, 0) << g.name;
  // Matched by name prefix: renaming that row would silently drop this check.
  if (std::string(g.name).rfind("whole sky", 0) == 0) {
    EXPECT_GT(failures, 0) << "the far side must be exercised";
  }
}

// The names hold spaces and brackets, which GoogleTest does not accept in test names, hence
// case_name.
INSTANTIATE_TEST_SUITE_P(Geometries, SkyToMapTest, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return testkit::case_name(info.param.name); });

// Positions the library treats specially: the reference pixel itself, the
// RA wrap at 0/360 on both sides, and values that are not numbers.
TEST(SkyToMap, SpecialPositionsMatchTheLibrary) {
  // The reference points lie 0.002 degrees apart across RA 0. As xinc is negative, adding 7.3
  // pixels lowers RA by about 0.000998, to just above 0, while adding 1e5 crosses the wrap.
  const SkyToMap::Wcs t = sky(0.001, 0.0), m = binned(359.999, 0.0);
  const SkyToMap conv(t, m);
  ASSERT_TRUE(conv.direct());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, double>> pts = {
      {4096.5, 4096.5}, {4096.5 + 7.3, 4096.5}, {4096.5 - 7.3, 4096.5}, {4096.5 + 1e5, 4096.5},
      {4096.5 - 1e5, 4096.5}, {nan, 4096.5}, {4096.5, nan}, {inf, 4096.5}, {-inf, -inf}, {0, 0}};
  for (const auto& [x, y] : pts) {
    double px = 0, py = 0;
    const bool ok = conv.convert(x, y, px, py);
    const Library want = library(t, m, x, y);
    EXPECT_EQ(ok, want.ok) << x << ", " << y;
    // A disagreement on success is already reported above, so the bits are checked only when both
    // pixels exist.
    if (ok && want.ok) {
      EXPECT_TRUE(same_bits(px, want.px)) << x << ", " << y << ": " << px << " vs " << want.px;
      EXPECT_TRUE(same_bits(py, want.py)) << x << ", " << y << ": " << py << " vs " << want.py;
    }
  }
}

}  // namespace
