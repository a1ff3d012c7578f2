// Off-axis angles, the absorption cross-section, the mirror's on-axis area
// and its vignetting.
#include <array>
#include <cmath>

#include "calib/sigism.h"
#include "qe_test_support.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib_qe.h"

namespace {

using qetest::capture;
using qetest::start;

// ---- off-axis angles ----

struct PolCase {
  // Detector position in pixels, then the expected off-axis angle in arcminutes and azimuth in
  // degrees.
  float detx, dety, theta, phi;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const PolCase& c, std::ostream* os) { *os << c.detx << "," << c.dety; }

class Detpix2polCases : public ::testing::TestWithParam<PolCase> {};

TEST_P(Detpix2polCases, AnglesAboutTheDefaultAxis) {
  start({});
  const PolCase c = GetParam();
  // Both start at -1, which no expected value matches, so a call that left an output unset would
  // fail here.
  float theta = -1, phi = -1;
  capture([&] { calib::detpix2pol_acis_(c.detx, c.dety, theta, phi); });
  EXPECT_NEAR(theta, c.theta, 1e-5);
  EXPECT_NEAR(phi, c.phi, 1e-4);
  // The azimuth range is half open: a direction just below the +detx axis has to come out near
  // 360, not as a negative angle, and a full turn has to come out as 0.
  EXPECT_GE(phi, 0.0f);
  EXPECT_LT(phi, 360.0f);
}

// With no parameters set the axis is at 4096.5, 4096.5 and a pixel is 0.4912 arcsec, so 100 pixels
// are 49.12 arcsec, or 0.8187 arcmin after dividing by 60. Azimuth runs from +detx towards +dety:
// +dety gives 90, -dety gives 270, and the diagonal with both offsets negative gives 225. On the
// axis itself the direction is undefined, and 90 is the value expected there.
INSTANTIATE_TEST_SUITE_P(
    Edges, Detpix2polCases,
    ::testing::Values(PolCase{4096.5f, 4096.5f, 0.0f, 90.0f},
                      PolCase{4196.5f, 4096.5f, 100 * 0.4912f / 60, 0.0f},
                      PolCase{4096.5f, 3996.5f, 100 * 0.4912f / 60, 270.0f},
                      PolCase{4096.5f, 4196.5f, 100 * 0.4912f / 60, 90.0f},
                      PolCase{3996.5f, 3996.5f, std::sqrt(2.0f) * 100 * 0.4912f / 60, 225.0f}),
    [](const auto& info) { return testkit::case_name("det", info.param.detx, info.param.dety); });

TEST(Detpix2pol, FirstCallReadsTheAxisAndSaysSo) {
  start({"optaxis_detx=4000", "optaxis_dety=4100", "detpixscale=0.5"});
  float theta = 0, phi = 0;
  // Two calls share one capture, and the comparison with the whole of stderr allows the two-line
  // message once. The second call overwrites theta and phi, so the checks at the end see the
  // on-axis point 4000, 4100 and not the first one.
  const auto o = capture([&] {
    calib::detpix2pol_acis_(4060, 4100, theta, phi);
    calib::detpix2pol_acis_(4000, 4100, theta, phi);
  });
  EXPECT_EQ(o.err,
            "  detpix2pol_acis: using optical axis center at 4000 4100\n"
            "                   and detx,y scale of 0.5 arcsec per pixel\n");
  EXPECT_EQ(theta, 0.0f);
  EXPECT_EQ(phi, 90.0f);
}

// ---- absorption ----

struct SigCase {
  float ev;
  double expected;  // cm^2
};

void PrintTo(const SigCase& c, std::ostream* os) { *os << c.ev << " eV"; }

class SigismCases : public ::testing::TestWithParam<SigCase> {};

TEST_P(SigismCases, PublishedFit) {
  const SigCase c = GetParam();
  // The values are near 1e-22, where an absolute tolerance would accept practically anything, so
  // the ratio to the expected value is compared with 1.
  EXPECT_NEAR(calib::sigism_(c.ev) / c.expected, 1.0, 2e-4) << c.ev;
}

// The first three values are worked out in advance. At 1000 eV, x = 1 keV and (120.6 + 169.3 -
// 47.7) / 1 = 242.2, which times 1e-24 is 2.422e-22. The others spell out the polynomial of their
// range with x, x squared and x cubed already put in as numbers.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SigismCases,
    ::testing::Values(SigCase{1000, 2.422e-22}, SigCase{6000, 2.067e-24}, SigCase{500, 7.356e-22},
                      // range 1 below 0.1 keV
                      SigCase{50, (17.3 + 608.1 * 0.05 - 2150.0 * 0.0025) / 1.25e-4 * 1e-24},
                      // exactly 0.1 keV is range 2
                      SigCase{100, (34.6 + 267.9 * 0.1 - 476.1 * 0.01) / 1e-3 * 1e-24},
                      // beyond 10 keV stays in range 14
                      SigCase{20000, (701.2 + 25.2 * 20) / 8000.0 * 1e-24}),
    [](const auto& info) { return testkit::case_name(info.param.ev, "eV"); });

