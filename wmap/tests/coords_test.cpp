/*
 * Checks the path from a weight-map header to chip pixels against fixed numbers. The WCS tests
 * write a small FITS file into a temporary directory, read it through read_wcs and compare the
 * record or the message. The pixel test needs no file. The chip tests call gap_layout first,
 * because det_coords_to_chip_ works on the geometry installed in pixlib, which is shared state.
 * Calls whose messages or exit status matter run inside run_with, which returns both for
 * comparison.
 */
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/read_pixlib_pars.h"
#include "platform/pixlib/pixlib.h"
#include "testing/fixtures_geometry.h"
#include "util/format.h"
#include "wmap/det_coords_to_chip.h"
#include "testing/run_capture.h"

using namespace wmap;
using testkit::run_with;

namespace {

// Reads the WCS of a weight-map file's primary HDU under the command line.
testkit::Outcome read_wcs(const std::string& path, WcsRecord& w,
                           const std::vector<std::string>& words = {},
                           const std::string& shown_name = "") {
  return run_with(words, [&] {
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    // A fatal assertion returns without a value, so it has to sit in a function returning void,
    // here the lambda; read_wcs itself returns an Outcome.
    ASSERT_EQ(status, 0);
    // Closes the file however the lambda's scope is left.
    struct Closer {
      fitsfile* f;
      ~Closer() {
        int s = 0;
        fits_close_file(f, &s);
      }
    } closer{f};
    // shown_name changes only the name used in messages, so a test can check that name without a
    // file called so.
    read_det_lin_wcs_(f, shown_name.empty() ? path : shown_name, w);
  });
}

std::vector<testkit::Key> without(std::vector<testkit::Key> keys, const std::string& name) {
  std::erase_if(keys, [&](const testkit::Key& k) { return k.name == name; });
  return keys;
}

}  // namespace

TEST(ReadDetLinWcs, LinearSetWithoutRotation) {
  testkit::TempDir dir;
  const std::string path = dir.file("wmap.fits");
  testkit::WmapWcs wcs{3000.5f, 3500.25f, 10.5f, 20.5f, 8, -8, {}};
  testkit::write_wmap(path, 32, 40, testkit::wmap_linear_keys(wcs));
  WcsRecord w;
  // A value the header does not hold: the read has to write 0 for a missing rotation, not leave
  // the field as it was.
  w.crota2 = 77;
  const auto r = read_wcs(path, w);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(w.crval1, 3000.5f);
  EXPECT_EQ(w.crval2, 3500.25f);
  EXPECT_EQ(w.crpix1, 10.5f);
  EXPECT_EQ(w.crpix2, 20.5f);
  EXPECT_EQ(w.cdelt1, 8.0f);
  EXPECT_EQ(w.cdelt2, -8.0f);
  EXPECT_EQ(w.crota2, 0.0f);
  EXPECT_EQ(w.ctype1, "DETX-LIN");
  EXPECT_EQ(w.ctype2, "DETY-LIN");
  float x = 0, y = 0;
  pix2det_(w.crpix1, w.crpix2, x, y, w);
  EXPECT_EQ(x, w.crval1);
  EXPECT_EQ(y, w.crval2);
  // Two pixels of 8 from 3000.5 give 3016.5, and one of -8 from 3500.25 gives 3492.25. These
  // numbers are exact in binary, which allows tests for equality.
  pix2det_(w.crpix1 + 2, w.crpix2 + 1, x, y, w);
  EXPECT_EQ(x, 3016.5f);
  EXPECT_EQ(y, 3492.25f);
}

