/*
 * Checks the chip-to-focal-plane conversions against a published position, hand-derived shifts, an
 * artificial flat layout and the observatory's own FITS tables. The library keeps its telescope,
 * detector, system, pointing and geometry table between calls, so most tests begin with start(),
 * which clears that state and runs the setup calls in order. to_det() then converts a chip
 * position under whatever pointing is current, and the tests compare the result or feed it back
 * through pix_fpc_to_chip. The last two tests compare the built-in table with real files and are
 * skipped when those are absent.
 */
#include "platform/pixlib/pixlib.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testing/reset/reset_state.h"
#include "testing/testkit.h"

using namespace pixlib;

namespace {

// The ASSERT macros need a function returning void, and a failure in one leaves only this
// function: the calling test carries on. The reset comes first, so a pointing or table from an
// earlier test cannot leak in.
void start(const char* aimpoint = "ai1") {
  testkit::reset_all_state();
  ASSERT_EQ(pix_init_pixlib("chandra", "geom"), 0);
  ASSERT_EQ(pix_set_detector("ACIS"), 0);
  ASSERT_EQ(pix_set_fpsys("fp-1.1"), 0);
  ASSERT_EQ(pix_set_aimpoint(aimpoint), 0);
}

// A focal-plane position in DET pixels: x is DETX, y is DETY.
struct Det {
  double x, y;
};
// Converts under the pointing set last. EXPECT is used since ASSERT cannot appear in a function
// that returns a value; f starts at zero so that it is defined even if the call fails.
Det to_det(short chip, double cx, double cy) {
  const double c[2] = {cx, cy};
  double f[2] = {0, 0};
  EXPECT_EQ(pix_chip_to_fpc(chip, c, f), 0);
  return {f[0], f[1]};
}

}  // namespace

TEST(Pixlib, PublishedCheckValueForI3AtTheI1AimPoint) {
  start("ai1");
  const Det d = to_det(3, 512, 512);
  EXPECT_NEAR(d.x, 4576.94, 0.5);
  EXPECT_NEAR(d.y, 4730.43, 0.5);
}

// The same frame with the SIM moved along Y by +-0.96 mm. A SIM translation
// moves every chip point by the same amount in the focal plane, along Y as
// along Z, so I3's centre moves from the focal-plane Y of the check value,
// tan((4576.94 - 4096.5) x 0.492") x 10070 mm, to that plus 0.96 mm:
// DETX = 4096.5 + atan(tan(480.44 x 0.492") + 0.96 / 10070) / 0.492"
// = 4616.91 (4536.97 for -0.96 mm); DETY stays.
TEST(Pixlib, SimYMovesTheCheckValueAlongDetx) {
  start("ai1");
  // X and Z stay at values that keep DETY at 4730.43, so only Y can move the point.
  ASSERT_EQ(pix_set_aimpoint_by_value(-0.7823482, 0.96, -237.49970907), 0);
  const Det plus = to_det(3, 512, 512);
  EXPECT_NEAR(plus.x, 4616.91, 0.5);
  EXPECT_NEAR(plus.y, 4730.43, 0.5);
  // A new pointing replaces the last one and does not add to it: DETX goes to 39.97 below the
  // check value of 4576.94. Were the two shifts summed, they would cancel and DETX would be back
  // at 4576.94.
  ASSERT_EQ(pix_set_aimpoint_by_value(-0.7823482, -0.96, -237.49970907), 0);
  const Det minus = to_det(3, 512, 512);
  EXPECT_NEAR(minus.x, 4536.97, 0.5);
  EXPECT_NEAR(minus.y, 4730.43, 0.5);
}

TEST(Pixlib, RoundTripsOnEveryChip) {
  for (const char* aim : {"ai1", "ai2", "as1"}) {
    start(aim);
    for (short chip = 0; chip < 10; ++chip) {
      // 0.5 and 1024.5 are the outer edges of the chip, not pixel centres. A point exactly on an
      // edge must still be found on its own chip, even after rounding in the forward conversion.
      for (double cx : {0.5, 1.0, 200.25, 512.0, 900.7, 1024.0, 1024.5}) {
        for (double cy : {0.5, 3.0, 333.3, 512.0, 1023.9, 1024.5}) {
          const Det d = to_det(chip, cx, cy);
          const double f[2] = {d.x, d.y};
          short got = -1;
          double c[2] = {0, 0};
          ASSERT_EQ(pix_fpc_to_chip(f, &got, c), 0) << aim << " chip " << chip << " " << cx << "," << cy;
          EXPECT_EQ(got, chip);
          EXPECT_NEAR(c[0], cx, 1e-6);
          EXPECT_NEAR(c[1], cy, 1e-6);
        }
      }
    }
  }
}