// At 0.1 keV the two neighbouring fits nearly meet: range 1 gives 56.61 / 1e-3 and range 2 gives
// 56.629 / 1e-3, a relative gap of about 3.4e-4. The limit of 1e-4 lies below that gap, so putting
// the boundary energy into the lower range makes this test fail.
TEST(Sigism, HundredElectronVoltsIsNotRangeOne) {
  const double range1 = (17.3 + 608.1 * 0.1 - 2150.0 * 0.01) / 1e-3 * 1e-24;
  EXPECT_GT(std::fabs(calib::sigism_(100) / range1 - 1.0), 1e-4);
}

// The cross-section in single precision, the square of x formed before it
// multiplies c2: (c0 + c1 x + c2 (x x)) / (x x x) x 1e-24.
struct SigExactCase {
  float ev;
  float c0, c1, c2;  // the coefficients of the energy's range
};

void PrintTo(const SigExactCase& c, std::ostream* os) { *os << c.ev << " eV"; }

class SigismExact : public ::testing::TestWithParam<SigExactCase> {};

TEST_P(SigismExact, SquareFormedFirst) {
  const SigExactCase c = GetParam();
  const float x = c.ev / 1000.0f;
  // Each intermediate is a named float so that rounding happens in a fixed order. Regrouping, for
  // example as (c2 * x) * x, or working in double can change the last bit, and the comparison
  // below is exact.
  const float x2 = x * x;
  const float num = c.c0 + c.c1 * x + c.c2 * x2;
  const float want = num / (x2 * x) * 1.0e-24f;
  EXPECT_EQ(calib::sigism_(c.ev), want);
}

// Several energies share a range, since a different rounding order need not show at every point.
// For 500 eV, x = 0.5 and x2 = 0.25, so num = 71.4 + 33.4 - 12.85 = 91.95; divided by 0.125 that
// is 735.6, or 7.356e-22 after scaling, the same value as in the fit cases above.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SigismExact,
    ::testing::Values(SigExactCase{61, 17.3f, 608.1f, -2150.0f},
                      SigExactCase{87, 17.3f, 608.1f, -2150.0f},
                      SigExactCase{135, 34.6f, 267.9f, -476.1f},
                      SigExactCase{200, 34.6f, 267.9f, -476.1f},
                      SigExactCase{255, 34.6f, 267.9f, -476.1f},
                      SigExactCase{500, 71.4f, 66.8f, -51.4f},
                      SigExactCase{1000, 120.6f, 169.3f, -47.7f},
                      SigExactCase{6000, 433.9f, -2.4f, 0.75f}),
    [](const auto& info) { return testkit::case_name(info.param.ev, "eV"); });

// ---- on-axis area ----

TEST(HrmaOnaxis, FitsMidpointsInterpolatedAndExtrapolated) {
  testkit::TempDir dir;
  const std::string f = dir.file("axeffa.fits");
  // The bins 1-2, 2-3 and 3-4 keV have midpoints 1.5, 2.5 and 3.5, and those are the energies the
  // areas 100, 200 and 250 belong to. At 1.0 keV the line through the first two points gives 100 -
  // 0.5 * 100 = 50; 3.0 keV lies halfway between 200 and 250.
  testkit::write_axaf_axeffa(f, {1, 2, 3}, {2, 3, 4}, {100, 200, 250});
  start({"hrma_onaxis_area=" + f});
  float a1 = 0, a2 = 0, a3 = 0;
  const auto o = capture([&] {
    a1 = calib::hrma_onaxis_ea_(1.0f);
    a2 = calib::hrma_onaxis_ea_(3.0f);
    a3 = calib::hrma_onaxis_ea_(2.5f);
  });
  // In these tests a status of -1 goes with a call that returned normally, and 1 with a call that
  // stopped the run with an error.
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_FLOAT_EQ(a1, 50.0f);  // below the first point: from the first two
  EXPECT_FLOAT_EQ(a2, 225.0f);
  EXPECT_FLOAT_EQ(a3, 200.0f);
  // Three lookups give one message, so the table is read on the first call and kept for the later
  // ones.
  EXPECT_EQ(o.err, "\nOnaxis HRMA EA: " + f + "\n");
  EXPECT_EQ(qetest::registry(), std::vector<std::string>{"HRMA_A=" + f + "|HRMA onaxis area"});
  EXPECT_EQ(calib::hrma_onaxis_state().n, 3);
}

