// The bundled-data generator: its files verify, hold the layouts the
// calibration readers expect, plausible curves, and are the same on every run.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace {

const std::string kDemogen = testkit::program_path("testing/demogen/demogen");

// Holds one open FITS file for a test. The status carries over from call to call and CFITSIO skips
// work once it is set, so one assertion after several reads covers them together. The destructor
// closes with a status of its own, and skips a file that did not open.
struct Fits {
  fitsfile* f = nullptr;
  int status = 0;
  explicit Fits(const std::string& name) { fits_open_file(&f, name.c_str(), READONLY, &status); }
  ~Fits() {
    int s = 0;
    if (f) fits_close_file(f, &s);
  }
  // Returns a column as doubles in one of two ways. When a cell holds several elements, it reads n
  // of them from the given row, by default the whole cell; when a cell holds one, it reads down
  // the column from row 1 and row is not used. A missing column shows only in status.
  std::vector<double> column(const char* name, long row = 1, long n = -1) {
    int col = 0, typecode = 0;
    long repeat = 0, width = 0, nrows = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
    fits_get_coltype(f, col, &typecode, &repeat, &width, &status);
    fits_get_num_rows(f, &nrows, &status);
    if (n < 0) n = repeat > 1 ? repeat : nrows;
    std::vector<double> v(static_cast<std::size_t>(n));
    if (repeat > 1)
      fits_read_col(f, TDOUBLE, col, row, 1, n, nullptr, v.data(), nullptr, &status);
    else
      fits_read_col(f, TDOUBLE, col, 1, 1, n, nullptr, v.data(), nullptr, &status);
    return v;
  }
};

// Linear interpolation in the first segment whose upper end reaches at; x must ascend strictly.
// For x = {1, 2}, y = {10, 20} and at = 1.5 it gives 15. Beyond the last x it returns the last y,
// while below the first it extends the first segment.
double interpolate(const std::vector<double>& x, const std::vector<double>& y, double at) {
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i] >= at) return y[i - 1] + (y[i] - y[i - 1]) * (at - x[i - 1]) / (x[i] - x[i - 1]);
  return y.back();
}

