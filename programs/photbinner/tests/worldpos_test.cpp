#include "programs/photbinner/worldpos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

using photbinner::worldpos_;
using photbinner::xypix_;

const char* const kCodes[] = {"-SIN", "-TAN", "-ARC", "-NCP", "-GLS", "-MER", "-AIT", "-STG", "    "};

TEST(Worldpos, ReferencePixelGivesReferenceValueForEveryCode) {
  for (const char* code : kCodes) {
    double ra = 0, dec = 0;
    EXPECT_EQ(worldpos_(100, 200, 187.25, 2.05, 100, 200, -1e-4, 1e-4, 0, code, ra, dec), 0);
    EXPECT_NEAR(ra, 187.25, 1e-6) << code;
    // Mercator's latitude carries the 32-bit quarter turn: 2.5e-6 degrees.
    const double tol = std::string(code) == "-MER" ? 3e-6 : 1e-6;
    EXPECT_NEAR(dec, 2.05, tol) << code;
    double x = 0, y = 0;
    EXPECT_EQ(xypix_(187.25, 2.05, 187.25, 2.05, 100, 200, -1e-4, 1e-4, 0, code, x, y), 0) << code;
    EXPECT_NEAR(x, 100, 1e-6) << code;
    EXPECT_NEAR(y, 200, tol / 1e-4) << code;
  }
}

TEST(Worldpos, NegativeReferenceComesBackThroughTheSinglePrecisionTurn) {
  double ra = 0, dec = 0;
  worldpos_(1, 1, -10, 5, 1, 1, 1e-3, 1e-3, 0, "-TAN", ra, dec);
  EXPECT_NEAR(ra, 350.00001, 5e-6);
  EXPECT_GT(ra, 350.000005);
}

TEST(Worldpos, CodeOutsideTheTableIsLinearWithTheRangeStep) {
  for (const char* code : {"-CAR", "", "    "}) {
    double ra = 0, dec = 0;
    worldpos_(11, 3, 5, 1, 1, 1, -1, 1, 0, code, ra, dec);  // 5 - 10 = -5
    EXPECT_NEAR(ra, 355.00001, 2e-5) << code;
    EXPECT_NEAR(dec, 3, 1e-9);
    worldpos_(191, 1, 200, 1, 1, 1, 1, 1, 0, code, ra, dec);  // 390: 190 beyond xref
    EXPECT_NEAR(ra, 390 - 360.00001, 2e-5) << code;
  }
}

TEST(Xypix, LongitudeWrapsOnlyInside) {
  double xpos = 359, x = 0, y = 0;
  EXPECT_EQ(xypix_(xpos, 0, 1, 0, 10, 10, 1, 1, 0, "", x, y), 0);
  EXPECT_DOUBLE_EQ(x, 8);  // -1 - 1 = -2 pixels from the reference
  EXPECT_EQ(xpos, 359);
}

struct FailCase {
  const char* code;
  double xpos, ypos, xref, yref, xinc, yinc;
  int expect;
};

TEST(Xypix, FailuresKeepTheLinearValues) {
  const FailCase cases[] = {
      {"-TAN", 100, 0, 0, 0, 1, 1, 501},   // 100 degrees away
      {"-TAN", 90, 0, 0, 0, 1, 1, 501},    // exactly 90 degrees
      {"-NCP", 1, 1, 0, 0, 1, 1, 501},     // reference on the equator
      {"-SIN", 120, 0, 0, 0, 1, 1, 501},
      {"-TAN", 1, 1, 0, 0, 0, 1, 502},     // zero increment
      {"", 1, 1, 0, 0, 1, 0, 502},
  };
  for (const auto& c : cases) {
    double x = -7, y = -7;
    EXPECT_EQ(xypix_(c.xpos, c.ypos, c.xref, c.yref, 1, 1, c.xinc, c.yinc, 0, c.code, x, y),
              c.expect)
        << c.code << " " << c.xpos;
    if (c.expect == 502) {
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
    } else {
      EXPECT_DOUBLE_EQ(x, (c.xpos - c.xref) / c.xinc + 1);
      EXPECT_DOUBLE_EQ(y, (c.ypos - c.yref) / c.yinc + 1);
    }
  }
}

TEST(Worldpos, RoundTripNearTheReferenceForEveryCode) {
  for (const char* code : kCodes) {
    for (double rot : {0.0, 30.0}) {
      for (double px : {90.0, 117.5}) {
        const double py = 230.25;
        double ra = 0, dec = 0, x = 0, y = 0;
        worldpos_(px, py, 187.25, 32.05, 100, 200, -1.3e-4, 1.3e-4, rot, code, ra, dec);
        EXPECT_EQ(xypix_(ra, dec, 187.25, 32.05, 100, 200, -1.3e-4, 1.3e-4, rot, code, x, y), 0);
        EXPECT_NEAR(x, px, 1e-5) << code << " rot " << rot;
        EXPECT_NEAR(y, py, 1e-5) << code << " rot " << rot;
      }
    }
  }
}