TEST(HrmaOnaxis, RdbTableLaterColumnWins) {
  testkit::TempDir dir;
  // The header names energy twice, and the second column, 1 2 3, has to be used; the first holds 9
  // in each row and would give intervals of zero width. Tabs, commas and spaces all separate
  // fields. The line of words ends the data, so the row after it is not read.
  const std::string f = dir.write("onaxis.rdb",
                                  "ea_hrma\tenergy\tenergy\n"
                                  "N\tN\tN\n"
                                  "10\t9\t1\n"
                                  "20,9,2\n"
                                  "30 9 3\n"
                                  "end of table\n"
                                  "40 9 4\n");
  start({"hrma_onaxis_area=" + f});
  float a = 0;
  const auto o = capture([&] { a = calib::hrma_onaxis_ea_(2.5f); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_FLOAT_EQ(a, 25.0f);
  // The area at 2.5 keV would be 25 even if the row at 4 keV had been read, so the point count is
  // what shows that reading stopped at the line of words.
  EXPECT_EQ(calib::hrma_onaxis_state().n, 3);
}

// Extrapolated beyond the table's ends the area can fall below 0, which no
// mirror has: it is taken as 0, with one warning however often it happens.
TEST(HrmaOnaxis, NegativeExtrapolationIsTakenAsZeroWithOneWarning) {
  testkit::TempDir dir;
  const std::string f = dir.write("onaxis.rdb", testkit::rdb_onaxis_text({1.0, 2.0}, {100.0, 50.0}));
  start({"hrma_onaxis_area=" + f});
  std::vector<float> a;
  const auto o = capture([&] {
    // The table falls by 50 per keV, so 0.5 keV gives 125 and 3.0 keV gives exactly 0, which is
    // not negative and draws no warning. The first negative result is -50 at 4.0 keV, hence the
    // energy in the expected message. The calls at 6.0 and 3.5 keV are negative too and must stay
    // silent. Reordering the energies changes the warning text.
    for (float e : {0.5f, 2.5f, 3.0f, 4.0f, 6.0f, 3.5f}) a.push_back(calib::hrma_onaxis_ea_(e));
  });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(a, (std::vector<float>{125.0f, 25.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  const std::string line = " WARNING: the on-axis area of " + f +
                           " extrapolated to 4 keV is negative; it is taken as 0 wherever it is\n";
  EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
  // The first and the last match are at the same place only if the word occurs once; the check
  // before this one rules out that it is absent.
  EXPECT_EQ(o.err.find("WARNING"), o.err.rfind("WARNING")) << "one warning only";
}

struct FatalCase {
  std::string name;
  std::string text;  // file contents; empty: no parameter
  // The text that follows "ERROR: ". The test appends the file name when there is a file, so
  // messages about a column end just before it.
  std::string message;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class OnaxisFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(OnaxisFatal, StopsWithItsMessage) {
  testkit::TempDir dir;
  const FatalCase c = GetParam();
  std::vector<std::string> words;
  std::string f;
  // An empty text means that the parameter is not given at all, which differs from naming an empty
  // file. f then stays empty and the expected message ends without a file name.
  if (!c.text.empty()) {
    f = dir.write("t.rdb", c.text);
    words.push_back("hrma_onaxis_area=" + f);
  }
  start(words);
  const auto o = capture([] { calib::hrma_onaxis_ea_(1.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("\nERROR: " + c.message + (f.empty() ? "" : f) + "\n"), std::string::npos)
      << o.err;
}

// The energy column is looked up before the area column: a blank header line lacks both, and
// energy is the one reported. To reach the message about ea_hrma, a header has to contain energy.
INSTANTIATE_TEST_SUITE_P(
    Messages, OnaxisFatal,
    ::testing::Values(FatalCase{"missing", "", "(read_hrma_onaxis_ea:) hrma_onaxis_area=?"},
                      FatalCase{"noenergy", "e ea_hrma\nN N\n1 2\n",
                                "Column 'energy' is not found in RDB file "},
                      FatalCase{"nowords", "\nN N\n1 2\n",
                                "Column 'energy' is not found in RDB file "},
                      FatalCase{"noarea", "energy ea\nN N\n1 2\n",
                                "Column 'ea_hrma' is not found in RDB file "}),
    [](const auto& info) { return info.param.name; });

TEST(HrmaOnaxis, FitsWithoutTheExtensionIsAFitsError) {
  testkit::TempDir dir;
  const std::string f = dir.file("other.fits");
  // A valid FITS file whose one table has another name. The open succeeds, so the failure has to
  // come from looking for the extension; just the file name at the front of the message is
  // checked.
  testkit::write_fits(f, testkit::ImageHdu{},
                      {testkit::TableHdu{"OTHER", {testkit::Col{"A", "1E", "", {1}, {}}}, {}, -1}});
  start({"hrma_onaxis_area=" + f});
  const auto o = capture([] { calib::hrma_onaxis_ea_(1.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(f + ": "), std::string::npos) << o.err;
}

// ---- vignetting ----

// A FITS grid: e0 = 1, 2, 3; theta 0, 5, 10; phi as given.
testkit::VignetBlock block(const std::vector<double>& phi, const std::string& shell = "1111") {
  testkit::VignetBlock b;
  b.shell = shell;
  // The bin midpoints are 1, 2 and 3 keV, the energies the tests expect in the grid.
  b.energ_lo = {0.5, 1.5, 2.5};
  b.energ_hi = {1.5, 2.5, 3.5};
  b.theta = {0, 5, 10};
  b.phi = phi;
  // VIGNET is filled with energy running fastest, then theta, then phi. The value depends on all
  // three indices, so mixing up two axes changes the results. Any shell other than 1111 is lowered
  // by 0.5, so reading the wrong block cannot go unnoticed.
  for (std::size_t ip = 0; ip < phi.size(); ++ip)
    for (int it = 0; it < 3; ++it)
      for (int ie = 0; ie < 3; ++ie)
        b.vignet.push_back(1.0 - 0.02 * it * (ie + 1) - 0.001 * static_cast<double>(ip) -
                           (shell == "1111" ? 0.0 : 0.5));
  return b;
}

// The same formula as in block() for shell 1111, with indices from 1: ie replaces ie + 1 there,
// and it and ip are lowered by 1. For example block_value(2, 2, 2) = 1 - 0.04 - 0.001 = 0.959.
double block_value(int ie, int it, int ip) {  // 1-based, file layout
  return 1.0 - 0.02 * (it - 1) * ie - 0.001 * (ip - 1);
}

// Evaluates one point with its output captured and fails the test if the run was stopped. The
// check does not abort the caller, so after a failure the 0 set at the start may be returned.
float vign(float e, float theta, float phi) {
  float v = 0;
  const auto o = capture([&] { v = calib::hrma_vignetting_(e, theta, phi); });
  EXPECT_EQ(o.status, -1) << o.err;
  return v;
}

TEST(HrmaVignetting, FitsTakesShell1111AndAddsAzimuth360) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  // The 0100 block comes first, so the right one has to be chosen by its shell and not by its
  // position. The azimuths stop at 330, and the reader has to add a fifth column at 360 to close
  // the circle.
  testkit::write_axaf_vignet(f, {block({0, 110, 220, 330}, "0100"), block({0, 110, 220, 330})});
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); });
  EXPECT_EQ(o.err, "\nVignetting: " + f + "\n");
  EXPECT_EQ(qetest::registry(), std::vector<std::string>{"HRMAVIGN=" + f + "|HRMA vignetting"});
  const calib::VignettingGrid& g = calib::hrma_vignetting_state().grid;
  ASSERT_EQ(g.nphi, 5);
  EXPECT_EQ(g.phi0.back(), 360.0f);
  EXPECT_EQ(g.e0, (std::vector<float>{1, 2, 3}));
  // Grid points come back as stored (no normalisation of FITS values).
  EXPECT_EQ(vign(2.0f, 5.0f, 110.0f), static_cast<float>(block_value(2, 2, 2)));
  EXPECT_EQ(vign(3.0f, 10.0f, 330.0f), static_cast<float>(block_value(3, 3, 4)));
  // The added column repeats phi 0.
  EXPECT_EQ(vign(2.0f, 10.0f, 360.0f), static_cast<float>(block_value(2, 3, 1)));
}

TEST(HrmaVignetting, FitsEndingAt360KeepsCountAndTakesPhiZeroValues) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  // The file already has a column at 360, so none is added. That column stores 0.977 for 1 keV and
  // theta 5, while the expected value is the 0.98 of phi 0: the values at 360 are replaced so that
  // both ends of the circle agree.
  testkit::write_axaf_vignet(f, {block({0, 120, 240, 360})});
  start({"hrma_vignetting=" + f});
  EXPECT_EQ(vign(1.0f, 5.0f, 360.0f), static_cast<float>(block_value(1, 2, 1)));
  EXPECT_EQ(calib::hrma_vignetting_state().grid.nphi, 4);
  EXPECT_EQ(vign(1.0f, 5.0f, 240.0f), static_cast<float>(block_value(1, 2, 3)));
}

TEST(HrmaVignetting, TrilinearInEnergyAzimuthAndTransformedAngle) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::write_axaf_vignet(f, {block({0, 90, 180, 270})});
  start({"hrma_vignetting=" + f});
  const float e = 1.25f, theta = 3.0f, phi = 100.0f;
  const float got = vign(e, theta, phi);
  // Independent evaluation: energy bracket (1, 2), theta (1, 2), phi (2, 3).
  const double we1 = (2.0 - e) / 1.0, we2 = 1 - we1;
  const double wp1 = (180.0 - phi) / 90.0, wp2 = 1 - wp1;
  // The half angle is taken at the lower energy of the bracket, 1 keV, and not at the requested
  // 1.25 keV.
  const double th = 16.0 * (1 - std::pow(1.0 / 8.5, 4) / 2);
  auto x = [th](double t) { return 1.0 / (1.0 + (t / th) * (t / th)); };
  // Theta is interpolated in x(t) = 1 / (1 + (t / th)^2) and not in the angle. For theta 3 between
  // 0 and 5 the lower weight is about 0.618, where a plain linear one would be 0.4.
  const double wt1 = (x(5) - x(theta)) / (x(5) - x(0)), wt2 = 1 - wt1;
  double want = 0;
  const double we[2] = {we1, we2}, wt[2] = {wt1, wt2}, wp[2] = {wp1, wp2};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) want += we[a] * wt[c] * wp[b] * block_value(1 + a, 1 + c, 2 + b);
  EXPECT_NEAR(got, want, 2e-6);
}

TEST(HrmaVignetting, HalfAngleByEnergy) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::VignetBlock b = block({0, 90, 180, 270});
  // The midpoints become 1.0, 8.5 and 10.0 keV. At 8.5 the ratio is 1 and the half angle 16 * (1 -
  // 1/2) = 8, while 10.0 falls under the lower limit of 3.5. The lookup that follows is needed
  // because the half angles are filled in when the grid is read.
  b.energ_lo = {0.5, 8.0, 9.5};
  b.energ_hi = {1.5, 9.0, 10.5};
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  vign(8.5f, 1.0f, 0.0f);
  const auto& s = calib::hrma_vignetting_state();
  ASSERT_EQ(s.thetahalf0.size(), 3u);
  EXPECT_FLOAT_EQ(s.thetahalf0[0], 16.0f * (1.0f - std::pow(1.0f / 8.5f, 4.0f) / 2.0f));
  EXPECT_FLOAT_EQ(s.thetahalf0[1], 8.0f);
  EXPECT_FLOAT_EQ(s.thetahalf0[2], 3.5f);  // 16 x (1 - 0.9583) is below 3.5
}

TEST(HrmaVignetting, CachedBracketsGiveTheSameValuesAsFreshSearches) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::write_axaf_vignet(f, {block({0, 90, 180, 270})});
  start({"hrma_vignetting=" + f});
  // The points repeat a position, change one or two coordinates while the rest stay, land on grid
  // values and go past both ends in energy and past the end in theta, so a kept bracket is
  // sometimes still valid and sometimes stale.
  const float pts[][3] = {{1.5f, 2, 10},   {1.5f, 2, 10},  {1.5f, 7, 200}, {2.5f, 7, 200},
                          {0.2f, 12, 359}, {3.7f, 0, 0},   {1.0f, 5, 90},  {1.0f, 5.5f, 95},
                          {2.9f, 9, 300},  {2.9f, 1, 300}, {1.2f, 4, 45},  {1.2f, 4, 45}};
  for (const auto& p : pts) {
    const float cached = vign(p[0], p[1], p[2]);
    auto& s = calib::hrma_vignetting_state();
    // Clearing the three flags makes the next call search all axes again. The comparison is exact,
    // since the same bracket has to lead to the same arithmetic. The fresh search also leaves the
    // bracket that the next point starts from.
    s.have_e = s.have_theta = s.have_phi = false;
    const float fresh = vign(p[0], p[1], p[2]);
    EXPECT_EQ(cached, fresh) << p[0] << " " << p[1] << " " << p[2];
  }
}

TEST(HrmaVignetting, NoShell1111StopsTheRun) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::write_axaf_vignet(f, {block({0, 90, 180, 270}, "0100")});
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(" ERROR vignetting for SHELL(1111) was not found in " + f + "\n"),
            std::string::npos)
      << o.err;
}