TEST(Pixlib, GapBetweenI0AndI1IsOnNoChip) {
  start("ai1");
  const Det edge0 = to_det(0, 512, 1024.5);
  const Det edge1 = to_det(1, 512, 1024.5);
  // The two edges face each other across the gap, some pixels apart.
  EXPECT_GT(std::fabs(edge1.x - edge0.x), 5.0);
  // The edges are more than 5 DET pixels apart in x, so the midpoint is over 2.5 pixels clear of
  // both.
  const double mid[2] = {(edge0.x + edge1.x) / 2, (edge0.y + edge1.y) / 2};
  // 77 and -5 are marker values: a failed lookup must leave the caller's outputs as they were.
  short chip = 77;
  double c[2] = {-5, -5};
  EXPECT_NE(pix_fpc_to_chip(mid, &chip, c), 0);
  EXPECT_EQ(chip, 77);
  EXPECT_EQ(c[0], -5);
}

TEST(Pixlib, OffTheArrayAndAbsurdPositionsFail) {
  start("ai1");
  // The list runs from points just off the array to huge values. NaN needs its own case because
  // every ordered comparison with it is false, so a check written as "reject if below or above"
  // would let it through.
  const double cases[][2] = {{100, 100}, {8000, 8000}, {-1e9, 4096}, {4096, 1e12}, {NAN, 4096}};
  for (const auto& f : cases) {
    short chip = -1;
    double c[2];
    EXPECT_NE(pix_fpc_to_chip(f, &chip, c), 0) << f[0] << "," << f[1];
  }
}

TEST(Pixlib, ChipToFpcExtrapolatesAndRejectsBadChipIds) {
  start("as1");
  const Det in = to_det(7, 1, 512);
  // Chip x goes from 1 to -99, and the result has to keep moving by about as many DET pixels
  // instead of being clamped at the edge.
  const Det out = to_det(7, -99, 512);  // 100 pixels off the chip's edge
  EXPECT_GT(std::hypot(out.x - in.x, out.y - in.y), 90.0);
  const double c[2] = {512, 512};
  double f[2] = {123, 456};
  // The values just outside 0..9 on either side, and the largest 16-bit short. f keeps its 123
  // through all three failures.
  for (short bad : {-1, 10, 32767}) EXPECT_NE(pix_chip_to_fpc(bad, c, f), 0);
  EXPECT_EQ(f[0], 123);
}

TEST(Pixlib, NamesAndOrderOfCalls) {
  const double c[2] = {512, 512};
  double f[2];
  short chip;
  EXPECT_NE(pix_set_detector("ACIS"), 0);  // before initialisation
  EXPECT_NE(pix_set_fpsys("fp-1.1"), 0);
  EXPECT_NE(pix_set_aimpoint("ai1"), 0);
  EXPECT_NE(pix_set_aimpoint_by_value(0, 0, -190), 0);
  EXPECT_NE(pix_chip_to_fpc(3, c, f), 0);
  EXPECT_NE(pix_fpc_to_chip(c, &chip, f), 0);

  // The telescope and the detector are named exactly; only the system and
  // the aim points are taken without regard to case.
  for (const char* bad : {"hubble", "CHANDRA", "Chandra", "", "chandra "}) {
    EXPECT_NE(pix_init_pixlib(bad, "geom"), 0) << bad;
    // A refused telescope name must leave the library uninitialised, so the detector call still
    // fails.
    EXPECT_NE(pix_set_detector("ACIS"), 0) << bad;
  }
  ASSERT_EQ(pix_init_pixlib("chandra", "geom"), 0);
  for (const char* bad : {"HRC", "acis", "Acis", "", "ACIS "})
    EXPECT_NE(pix_set_detector(bad), 0) << bad;
  EXPECT_EQ(pix_set_detector("ACIS"), 0);
  for (const char* ok : {"fp-1.1", "FP-1.1", "DET:ASC-FP-1.1", "det:asc-fp-1.1"})
    EXPECT_EQ(pix_set_fpsys(ok), 0) << ok;
  // The longer form needs its "DET:" prefix, and text after a valid name is refused.
  for (const char* bad : {"fp-1.2", "asc-fp-1.1", "", "DET:ASC-FP-1.1 x"})
    EXPECT_NE(pix_set_fpsys(bad), 0) << bad;
  EXPECT_NE(pix_chip_to_fpc(3, c, f), 0);  // no pointing yet
  for (const char* ok : {"ai1", "AI2", "as1", "ACIS-I", "acis-s"})
    EXPECT_EQ(pix_set_aimpoint(ok), 0) << ok;
  // A string of coordinates is not parsed as a pointing. The conversion after this loop still
  // works, so a refused name does not discard the pointing already set.
  for (const char* bad : {"ai3", "acis", "", "-0.78,0,-190.14"})
    EXPECT_NE(pix_set_aimpoint(bad), 0) << bad;
  EXPECT_EQ(pix_chip_to_fpc(3, c, f), 0);
}