// Runs the generator once and lets the tests share its output, which they only read. The results
// live behind static pointers because the suite's set-up and tear-down are static; each test
// checks the run's exit status first, so a failed run is not followed by misleading errors about
// its files.
class DemogenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    run_ = new testkit::RunResult(
        testkit::run({kDemogen, "--calib", "--events", "--spectrum", "--rows", "5000", dir_->path()}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static testkit::TempDir* dir_;
  static testkit::RunResult* run_;
};
testkit::TempDir* DemogenTest::dir_ = nullptr;
testkit::RunResult* DemogenTest::run_ = nullptr;

TEST_F(DemogenTest, WritesFilesThatVerify) {
  ASSERT_EQ(run_->status, 0) << run_->err;
  for (const char* name : {"acis_qe.fits", "hrma_axeffa.fits", "hrma_vignet.fits", "events.fits",
                           "expmap.fits", "pointsrc.pha"})
    EXPECT_TRUE(testkit::FitsVerifies(dir_->file(name))) << name;
}

TEST_F(DemogenTest, QeFileHasOneExtensionPerCcdWithPlausibleCurves) {
  ASSERT_EQ(run_->status, 0);
  std::vector<double> qe05(10), qe8(10);
  for (int ccd = 0; ccd < 10; ++ccd) {
    // In CFITSIO's extended file names this selects the extension by name and EXTVER. EXTVER
    // counts from 1 and CCDs from 0, so CCD 7 is version 8.
    Fits f(dir_->file("acis_qe.fits") + "[AXAF_QE," + std::to_string(ccd + 1) + "]");
    int id = -1;
    fits_read_key(f.f, TINT, "CCD_ID", &id, nullptr, &f.status);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(id, ccd);
    const auto e = f.column("ENERGY"), q = f.column("QE");
    ASSERT_EQ(f.status, 0);
    // Strictly rising energies also keep interpolate from dividing by zero.
    for (std::size_t i = 1; i < e.size(); ++i) ASSERT_LT(e[i - 1], e[i]) << "ccd " << ccd;
    for (double v : q) ASSERT_TRUE(v >= 0 && v <= 1);
    qe05[ccd] = interpolate(e, q, 0.5);
    qe8[ccd] = interpolate(e, q, 8.0);
    // The silicon K edge: QE drops just above 1.839 keV.
    EXPECT_GT(interpolate(e, q, 1.83), interpolate(e, q, 1.85));
  }
  // Chips 5 and 7 are the pair is_back_illuminated names; the front-illuminated ones are sampled.
  for (int bi : {5, 7})
    for (int fi : {0, 3, 6, 8}) {
      EXPECT_GT(qe05[bi], qe05[fi]) << "BI chips are better at low energies";
      EXPECT_LT(qe8[bi], qe8[fi]) << "FI chips are deeper";
    }
}

TEST_F(DemogenTest, MirrorAreaPeaksNearOnePointFiveKev) {
  ASSERT_EQ(run_->status, 0);
  Fits f(dir_->file("hrma_axeffa.fits") + "[AXAF_AXEFFA]");
  const auto lo = f.column("ENERG_LO"), hi = f.column("ENERG_HI"), a = f.column("EFFAREA");
  ASSERT_EQ(f.status, 0);
  std::size_t imax = 0;
  // The strict comparison keeps the first bin if several share the maximum.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] > a[imax]) imax = i;
  EXPECT_NEAR(0.5 * (lo[imax] + hi[imax]), 1.5, 0.1);
  EXPECT_NEAR(a[imax], 700, 20);
  EXPECT_LT(a.back(), 0.1 * a[imax]);
}

TEST_F(DemogenTest, VignettingFallsWithAngleAndEnergy) {
  ASSERT_EQ(run_->status, 0);
  Fits f(dir_->file("hrma_vignet.fits") + "[AXAF_VIGNET,2]");
  char shell[FLEN_VALUE] = "";
  fits_read_key(f.f, TSTRING, "SHELL", shell, nullptr, &f.status);
  EXPECT_STREQ(shell, "1111");
  const auto v = f.column("VIGNET");
  ASSERT_EQ(f.status, 0);
  const int ne = 120, nth = 31;
  // The cell is one flat array with energy running fastest, then theta, then phi: at(14, 10, 0) is
  // element 14 + 120 * 10 = 1214.
  auto at = [&](int ie, int it, int ip) { return v[static_cast<std::size_t>(ie + ne * (it + nth * ip))]; };
  // Theta index 0 is the axis itself, where the relative value must be exactly 1.
  EXPECT_DOUBLE_EQ(at(14, 0, 0), 1.0);
  EXPECT_LT(at(14, 10, 0), at(14, 5, 0));
  EXPECT_LT(at(59, 10, 0), at(14, 10, 0));
  EXPECT_GT(at(119, 30, 6), 0.001);
}

TEST_F(DemogenTest, EventListHasTheColumnsKeywordsAndAFlare) {
  ASSERT_EQ(run_->status, 0);
  Fits f(dir_->file("events.fits") + "[EVENTS]");
  for (const char* key : {"SIM_X", "SIM_Y", "SIM_Z", "ROLL_NOM", "RA_NOM", "DEC_NOM", "MJDREF",
                          "TCRVL9", "TCRPX9", "TCDLT9", "TCRVL10"}) {
    double v = 0;
    fits_read_key(f.f, TDOUBLE, key, &v, nullptr, &f.status);
    EXPECT_EQ(f.status, 0) << key;
    // Cleared so that one absent keyword does not make the reads after it fail as well.
    f.status = 0;
  }
  char acsys3[FLEN_VALUE] = "";
  fits_read_key(f.f, TSTRING, "ACSYS3", acsys3, nullptr, &f.status);
  EXPECT_STREQ(acsys3, "DET:ASC-FP-1.1");
  const auto t = f.column("TIME"), ccd = f.column("CCD_ID"), eff = f.column("EFF");
  // The values are dropped: the calls only check that the columns exist, through f.status.
  for (const char* c : {"CHIPX", "CHIPY", "DETX", "DETY", "X", "Y", "ENERGY", "PI", "EFFINV"})
    f.column(c);
  ASSERT_EQ(f.status, 0);
  ASSERT_EQ(t.size(), 5000u);
  // Equal neighbouring times are allowed; only a step backwards fails.
  for (std::size_t i = 1; i < t.size(); ++i) ASSERT_LE(t[i - 1], t[i]);
  for (double c : ccd) ASSERT_TRUE(c == 2 || c == 3 || c == 5 || c == 6 || c == 7 || c == 8);
  for (double e : eff) ASSERT_EQ(e, 0);
  // The flare: the 1 ks around TSTART + 21000 s holds far more than a quiet one.
  long quiet = 0, flare = 0;
  for (double x : t) {
    if (x >= 3e8 + 5000 && x < 3e8 + 6000) ++quiet;
    if (x >= 3e8 + 20500 && x < 3e8 + 21500) ++flare;
  }
  EXPECT_GT(flare, 2 * quiet);
  Fits g(dir_->file("events.fits") + "[GTI]");
  const auto start = g.column("START"), stop = g.column("STOP");
  ASSERT_EQ(g.status, 0);
  ASSERT_EQ(start.size(), 2u);
  // Each event must lie strictly inside one of the two good intervals, so none may fall in the gap
  // between them.
  for (double x : t) EXPECT_TRUE((x > start[0] && x < stop[0]) || (x > start[1] && x < stop[1]));
}

TEST_F(DemogenTest, SpectrumFileHasAWeightMapAndAnOgipSpectrum) {
  ASSERT_EQ(run_->status, 0);
  // Without an extension in the name the file opens at its primary array, which is where the
  // weight map is expected.
  Fits f(dir_->file("pointsrc.pha"));
  char ctype1[FLEN_VALUE] = "", ctype2[FLEN_VALUE] = "";
  int naxis = 0;
  fits_get_img_dim(f.f, &naxis, &f.status);
  fits_read_key(f.f, TSTRING, "CTYPE1", ctype1, nullptr, &f.status);
  fits_read_key(f.f, TSTRING, "CTYPE2", ctype2, nullptr, &f.status);
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(naxis, 2);
  EXPECT_STREQ(ctype1, "DETX-LIN");
  EXPECT_STREQ(ctype2, "DETY-LIN");
  Fits s(dir_->file("pointsrc.pha") + "[SPECTRUM]");
  const auto counts = s.column("COUNTS");
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(counts.size(), 1024u);
  double total = 0;
  for (double c : counts) total += c;
  EXPECT_GT(total, 500);
}

// Two separate runs must agree value for value, with no tolerance, so a change in the order of
// random draws within one run or between machines is not what this compares: it catches state that
// differs from run to run.
TEST(Demogen, IsDeterministic) {
  testkit::TempDir a, b;
  ASSERT_EQ(testkit::run({kDemogen, "--events", "--rows", "3000", a.path()}).status, 0);
  ASSERT_EQ(testkit::run({kDemogen, "--events", "--rows", "3000", b.path()}).status, 0);
  for (const char* col : {"TIME", "CHIPX", "DETX", "X", "ENERGY", "PI"}) {
    Fits fa(a.file("events.fits") + "[EVENTS]"), fb(b.file("events.fits") + "[EVENTS]");
    EXPECT_EQ(fa.column(col), fb.column(col)) << col;
  }
}

TEST(Demogen, RejectsBadArguments) {
  testkit::TempDir d;
  EXPECT_NE(testkit::run({kDemogen}).status, 0);
  // The count starts with valid digits, so a parser that stops at the first bad character would
  // let it through.
  EXPECT_NE(testkit::run({kDemogen, "--rows", "12x", d.path()}).status, 0);
  EXPECT_NE(testkit::run({kDemogen, "--frobnicate", d.path()}).status, 0);
}

}  // namespace