TEST(HrmaVignetting, TooBigAGridStopsTheRun) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::VignetBlock b;
  // The grid has 500 * 40 * 5 = 100000 values. Its 40 angles are still within the limit named by
  // the test of a single axis below, so the total size is what has to be refused.
  for (int i = 0; i < 500; ++i) {
    b.energ_lo.push_back(0.1 * i);
    b.energ_hi.push_back(0.1 * i + 0.1);
  }
  for (int i = 0; i < 40; ++i) b.theta.push_back(i);
  b.phi = {0, 90, 180, 270, 360};
  b.vignet.assign(500 * 40 * 5, 0.5);
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("ERROR: Too big a vignetting array in read_hrma_vignetting_rearrange"),
            std::string::npos)
      << o.err;
}

// The VIGNET vector must hold a value for every grid point it is read at.
TEST(HrmaVignetting, ShortVignetColumnIsAClearError) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::VignetBlock b = block({0, 90, 180, 270});
  // Of the 36 values the last three go, which are those at phi 270 and theta 10. The lookup at
  // theta 0 and phi 0 does not use them, so the error has to be raised while reading and not at
  // the first use.
  b.vignet.resize(b.vignet.size() - 3);
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("VIGNET holds fewer values"), std::string::npos) << o.err;
}

// Grids past the tables' capacities on one axis, though small in total.
TEST(HrmaVignetting, AxisBeyondItsCapacityIsAClearError) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::VignetBlock b;
  b.energ_lo = {1, 2};
  b.energ_hi = {2, 3};
  for (int i = 0; i < 41; ++i) b.theta.push_back(i);
  b.phi = {0, 180};
  // Only 164 values in all, so a check of the total alone would let this grid through; the 41st
  // angle is what is too many.
  b.vignet.assign(2 * 41 * 2, 0.5);
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("more than 40 vignetting angles in " + f), std::string::npos) << o.err;
}