// Known positions worked out independently of the routines: unit vectors of
// the sky about the reference point, with pi in full, the tangent-plane (TAN)
// and orthographic (SIN) projections, and the FITS rotation of the pixel
// offsets (CROTA2 turns the pixel axes counter-clockwise on the sky plane).
struct Projection {
  double ra0, dec0, crpix1, crpix2, cdelt1, cdelt2, rot;
  bool tan;
  static constexpr double kDeg = 3.14159265358979323846 / 180.0;
  // Standard coordinates (l east, m north, radians) of pixel (px, py).
  std::pair<double, double> standard(double px, double py) const {
    const double c = std::cos(rot * kDeg), s = std::sin(rot * kDeg);
    const double p = (px - crpix1) * cdelt1, q = (py - crpix2) * cdelt2;
    return {(p * c - q * s) * kDeg, (p * s + q * c) * kDeg};
  }
  // The sky position of pixel (px, py), degrees.
  std::pair<double, double> world(double px, double py) const {
    const auto [l, m] = standard(px, py);
    const double w = tan ? 1.0 : std::sqrt(1 - l * l - m * m);
    const double a = ra0 * kDeg, d = dec0 * kDeg;
    // w along the reference direction, l to the east, m to the north.
    const double x = w * std::cos(d) * std::cos(a) - l * std::sin(a) - m * std::sin(d) * std::cos(a);
    const double y = w * std::cos(d) * std::sin(a) + l * std::cos(a) - m * std::sin(d) * std::sin(a);
    const double z = w * std::sin(d) + m * std::cos(d);
    double ra = std::atan2(y, x) / kDeg;
    if (ra < 0) ra += 360;
    return {ra, std::atan2(z, std::hypot(x, y)) / kDeg};
  }
};

TEST(Worldpos, KnownPositionsOfTanAndSinWithRotation) {
  struct Case {
    Projection p;
    double px, py;
  };
  const Projection frames[] = {
      {187.25, 2.05, 100, 200, -1e-3, 1e-3, 0, true},
      {187.25, 2.05, 100, 200, -1e-3, 1e-3, 25, true},
      {30.0, -60.0, 512.5, 400.5, -4e-3, 4e-3, -70, true},
      {187.25, 2.05, 100, 200, -1e-3, 1e-3, 0, false},
      {187.25, 40.0, 100, 200, -1e-3, 1e-3, 25, false},
      {30.0, -60.0, 512.5, 400.5, -4e-3, 4e-3, -70, false},
  };
  const std::pair<double, double> pixels[] = {{400, 200}, {100, 650}, {-150, -120}, {350, 480}};
  for (const Projection& f : frames) {
    const char* code = f.tan ? "-TAN" : "-SIN";
    for (const auto& [px, py] : pixels) {
      const auto [ra, dec] = f.world(px, py);
      double gra = 0, gdec = 0;
      worldpos_(px, py, f.ra0, f.dec0, f.crpix1, f.crpix2, f.cdelt1, f.cdelt2, f.rot, code, gra, gdec);
      // The routines' turn is a 32-bit 2 pi: a few 1e-7 degrees at most here.
      EXPECT_NEAR(gra, ra, 2e-6) << code << " rot " << f.rot << " pixel " << px << "," << py;
      EXPECT_NEAR(gdec, dec, 2e-6) << code << " rot " << f.rot << " pixel " << px << "," << py;
      double x = 0, y = 0;
      EXPECT_EQ(xypix_(ra, dec, f.ra0, f.dec0, f.crpix1, f.crpix2, f.cdelt1, f.cdelt2, f.rot, code, x, y), 0);
      EXPECT_NEAR(x, px, 2e-3) << code << " rot " << f.rot << " pixel " << px << "," << py;
      EXPECT_NEAR(y, py, 2e-3) << code << " rot " << f.rot << " pixel " << px << "," << py;
    }
  }
  // By hand: with no rotation and TAN, a pixel 0.3 degree north of the
  // reference keeps its right ascension and lies atan(0.3 deg) north.
  double ra = 0, dec = 0;
  worldpos_(100, 500, 187.25, 2.05, 100, 200, -1e-3, 1e-3, 0, "-TAN", ra, dec);
  EXPECT_NEAR(ra, 187.25, 1e-6);
  EXPECT_NEAR(dec, 2.05 + std::atan(0.3 * Projection::kDeg) / Projection::kDeg, 1e-6);
  // Turned by 90 degrees, the pixel's +y axis points west, to smaller right ascension.
  worldpos_(100, 500, 187.25, 2.05, 100, 200, -1e-3, 1e-3, 90, "-TAN", ra, dec);
  EXPECT_LT(ra, 187.25 - 0.29);
  EXPECT_NEAR(dec, 2.05, 1e-3);
  // SIN on the equator: a direction cosine m of 0.3 degree north is asin(m) north.
  worldpos_(100, 500, 187.25, 0.0, 100, 200, -1e-3, 1e-3, 0, "-SIN", ra, dec);
  EXPECT_NEAR(ra, 187.25, 1e-6);
  EXPECT_NEAR(dec, std::asin(0.3 * Projection::kDeg) / Projection::kDeg, 1e-7);
}

}  // namespace