TEST(Pixlib, NamedArrayAimPointsAndByValueAgree) {
  start("acis-s");
  const Det by_name = to_det(7, 100, 900);
  // Overrides the named pointing without a restart. The numbers must equal the table entry behind
  // "acis-s", since the results are compared to within a few units in the last place.
  ASSERT_EQ(pix_set_aimpoint_by_value(-0.68426747, 0, -190.1325231), 0);
  const Det by_value = to_det(7, 100, 900);
  EXPECT_DOUBLE_EQ(by_name.x, by_value.x);
  EXPECT_DOUBLE_EQ(by_name.y, by_value.y);
  start("acis-i");
  const Det i = to_det(3, 100, 900);
  start("ai2");
  const Det i2 = to_det(3, 100, 900);
  EXPECT_DOUBLE_EQ(i.x, i2.x);
}

TEST(Pixlib, SimMovesTheImageAlongDety) {
  start("ai1");
  const Det a = to_det(3, 512, 512);
  start("ai2");
  const Det b = to_det(3, 512, 512);
  // ai2 is 3.907 mm further along SIM_Z: about 163 DET pixels lower in DETY.
  EXPECT_NEAR(a.x, b.x, 1e-9);
  // The shift as an angle over the pixel as an angle, both in radians: 3.907 / 10070 = 3.880e-4,
  // and 0.492" = 2.385e-6, which gives about 162.7 pixels. The tolerance covers the small-angle
  // approximation.
  EXPECT_NEAR(a.y - b.y, 3.90724598 / 10070.0 / (0.492 / 3600 * M_PI / 180), 0.05);
}

TEST(Pixlib, SimpleLayoutFromATable) {
  // One square chip of 1024 mm with 1 mm pixels seen from far away: DET is
  // then almost a shifted copy of the chip.
  Geometry g{};
  // Every chip is first parked as a 1 mm square 5 m away in Y and Z, so that only chip 2, set
  // next, can contain the points tested.
  for (auto& c : g.chips) c = {{0, 5000, 5000}, {0, 5001, 5000}, {0, 5001, 5001}, {0, 5000, 5001}};
  g.chips[2] = {{0, 0, 0}, {0, 1024, 0}, {0, 1024, 1024}, {0, 0, 1024}};
  g.origin = {0, 0, 0};
  g.focal_length_mm = 1e9;
  // 1 mm at 1e9 mm is 1e-9 radian, converted here to arcseconds, so one DET pixel equals one
  // millimetre.
  g.det_pixel_arcsec = 1e-9 / M_PI * 180 * 3600;  // 1 mm at the focal length
  g.det_centre = 100;
  g.aimpoints = {{"flat", {0, 0, 0}}};
  // Installing a table drops the setup state, so the whole sequence of calls has to follow it.
  set_geometry(g);
  ASSERT_EQ(pix_init_pixlib("chandra", "geom"), 0);
  ASSERT_EQ(pix_set_detector("ACIS"), 0);
  ASSERT_EQ(pix_set_fpsys("fp-1.1"), 0);
  ASSERT_EQ(pix_set_aimpoint("FLAT"), 0);
  // Chip coordinates start at 0.5, so (10.5, 20.5) lies at Y = 10 mm, Z = 20 mm: DETX = 100 + 10
  // and DETY = 100 - 20.
  const Det d = to_det(2, 10.5, 20.5);
  EXPECT_NEAR(d.x, 110, 1e-6);
  EXPECT_NEAR(d.y, 80, 1e-6);  // DETY runs against +Z
  const double f[2] = {110, 80};
  short chip = -1;
  double c[2];
  ASSERT_EQ(pix_fpc_to_chip(f, &chip, c), 0);
  EXPECT_EQ(chip, 2);
  EXPECT_NEAR(c[0], 10.5, 1e-6);
  EXPECT_NEAR(c[1], 20.5, 1e-6);
  EXPECT_NE(pix_set_aimpoint("ai1"), 0);  // not in this table
  testkit::reset_all_state();
  ASSERT_EQ(pix_init_pixlib("chandra", "geom"), 0);
  // Succeeds with neither detector nor system set: an aim point needs only the initialisation.
  EXPECT_EQ(pix_set_aimpoint("ai1"), 0);  // the observatory table again
}