// A smooth test surface that equals 1 at theta 0 and phi 0 for any energy, so dividing by the
// on-axis value leaves it unchanged. At 0.2 keV, theta 10 and phi 60 it is 1 - 0.204 - 0.001 =
// 0.795.
double smooth(double e, double theta, double phi) {
  return 1.0 - 0.02 * theta * (1 + 0.1 * e) - 0.0005 * phi / 30.0;
}

TEST(HrmaVignettingRdb, NormalisedToOnAxisAtPhiZero) {
  testkit::TempDir dir;
  std::vector<testkit::VignetRow> rows = testkit::rdb_vignet_grid(3, smooth);
  // Theta-0 values away from phi 0 do not matter; rows at theta 30 are skipped.
  for (auto& r : rows)
    if (r.theta == 0 && r.phi != 0) r.aeff = 0;
  rows.push_back({0.2, 30, 0, 0});
  const std::string f = dir.write("vign.rdb", testkit::rdb_vignet_text(rows));
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(0.2f, 10.0f, 60.0f); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(o.err, "\nVignetting: " + f + "\n Reading mirror vignetting file done\n");
  const calib::VignettingGrid& g = calib::hrma_vignetting_state().grid;
  EXPECT_EQ(g.ne, 3);
  // The seven angles are 0, 2, 5, 10, 15, 20 and 25, so the extra row at 30 has not widened the
  // grid. The 13 azimuths run from 0 to 360 in steps of 30.
  EXPECT_EQ(g.ntheta, 7);
  EXPECT_EQ(g.nphi, 13);
  EXPECT_FLOAT_EQ(g.e0[2], 0.3f);
  EXPECT_NEAR(vign(0.2f, 10.0f, 60.0f), smooth(0.2, 10, 60) / smooth(0.2, 0, 0), 1e-6);
  EXPECT_NEAR(vign(0.3f, 25.0f, 330.0f), smooth(0.3, 25, 330) / smooth(0.3, 0, 0), 1e-6);
  // The rows at theta 0 away from phi 0 were set to 0 above, yet the result is exactly 1: on the
  // axis the azimuth has no meaning, and the stored values there are not used.
  EXPECT_EQ(vign(0.1f, 0.0f, 150.0f), 1.0f);
  EXPECT_NEAR(vign(0.1f, 15.0f, 360.0f), smooth(0.1, 15, 0) / smooth(0.1, 0, 0), 1e-6);
}

