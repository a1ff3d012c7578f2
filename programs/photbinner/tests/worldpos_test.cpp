#include "programs/photbinner/worldpos.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
