// The conversions against the plain ones of plain_worldpos.h: PixToWorld
// and worldpos_ against the plain worldpos, WorldToPix and xypix_ against
// the plain xypix (their results too) and SkyToRegion against the pair, bit
// for bit, for every projection over many positions and a range of
// geometries, failures included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "programs/photbinner/tests/plain_worldpos.h"
#include "programs/photbinner/worldpos.h"

namespace {

using photbinner::PixToWorld;
using photbinner::SkyToRegion;
using photbinner::Wcs;
using photbinner::WorldToPix;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The codes the routines know, and two they take as linear.
const char* const kCodes[] = {"-SIN", "-TAN", "-ARC", "-NCP", "-GLS", "-MER",
                              "-AIT", "-STG", "-CAR", "    "};

// The sky columns of a Chandra-like event list and a binned region image.
Wcs sky(double ra, double dec, double rot, const std::string& code) {
  return {ra, dec, 4096.5, 4096.5, -0.492 / 3600, 0.492 / 3600, rot, code};
}
Wcs binned(double ra, double dec, double rot, const std::string& code) {
  return {ra, dec, 512.5, 512.5, -8 * 0.492 / 3600, 8 * 0.492 / 3600, rot, code};
}

struct Frame {
  const char* name;
  Wcs events, image;  // their codes are set per case
  double spread;      // sky pixels around the event list's reference pixel
};

const Frame kFrames[] = {
    {"SameReference", sky(187.2779154, 2.0523883, 0, ""), binned(187.2779154, 2.0523883, 0, ""), 5000},
    {"OffsetImage", sky(150.0, 20.0, 0, ""), binned(150.02, 19.97, 0, ""), 5000},
    {"RotatedBoth", sky(83.63, -22.01, 37.5, ""), binned(83.6, -22.0, -12.25, ""), 5000},
    {"AcrossRaZero", sky(0.05, 10.0, 0, ""), binned(359.98, 10.01, 90, ""), 8000},
    {"OnTheEquator", sky(40.0, 0.0, 0, ""), binned(40.0, 0.0, 0, ""), 8000},
    {"NearTheNorthPole", sky(40.0, 89.99, 0, ""), binned(40.0, 89.97, 0, ""), 20000},
    {"NearTheSouthPole", sky(270.0, -89.98, 15, ""), binned(270.0, -89.999, 0, ""), 20000},
    // Most positions lie beyond what the projections give: every failure path.
    {"WholeSky", sky(10.0, 5.0, 0, ""), binned(190.0, -5.0, 0, ""), 3.0e6},
    {"ZeroIncrements", {150.0, 20.0, 4096.5, 4096.5, -0.492 / 3600, 0, 0, ""},
     {150.0, 20.0, 512.5, 512.5, 0, 8 * 0.492 / 3600, 0, ""}, 5000},
    {"ZeroIncrementsOtherAxes", {150.0, 20.0, 4096.5, 4096.5, 0, 0.492 / 3600, 30, ""},
     {150.0, 20.0, 512.5, 512.5, -8 * 0.492 / 3600, 0, 30, ""}, 5000},
};

std::string code_name(const char* code) {
  std::string s;
  for (const char* c = code; *c; ++c)
    if (*c != '-' && *c != ' ') s += *c;
  return s.empty() ? "Blank" : s;
}

// One geometry: the two sides and how far from the reference the sky
// positions go.
struct Pair {
  std::string name;
  Wcs events, image;
  double spread;
};

// For the projection code: every frame with both sides in the code, and
// with a tangent-plane event list (as event lists have) beside an image in
// the code.
std::vector<Pair> pairs(const std::string& code) {
  std::vector<Pair> out;
  for (const Frame& f : kFrames) {
    Pair p{f.name, f.events, f.image, f.spread};
    p.events.code = p.image.code = code;
    out.push_back(p);
    if (code != "-TAN") {
      p.name += ", tangent-plane events";
      p.events.code = "-TAN";
      out.push_back(p);
    }
  }
  return out;
}

// Compares the conversions of one geometry with the plain ones; counts the
// mismatches (reporting the first few) and the plain xypix's failures.
class Comparison {
 public:
  explicit Comparison(const Pair& p)
      : p_(p), to_world_(p.events), to_pixel_(p.image), pair_(p.events, p.image) {}