TEST(HrmaVignettingRdb, DebugShowsTheCorners) {
  testkit::TempDir dir;
  const std::string f =
      dir.write("vign.rdb", testkit::rdb_vignet_text(testkit::rdb_vignet_grid(2, smooth)));
  start({"hrma_vignetting=" + f, "debug=yes"});
  const auto o = capture([] { calib::hrma_vignetting_(0.2f, 10.0f, 60.0f); });
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // output begins with the theta line.
  EXPECT_EQ(o.out.rfind(" theta= 0 2 5\n", 0), 0u) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 5);
}

struct RdbFatal {
  std::string name;
  std::vector<testkit::VignetRow> extra;  // added to a full 2-energy grid
  std::string message;                    // followed by the file name
  // True if the message is framed by "ERROR: " and followed by the file name; false if the text is
  // expected as it stands.
  bool exiterror = true;
};

void PrintTo(const RdbFatal& c, std::ostream* os) { *os << c.name; }

class VignettingRdbFatal : public ::testing::TestWithParam<RdbFatal> {};

TEST_P(VignettingRdbFatal, StopsWithItsMessage) {
  testkit::TempDir dir;
  const RdbFatal c = GetParam();
  std::vector<testkit::VignetRow> rows = testkit::rdb_vignet_grid(2, smooth);
  // The extra rows follow a complete grid, so one that repeats a grid point has to replace the
  // earlier value. The zero_onaxis and tiny_value cases depend on this.
  rows.insert(rows.end(), c.extra.begin(), c.extra.end());
  const std::string f = dir.write("vign.rdb", testkit::rdb_vignet_text(rows));
  start({"hrma_vignetting=" + f});
  const auto o = capture([] { calib::hrma_vignetting_(0.2f, 10.0f, 60.0f); });
  EXPECT_EQ(o.status, 1);
  const std::string want = c.exiterror ? "\nERROR: " + c.message + f + "\n" : c.message;
  EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
}