namespace {
// Reads a three-element vector cell. CFITSIO calls do nothing once status is non-zero, so one
// check at the end covers both calls as well as an error the caller brought in.
bool read_vec(fitsfile* f, const char* col, long row, double out[3], int& status) {
  int colnum = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(col), &colnum, &status);
  int anynul = 0;
  fits_read_col(f, TDOUBLE, colnum, row, 1, 3, nullptr, out, &anynul, &status);
  return status == 0;
}
}  // namespace

TEST(Pixlib, TableMatchesTheObservatoryGeometryFile) {
  SKIP_WITHOUT_REALDATA("telD1999-07-23geomN0006.fits");
  const std::string path = testkit::realdata_dir() + "/telD1999-07-23geomN0006.fits";
  fitsfile* f = nullptr;
  int status = 0;
  // The suffix is CFITSIO's extended file name syntax: the extension named INSTGEOM with version
  // 1.
  fits_open_file(&f, (path + "[INSTGEOM,1]").c_str(), READONLY, &status);
  ASSERT_EQ(status, 0);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  ASSERT_EQ(nrows, 10);
  const Geometry& g = acis_geometry();
  for (long row = 1; row <= nrows; ++row) {
    int colnum = 0, anynul = 0;
    long id = -1;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("CHIP_ID"), &colnum, &status);
    fits_read_col(f, TLONG, colnum, row, 1, 1, nullptr, &id, &anynul, &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(id, 0);
    ASSERT_LE(id, 9);
    // Rows are matched by their CHIP_ID, not by their order in the file; the range checks above
    // guard this index.
    const ChipCorners& c = g.chips[static_cast<std::size_t>(id)];
    // want and names run in parallel, so the corner order must be the same in both.
    const Vec3* want[4] = {&c.ll, &c.lr, &c.ur, &c.ul};
    const char* names[4] = {"LL", "LR", "UR", "UL"};
    for (int k = 0; k < 4; ++k) {
      double v[3];
      ASSERT_TRUE(read_vec(f, names[k], row, v, status));
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[a], (*want[k])[a], 5e-7) << id << names[k];
    }
  }
  fits_close_file(f, &status);
}

TEST(Pixlib, AimPointsMatchTheObservatoryTable) {
  SKIP_WITHOUT_REALDATA("telD1999-07-23aimptsN0002.fits");
  const std::string path = testkit::realdata_dir() + "/telD1999-07-23aimptsN0002.fits";
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, (path + "[AIMPOINTS]").c_str(), READONLY, &status);
  ASSERT_EQ(status, 0);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  int found = 0;
  for (long row = 1; row <= nrows; ++row) {
    char name[32] = {0};
    // For TSTRING, CFITSIO expects an array of char pointers, so the single buffer is passed
    // through one.
    char* p = name;
    int colnum = 0, anynul = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("AIMPOINT_NAME"), &colnum, &status);
    fits_read_col(f, TSTRING, colnum, row, 1, 1, nullptr, &p, &anynul, &status);
    double v[3];
    ASSERT_TRUE(read_vec(f, "AIMPOINT", row, v, status));
    std::string n(name);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    // Table names are lower case, so the file's name is folded before comparing. The unsigned char
    // cast matters because tolower is undefined for negative values.
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const AimPoint& a : acis_geometry().aimpoints) {
      if (a.name != n) continue;
      ++found;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], a.sim[k], 1e-7) << n;
    }
  }
  // Rows with no counterpart in the table are passed over, so this count is what stops the test
  // from succeeding without having compared anything.
  EXPECT_EQ(found, 3);  // ai1, ai2, as1
  fits_close_file(f, &status);
}