  // One sky position through both ways.
  void sky(double x, double y) {
    const Wcs& e = p_.events;
    const Wcs& m = p_.image;
    double ra = 0, dec = 0, ra2 = 0, dec2 = 0;
    plain_worldpos::worldpos(x, y, e.xref, e.yref, e.xrefpix, e.yrefpix, e.xinc, e.yinc, e.rot,
                             e.code, ra, dec);
    to_world_.apply(x, y, ra2, dec2);
    double ra4 = 0, dec4 = 0;
    const int named = photbinner::worldpos_(x, y, e.xref, e.yref, e.xrefpix, e.yrefpix, e.xinc,
                                            e.yinc, e.rot, e.code, ra4, dec4);
    double px = 0, py = 0, px2 = 0, py2 = 0;
    const int want = plain_worldpos::xypix(ra, dec, m.xref, m.yref, m.xrefpix, m.yrefpix, m.xinc,
                                           m.yinc, m.rot, m.code, px, py);
    const int got = to_pixel_.apply(ra, dec, px2, py2);
    double px3 = 0, py3 = 0;
    pair_.convert(x, y, px3, py3);
    if (want != 0) ++failures;
    const bool ok = same_bits(ra, ra2) && same_bits(dec, dec2) && want == got &&
                    same_bits(px, px2) && same_bits(py, py2) && same_bits(px, px3) &&
                    same_bits(py, py3) && named == 0 && same_bits(ra, ra4) &&
                    same_bits(dec, dec4) && named_xypix(ra, dec, want, px, py);
    if (!ok && ++mismatches <= 3)
      ADD_FAILURE() << p_.name << ": (" << x << ", " << y << ") worldpos (" << ra << ", " << dec
                    << ") against (" << ra2 << ", " << dec2 << "), worldpos_ " << named << " ("
                    << ra4 << ", " << dec4 << "); xypix " << want << " (" << px << ", " << py
                    << ") against " << got << " (" << px2 << ", " << py2 << "); the pair (" << px3
                    << ", " << py3 << ")";
  }
  // One world position through the plain xypix, WorldToPix and xypix_ alone.
  void world(double ra, double dec) {
    const Wcs& m = p_.image;
    double px = 0, py = 0, px2 = 0, py2 = 0;
    const int want = plain_worldpos::xypix(ra, dec, m.xref, m.yref, m.xrefpix, m.yrefpix, m.xinc,
                                           m.yinc, m.rot, m.code, px, py);
    const int got = to_pixel_.apply(ra, dec, px2, py2);
    if (want != 0) ++failures;
    if ((want != got || !same_bits(px, px2) || !same_bits(py, py2) ||
         !named_xypix(ra, dec, want, px, py)) &&
        ++mismatches <= 3)
      ADD_FAILURE() << p_.name << ": world (" << ra << ", " << dec << ") xypix " << want << " ("
                    << px << ", " << py << ") against " << got << " (" << px2 << ", " << py2
                    << ")";
  }

  long mismatches = 0, failures = 0;

 private:
  // xypix_ gives the plain xypix's result and pixel.
  bool named_xypix(double ra, double dec, int want, double px, double py) const {
    const Wcs& m = p_.image;
    double x = 0, y = 0;
    const int got = photbinner::xypix_(ra, dec, m.xref, m.yref, m.xrefpix, m.yrefpix, m.xinc,
                                       m.yinc, m.rot, m.code, x, y);
    return got == want && same_bits(x, px) && same_bits(y, py);
  }

  const Pair& p_;
  PixToWorld to_world_;
  WorldToPix to_pixel_;
  SkyToRegion pair_;
};

class SkyToRegionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SkyToRegionTest, GivesThePlainRoutinesBitsAtManyPositions) {
  const std::string code = GetParam();
  long failures = 0;  // of the plain xypix, with increments that are not zero
  for (const Pair& p : pairs(code)) {
    Comparison c(p);
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> off(-p.spread, p.spread);
    constexpr int kPoints = 20000;
    for (int k = 0; k < kPoints; ++k) c.sky(p.events.xrefpix + off(rng), p.events.yrefpix + off(rng));
    EXPECT_EQ(c.mismatches, 0) << p.name;
    if (p.name.rfind("ZeroIncrements", 0) != 0) failures += c.failures;
  }
  // Only the linear codes and -ARC never fail.
  if (code != "-ARC" && code != "-CAR" && code != "    ") {
    EXPECT_GT(failures, 0) << "the projection's failures must be exercised";
  }
}

// World positions over the whole sphere, and beyond the longitude range,
// through the image side alone: the far side's failures of every projection.
TEST_P(SkyToRegionTest, GivesXypixBitsOverTheWholeSky) {
  for (const Pair& p : pairs(GetParam())) {
    Comparison c(p);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ra(-400, 760), dec(-90, 90);
    constexpr int kPoints = 20000;
    for (int k = 0; k < kPoints; ++k) c.world(ra(rng), dec(rng));
    EXPECT_EQ(c.mismatches, 0) << p.name;
  }
}

// Positions the routines treat specially: the reference pixel, whole
// offsets along the axes, points beyond any pixel, and values that are not
// numbers.
TEST_P(SkyToRegionTest, GivesThePlainRoutinesBitsAtSpecialPositions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Pair& p : pairs(GetParam())) {
    Comparison c(p);
    const double x0 = p.events.xrefpix, y0 = p.events.yrefpix;
    const double ra0 = p.image.xref, dec0 = p.image.yref;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {x0, y0},       {x0 + 7.3, y0}, {x0 - 7.3, y0}, {x0, y0 + 1},   {x0, y0 - 1},
             {x0 + 1e5, y0}, {x0 - 1e5, y0}, {x0, y0 + 1e6}, {x0 + 1e9, y0}, {nan, y0},
             {x0, nan},      {inf, y0},      {-inf, -inf},   {0, 0},         {-0.0, -0.0}})
      c.sky(x, y);
    for (const auto& [ra, dec] : std::vector<std::pair<double, double>>{
             {ra0, dec0}, {0, 90}, {0, -90}, {180, 0}, {ra0 + 180, -dec0}, {ra0 + 90, 0},
             {nan, 0}, {0, nan}, {inf, 0}})
      c.world(ra, dec);
    EXPECT_EQ(c.mismatches, 0) << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Projections, SkyToRegionTest, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return code_name(i.param);
                         });

}  // namespace