// Energies go in steps of 0.1 keV, azimuths in steps of 30, and angles are 0, 2, 5 and then
// multiples of 5, so 3 and 12 are both off the grid. Indices in messages count from 1: theta 5,
// phi 90 and 0.2 keV are 3, 4 and 2. A tiny positive value is reported as 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Messages, VignettingRdbFatal,
    ::testing::Values(
        RdbFatal{"off_energy_grid", {{1.05, 0, 0, 400}}, "(read_hrma_vignetting:) expect E=0.1*i keV in"},
        RdbFatal{"off_phi_grid", {{0.1, 0, 45, 400}}, "(read_hrma_vignetting:) expect Phi=30*i deg in"},
        RdbFatal{"off_theta_grid", {{0.1, 3, 0, 400}}, "(read_hrma_vignetting:) expect theta=0,2,5,10.. in"},
        RdbFatal{"off_theta_grid_5", {{0.1, 12, 0, 400}}, "(read_hrma_vignetting:) expect theta=0,2,5,10.. in"},
        // Indices on the right spacing but beyond the grid's tables.
        RdbFatal{"energy_beyond", {{60.0, 0, 0, 400}}, "(read_hrma_vignetting:) energy 60 keV is outside the 0.1..50 keV grid in "},
        RdbFatal{"energy_zero", {{0.0, 0, 0, 400}}, "(read_hrma_vignetting:) energy 0 keV is outside the 0.1..50 keV grid in "},
        RdbFatal{"phi_beyond", {{0.1, 2, 390, 400}}, "(read_hrma_vignetting:) phi 390 is outside 0..360 deg in "},
        RdbFatal{"phi_negative", {{0.1, 2, -30, 400}}, "(read_hrma_vignetting:) phi -30 is outside 0..360 deg in "},
        RdbFatal{"theta_negative", {{0.1, -2, 0, 400}}, "(read_hrma_vignetting:) theta -2 is outside 0..25 arcmin in "},
        RdbFatal{"zero_onaxis", {{0.2, 0, 0, 0}}, " (read_hrma_vignetting:) zero onaxis for ie= 2\n", false},
        RdbFatal{"tiny_value", {{0.2, 5, 90, 1e-4}}, " (read_hrma_vignetting:) vignetting=0 for it,ip,ie= 3 4 2", false}),
    [](const auto& info) { return info.param.name; });