TEST(ReadDetLinWcs, PhysicalSetAndItsAxisNames) {
  testkit::TempDir dir;
  testkit::WmapWcs wcs{4000, 4100, 2, 3, 4, 5, 30.0};
  // Axis names pass in all capitals or all small letters, while mixed case such as Detx is refused
  // even with wmap_in_chip=yes. The CHIPX/CHIPY pairs are read with that parameter set; without
  // it, the first axis that is not a DET axis is the one the error names.
  const struct {
    const char* p1;
    const char* p2;
    bool in_chip;
    int status;
    const char* err;
  } cases[] = {
      {"DETX", "DETY", false, 0, ""},
      {"detx", "dety", false, 0, ""},
      {"CHIPX", "CHIPY", true, 0, ""},
      {"chipx", "chipy", true, 0, ""},
      {"CHIPX", "DETY", false, 1, "\nERROR: ctype1!=detx-lin && ctype1p!=detx\n"},
      {"DETX", "CHIPY", false, 1, "\nERROR: ctype2!=dety-lin && ctype2p!=dety\n"},
      {"Detx", "DETY", true, 1, "\nERROR: ctype1!=detx-lin && ctype1p!=detx\n"},
      {"DETX", "Dety", false, 1, "\nERROR: ctype2!=dety-lin && ctype2p!=dety\n"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file(std::to_string(++serial) + "_m.fits");
    testkit::write_wmap(path, 4, 4, testkit::wmap_physical_keys(wcs, c.p1, c.p2));
    WcsRecord w;
    const auto r = read_wcs(path, w, c.in_chip ? std::vector<std::string>{"wmap_in_chip=yes"}
                                               : std::vector<std::string>{});
    EXPECT_EQ(r.status, c.status) << c.p1 << " " << c.p2;
    EXPECT_EQ(r.err, c.err);
    // A stopped read promises nothing about the record, so the values are compared only after
    // success.
    if (c.status != 0) continue;
    EXPECT_EQ(w.crval1, 4000);
    EXPECT_EQ(w.crval2, 4100);
    EXPECT_EQ(w.crpix1, 2);
    EXPECT_EQ(w.crpix2, 3);
    EXPECT_EQ(w.cdelt1, 4);
    EXPECT_EQ(w.cdelt2, 5);
    EXPECT_EQ(w.crota2, 30);
    // The record carries the linear names although the header said DETX or CHIPX, so later code
    // sees one form.
    EXPECT_EQ(w.ctype1, "DETX-LIN");
    EXPECT_EQ(w.ctype2, "DETY-LIN");
  }
}

// The two sets must not be mixed. CTYPE1 is linear here, but DETY-TAN on the second axis sends
// both axes to the physical set, so crval1 is 10 and not 1.
TEST(ReadDetLinWcs, AMapThatIsLinearOnOneAxisOnlyIsReadFromThePhysicalSet) {
  testkit::TempDir dir;
  const std::string path = dir.file("m.fits");
  testkit::WmapWcs lin{1, 2, 3, 4, 5, 6, {}};
  testkit::WmapWcs phys{10, 20, 30, 40, 50, 60, {}};
  std::vector<testkit::Key> keys = testkit::wmap_linear_keys(lin);
  for (auto& k : keys)
    if (k.name == "CTYPE2") k.value = std::string("DETY-TAN");
  for (const auto& k : testkit::wmap_physical_keys(phys)) keys.push_back(k);
  testkit::write_wmap(path, 4, 4, keys);
  WcsRecord w;
  ASSERT_EQ(read_wcs(path, w).status, 0);
  EXPECT_EQ(w.crval1, 10);
  EXPECT_EQ(w.cdelt2, 60);
  EXPECT_EQ(w.ctype2, "DETY-LIN");
}

// A missing CRPIX1P is reported as CRPIX1, without the P, whereas the physical axis types keep
// theirs: CTYPE1P is reported as CTYPE1P.
TEST(ReadDetLinWcs, MissingKeywordsNameTheUnprimedKeyword) {
  testkit::TempDir dir;
  testkit::WmapWcs wcs{4000, 4100, 2, 3, 4, 5, {}};
  const struct {
    bool physical;
    const char* drop;
    const char* text;
  } cases[] = {
      {false, "CRPIX1", "CRPIX1, "}, {false, "CRVAL2", "CRVAL2, "}, {false, "CDELT1", "CDELT1, "},
      {true, "CRPIX1P", "CRPIX1, "}, {true, "CDELT2P", "CDELT2, "}, {true, "CTYPE1P", "CTYPE1P, "},
      {true, "CTYPE2P", "CTYPE2P, "},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file(std::to_string(++serial) + "_k.fits");
    auto keys = c.physical ? testkit::wmap_physical_keys(wcs) : testkit::wmap_linear_keys(wcs);
    testkit::write_wmap(path, 4, 4, without(keys, c.drop));
    WcsRecord w;
    const auto r = read_wcs(path, w);
    EXPECT_EQ(r.status, 1) << c.drop;
    // rfind from position 0 finds only a match at the very start, so this tests the prefix and
    // leaves cfitsio's own error text open.
    EXPECT_EQ(r.err.rfind(std::string(c.text) + path + ": ", 0), 0u) << r.err;
  }
  // The name in the messages is cut to 80 characters.
  const std::string path = dir.file("short.fits");
  // With no WCS keywords at all the reader falls through to the physical set, and CTYPE1P is the
  // first one missed.
  testkit::write_wmap(path, 4, 4, {});
  const std::string shown(120, 'n');
  WcsRecord w;
  const auto r = read_wcs(path, w, {}, shown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("CTYPE1P, " + shown.substr(0, 80) + ": ", 0), 0u) << r.err;
}

// At 90 degrees one pixel along the first axis, scaled by 2, goes wholly into DETY: 4100 + 2. One
// pixel along the second, scaled by 3, goes into DETX with a minus sign: 4000 - 3. The last case
// turns 2 unscaled pixels by 30 degrees.
TEST(Pix2Det, RotationTurnsTheFirstAxisOntoDety) {
  float x = 0, y = 0;
  pix2det_(11, 20, x, y, 4000, 4100, 10, 20, 2, 3, 90);
  EXPECT_NEAR(x, 4000, 1e-3);
  EXPECT_NEAR(y, 4102, 1e-3);
  pix2det_(10, 21, x, y, 4000, 4100, 10, 20, 2, 3, 90);
  EXPECT_NEAR(x, 3997, 1e-3);
  EXPECT_NEAR(y, 4100, 1e-3);
  pix2det_(12, 20, x, y, 0, 0, 10, 20, 1, 1, 30);
  EXPECT_FLOAT_EQ(x, 2 * std::cos(30 * 3.1415927f / 180));
  EXPECT_FLOAT_EQ(y, 2 * std::sin(30 * 3.1415927f / 180));
}

namespace {

// Two 1024-pixel chips side by side with a 10-pixel gap: chip 0 covers DETX
// 0..1024 and chip 1 DETX 1034..2058, both DETY 0..1024 (1 mm = 1 DET pixel).
void gap_layout() {
  pixlib::Geometry g{};
  // Every chip starts as a small square a million millimetres away, so that only the two placed
  // below can be hit.
  for (auto& c : g.chips) c = {{0, 1e6, -1e6}, {0, 1e6 + 1, -1e6}, {0, 1e6 + 1, -1e6 - 1}, {0, 1e6, -1e6 - 1}};
  // The third coordinate runs from 0 to -1024 while DETY runs from 0 to 1024, so DETY is its
  // negative in this layout.
  g.chips[0] = {{0, 0, 0}, {0, 1024, 0}, {0, 1024, -1024}, {0, 0, -1024}};
  g.chips[1] = {{0, 1034, 0}, {0, 2058, 0}, {0, 2058, -1024}, {0, 1034, -1024}};
  g.origin = {0, 0, 0};
  g.focal_length_mm = 1e9;
  // One millimetre seen from 1e9 mm spans 1e-9 radian, here turned into arc seconds, so one DET
  // pixel is one millimetre. The great distance also keeps the projection practically flat.
  g.det_pixel_arcsec = 1e-9 / M_PI * 180 * 3600;
  g.det_centre = 0;
  g.aimpoints = {{"flat", {0, 0, 0}}};
  pixlib::set_geometry(g);
  // Comes after set_geometry because it names the aimpoint "flat" that the geometry above defines.
  const auto r = run_with({}, [] { geometry::ini_pixlib_("flat", "fp-1.1"); });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

TEST(DetCoordsToChip, OnAChipNoRetry) {
  gap_layout();
  float cx = 0, cy = 0;
  int ccd = -9;
  const auto r = run_with({}, [&] { det_coords_to_chip_(100, 200, 8, cx, cy, ccd); });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ccd, 0);
  // Chip pixel centres lie on whole numbers and the chip's edge at 0.5, so DETX 100 on a chip
  // starting at 0 gives 100.5.
  EXPECT_NEAR(cx, 100.5, 1e-3);
  EXPECT_NEAR(cy, 200.5, 1e-3);
}

TEST(DetCoordsToChip, RetriesInTheirOrder) {
  gap_layout();
  // (1030, 500) lies 6 pixels right of chip 0 and 4 pixels left of chip 1.
  const struct {
    float s;
    int attempt;  // the first attempt that lands
    int ccd;
    float chipx;
  } cases[] = {
      {20, 1, 1, 1.5f},          // +0.25 s = +5
      {12, 5, 1, 2.5f},          // attempts 1-4 miss; +0.5 s = +6 lands before -0.5 s would
      {5.6f, 13, 0, 1024.0f},    // -1.126 s = -6.3056 (chipx 1024.19, clamped) before +1.126 s
      {4, 15, 1, 1.004f},        // +1.126 s = +4.504
  };
  for (const auto& c : cases) {
    // The table itself: attempt k is the first whose x offset reaches a chip.
    int first = 0;
    for (int k = 0; k < 20 && first == 0; ++k) {
      // Looking at x alone is enough: the largest y move is 1.126 * 20, about 22.5, which keeps
      // 500 well inside both chips. For s = 12, attempt 1 reaches 1033 and misses, and attempt 5
      // reaches 1036, chipx 2.5.
      const float x = 1030 + kRetrySteps[k].fx * c.s;
      if (x <= 1024 || x >= 1034) first = k + 1;
    }
    EXPECT_EQ(first, c.attempt) << c.s;
    float cx = 0, cy = 0;
    int ccd = -9;
    const auto r = run_with({}, [&] { det_coords_to_chip_(1030, 500, c.s, cx, cy, ccd); });
    EXPECT_EQ(r.err, "") << c.s;
    EXPECT_EQ(ccd, c.ccd) << c.s;
    EXPECT_NEAR(cx, c.chipx, 2e-3) << c.s;
    // The four attempts that land have no y offset, so chipy stays that of the original point.
    EXPECT_NEAR(cy, 500.5, 2e-3) << c.s;
  }
}

// The first attempt to land wins, so a changed order would change results even with the same
// offsets.
TEST(DetCoordsToChip, RetryTableIsTheFixedSeries) {
  const float f[20][2] = {{0.25, 0},  {0, 0.25},  {-0.25, 0},    {0, -0.25},   {0.5, 0},
                          {0, 0.5},   {-0.5, 0},  {0, -0.5},     {0.5, 0.5},   {0.5, -0.5},
                          {-0.5, 0.5}, {-0.5, -0.5}, {-1.126f, 0}, {0, 1.126f}, {1.126f, 0},
                          {0, -1.126f}, {-1.126f, 1.126f}, {1.126f, 1.126f}, {1.126f, -1.126f},
                          {-1.126f, -1.126f}};
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(kRetrySteps[k].fx, f[k][0]) << k + 1;
    EXPECT_EQ(kRetrySteps[k].fy, f[k][1]) << k + 1;
  }
}

TEST(DetCoordsToChip, AllRetriesFailGiveCcdMinusOneWithDefinedValues) {
  // 1029 is 5 pixels from either chip, and with s = 1 the longest step along x is 1.126.
  gap_layout();
  for (float s : {1.0f, 0.0f}) {  // scale 0: every attempt is the point itself
    // Starting values that differ from the expected ones prove that all three outputs are written
    // on failure.
    float cx = 123, cy = 456;
    int ccd = 3;
    const auto r = run_with({}, [&] { det_coords_to_chip_(1029, 500.5f, s, cx, cy, ccd); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "  ! could not calculate chip coordinates for detx,dety= 1029 500.5\n");
    EXPECT_EQ(ccd, -1);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);
  }
}

TEST(DetCoordsToChip, ChipEdgeRoundsOutsideAndWarns) {
  gap_layout();
  float cx = 0, cy = 0;
  int ccd = -9;
  // DETX 1024 is chip 0's far edge, chipx 1024.5, whose nearest integer is 1025.
  const auto r = run_with({}, [&] { det_coords_to_chip_(1024, 300, 1, cx, cy, ccd); });
  EXPECT_EQ(ccd, 0);
  EXPECT_EQ(cx, 1024.0f);
  // The message shows the value before the clamp. 1024.50 needs seven characters in a field of six
  // and prints as asterisks, whereas 300.50 just fits.
  EXPECT_EQ(r.err, "WARNING: chip coords outside the bounds for:   1024.00   300.00  => 0 ****** 300.50\n");
}

TEST(CheckChipBounds, WarningsAndClamps) {
  // Rounding decides the warning, and the clamp works on its own: 1024.4 rounds to 1024 and is
  // clamped silently, 1024.6 rounds to 1025 and warns. At the low end 0.6 rounds to 1 and 0.4 to
  // 0.
  const struct {
    float cx, cy;
    bool warns;
    float want_x, want_y;
  } cases[] = {
      {1024.4f, 500, false, 1024, 500}, {1024.6f, 500, true, 1024, 500}, {0.6f, 500, false, 1, 500},
      {500, 0.4f, true, 500, 1},        {500, 1024.6f, true, 500, 1024}, {NAN, 500, true, 1024, 500},
      {1, 1024, false, 1, 1024},        {-3, 2000, true, 1, 1024},
  };
  for (const auto& c : cases) {
    float cx = c.cx, cy = c.cy;
    const auto r = run_with({}, [&] { check_chip_bounds_(4096.5f, -120.25f, 7, cx, cy); });
    EXPECT_EQ(cx, c.want_x) << c.cx << "," << c.cy;
    EXPECT_EQ(cy, c.want_y) << c.cx << "," << c.cy;
    if (!c.warns) {
      EXPECT_EQ(r.err, "") << c.cx << "," << c.cy;
      continue;
    }
    // The detector coordinates get a field wide enough for them.
    EXPECT_EQ(r.err, "WARNING: chip coords outside the bounds for:   4096.50  -120.25  => 7 " +
                         util::fmt_f(c.cx, 6, 2) + " " + util::fmt_f(c.cy, 6, 2) + "\n");
  }
  float cx = 1500, cy = 2;
  const auto r = run_with({}, [&] { check_chip_bounds_(-123456.78f, 9, 2, cx, cy); });
  EXPECT_EQ(r.err, "WARNING: chip coords outside the bounds for:  -123456.78     9.00  => 2 ******   2.00\n");
}