TEST(HrmaVignettingRdb, MissingColumnsInOrder) {
  testkit::TempDir dir;
  struct C {
    std::vector<std::string> header;
    std::string missing;
  };
  // Each of the first four headers lacks one column, which has to be the one named. The empty
  // header lacks all four and reports energy, the first one looked up.
  for (const C& c : {C{{"theta", "phi", "aeff"}, "energy"}, C{{"energy", "theta", "phi"}, "aeff"},
                     C{{"energy", "phi", "aeff"}, "theta"}, C{{"energy", "theta", "aeff"}, "phi"},
                     C{{}, "energy"}}) {
    const std::string f = dir.write("v.rdb", testkit::rdb_vignet_text({}, c.header));
    start({"hrma_vignetting=" + f});
    const auto o = capture([] { calib::hrma_vignetting_(0.2f, 10.0f, 60.0f); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: Column '" + c.missing + "' is not found in RDB file " + f),
              std::string::npos)
        << o.err;
  }
  // Without the parameter there is no file to read. The whole of stderr is compared, so nothing
  // may be printed before the error.
  start({});
  const auto o = capture([] { calib::hrma_vignetting_(0.2f, 10.0f, 60.0f); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: (read_hrma_vignetting:) hrma_vignetting=?\n");
}

}  // namespace

namespace {

// Brackets found on evenly spaced and uneven axes, at random points, at grid
// points and beyond the ends, against a plain evaluation of the same formula.
TEST(HrmaVignetting, BracketsOnEvenAndUnevenAxes) {
  testkit::TempDir dir;
  const std::string f = dir.file("vign.fits");
  testkit::VignetBlock b;
  const std::vector<double> e0 = {1, 2, 3, 4, 5, 6};
  for (double e : e0) {
    b.energ_lo.push_back(e - 0.25);
    b.energ_hi.push_back(e + 0.25);
  }
  // Theta is the uneven axis, with steps of 1, 2, 4 and 5. Energy and azimuth are evenly spaced,
  // and the column added at 360 continues the steps of 60.
  b.theta = {0, 1, 3, 7, 12};
  b.phi = {0, 60, 120, 180, 240, 300};
  unsigned seed = 7;
  // A small generator with a fixed seed makes each run use the same points. The unsigned product
  // wraps by definition, and 16 of its middle bits divided by 65536 give a value from 0 up to but
  // not including 1.
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65536.0;
  };
  for (std::size_t i = 0; i < e0.size() * b.theta.size() * b.phi.size(); ++i)
    b.vignet.push_back(0.5 + 0.5 * rnd());
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  // This first lookup loads the grid; the reference taken next is read by the lambdas below, which
  // need its axes filled.
  vign(1.0f, 0.0f, 0.0f);
  const calib::VignettingGrid& g = calib::hrma_vignetting_state().grid;

  // A plain linear search to compare with. Values at or below the first point use the first
  // interval, values above the last point the last one, and a grid value belongs to the interval
  // it ends. On theta 0, 1, 3, 7, 12 the value 3 gives 2, the pair (1, 3), and 13 gives 4, the
  // pair (7, 12).
  auto bracket = [](const std::vector<float>& a, float v) {
    const int n = static_cast<int>(a.size());
    if (v <= a[0]) return 1;
    if (v > a[static_cast<std::size_t>(n - 1)]) return n - 1;
    int j = 1;
    while (!(v <= a[static_cast<std::size_t>(j)])) ++j;
    return j;  // a(j) < v <= a(j + 1), 1-based
  };
  auto reference = [&](float e, float theta, float phi) {
    const int ie = bracket(g.e0, e), it = bracket(g.theta0, theta), ip = bracket(g.phi0, phi);
    auto at = [](const std::vector<float>& a, int i) { return a[static_cast<std::size_t>(i - 1)]; };
    // Beyond the ends the weights leave the range 0 to 1 and extrapolate: at 0.5 keV in the pair
    // (1, 2) they are 1.5 and -0.5.
    const double we1 = (at(g.e0, ie + 1) - e) / (at(g.e0, ie + 1) - at(g.e0, ie));
    const double wp1 = (at(g.phi0, ip + 1) - phi) / (at(g.phi0, ip + 1) - at(g.phi0, ip));
    double r = at(g.e0, ie) / 8.5;
    double th = 16 * (1 - r * r * r * r / 2);
    if (th < 3.5) th = 3.5;
    auto x = [th](double t) { return 1 / (1 + (t / th) * (t / th)); };
    const double wt1 = (x(at(g.theta0, it + 1)) - x(theta)) /
                       (x(at(g.theta0, it + 1)) - x(at(g.theta0, it)));
    const double we[2] = {we1, 1 - we1}, wt[2] = {wt1, 1 - wt1}, wp[2] = {wp1, 1 - wp1};
    double sum = 0;
    for (int a = 0; a < 2; ++a)
      for (int c = 0; c < 2; ++c)
        for (int p = 0; p < 2; ++p) sum += we[a] * wt[c] * wp[p] * g.at(it + c, ip + p, ie + a);
    return sum;
  };
  std::vector<std::array<float, 3>> pts;
  // The ranges reach past the grid on purpose: energy from 0.5 to 6.5 keV against 1 to 6, and
  // theta up to 14 against 12.
  for (int i = 0; i < 3000; ++i)
    pts.push_back({static_cast<float>(0.5 + 6 * rnd()), static_cast<float>(14 * rnd()),
                   static_cast<float>(360 * rnd())});
  for (float e : {1.0f, 2.0f, 3.0f, 6.0f, 0.5f, 7.0f})
    for (float t : {0.0f, 1.0f, 3.0f, 7.0f, 12.0f, 13.0f})
      for (float p : {0.0f, 60.0f, 300.0f, 360.0f}) pts.push_back({e, t, p});
  std::vector<float> got;
  // All points go through one capture without a reset, so brackets kept from one point meet an
  // unrelated next one.
  capture([&] {
    for (const auto& p : pts) got.push_back(calib::hrma_vignetting_(p[0], p[1], p[2]));
  });
  // The captured status is not looked at; a run stopped midway shows up as missing results, and
  // the loop below would then read past the end of got.
  ASSERT_EQ(got.size(), pts.size());
  // Mismatches are counted and checked once, so a broken search gives one failure and not
  // thousands.
  int bad = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double want = reference(pts[i][0], pts[i][1], pts[i][2]);
    if (std::fabs(got[i] - want) > 1e-5 * std::fabs(want) + 1e-6) ++bad;
  }
  EXPECT_EQ(bad, 0);
  const auto& s = calib::hrma_vignetting_state();
  // These flags confirm that the comparison above covered both evenly and unevenly spaced axes.
  EXPECT_TRUE(s.e_axis.even);
  EXPECT_FALSE(s.theta_axis.even);
  EXPECT_TRUE(s.theta_axis.ascending);
  EXPECT_TRUE(s.phi_axis.even);
}

}  // namespace
