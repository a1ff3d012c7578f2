// Table-QE chip norms, the average energy of the per-pixel factors and the
// polygon fill with and without those factors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/hrma_onaxis.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen/quiltgen.h"
#include "calib/qeu.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using namespace quiltgen;

// Fixture that gives each test a clean program state and its own temporary directory. A test that
// needs parameters calls start again with them, often after writing the files that they name.
class Q : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::vector<std::string> args) {
    // The program name takes the place of argv[0], so the parameters begin at the second argument.
    args.insert(args.begin(), "quiltgen");
    // The reset drops what the calibration and parameter code kept from an earlier start; it comes
    // before the new arguments are set so that it cannot disturb them.
    testkit::reset_all_state();
    util::set_process_arguments(args);
  }
  testkit::TempDir dir;
};

// Runs f and returns its exit status with what it wrote to stderr. The program's exits arrive here
// as a ProgramExit exception, so a test can look at a fatal error without ending the process. f
// must not capture the streams itself: googletest allows one capture of each at a time.
template <class F>
std::pair<int, std::string> stops(F f) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Stays -1 when f returns normally, which tells "did not stop" from an exit with status 0.
  int status = -1;
  try {
    f();
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  ::testing::internal::GetCapturedStdout();
  return {status, ::testing::internal::GetCapturedStderr()};
}

// Each row is {low edge, high edge, counts} and must have all three numbers, as they are read
// without a size check.
Spectrum spectrum(const std::vector<std::vector<float>>& bins) {
  Spectrum s;
  for (const auto& b : bins) {
    s.elo.push_back(b[0]);
    s.ehi.push_back(b[1]);
    s.counts.push_back(b[2]);
  }
  return s;
}

// The rule tested: the plain mean of the table's values at energies within [lo, hi], as (0.1 +
// 0.2) / 2 = 0.15 in the first case, or, with no energy inside, the value nearest to the middle of
// the bin.
TEST(AvQe, Table) {
  const std::vector<float> e = {1.0f, 2.0f, 3.0f, 4.0f, 6.0f};
  const std::vector<float> q = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f};
  struct Case {
    float lo, hi, want;
  } cases[] = {
      {0.5f, 2.5f, 0.15f},   // two table energies in the bin
      {2.0f, 3.0f, 0.25f},   // edges included
      {3.5f, 3.9f, 0.4f},    // none inside: nearest to 3.7 is 4
      {4.5f, 5.5f, 0.4f},    // 4 and 6 equally near 5: the first
      {7.0f, 9.0f, 0.6f},    // beyond the table: its last point
      {0.0f, 0.5f, 0.1f},    // below the table: its first point
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(setup_chip_norms_qe_avqe_(e, q, 5, c.lo, c.hi), c.want) << c.lo << " " << c.hi;
}

TEST(CorCounts, OutsideTheBandUncorrectedAndUncounted) {
  const Spectrum s = spectrum({{0.9f, 1.1f, 10.0f}, {1.9f, 2.1f, 4.0f}, {4.9f, 5.1f, 7.0f}});
  const std::vector<float> eref = {1.0f, 2.0f, 5.0f}, qref = {0.5f, 0.25f, 0.5f};
  std::vector<float> cor;
  // Inside the band the counts are divided by the reference QE: 10 / 0.5 = 20 and 4 / 0.25 = 16.
  // Outside it they pass through unchanged.
  setup_chip_norms_qe_corcounts_(s, 0.5f, 3.0f, eref, qref, 3, cor);
  ASSERT_EQ(cor.size(), 3u);
  EXPECT_FLOAT_EQ(cor[0], 20.0f);
  EXPECT_FLOAT_EQ(cor[1], 16.0f);
  EXPECT_FLOAT_EQ(cor[2], 7.0f);  // centre 5 outside [0.5, 3]
  const std::vector<float> e = {1.0f, 2.0f, 5.0f}, q = {1.0f, 1.0f, 100.0f};
  // The sum is 20 * 1 + 16 * 1 = 36. The QE of 100 at 5 keV is there to spoil the sum if the bin
  // outside the band were counted. With the reference's own QE it is 20 * 0.5 + 16 * 0.25 = 14,
  // which is 10 + 4.
  EXPECT_FLOAT_EQ(setup_chip_norms_qe_modcounts_(s, cor, 0.5f, 3.0f, e, q, 3), 36.0f);
  // The reference chip itself gets the measured counts back.
  EXPECT_FLOAT_EQ(setup_chip_norms_qe_modcounts_(s, cor, 0.5f, 3.0f, eref, qref, 3), 14.0f);
}

// The correction divides by the reference QE, so a zero inside the band must end the run; the
// message names the bin's centre, 1 keV.
TEST(CorCounts, ZeroReferenceQeInTheBandStops) {
  const Spectrum s = spectrum({{0.9f, 1.1f, 10.0f}});
  std::vector<float> cor;
  const auto [st, err] = stops([&] {
    setup_chip_norms_qe_corcounts_(s, 0.5f, 3.0f, {1.0f, 2.0f}, {0.0f, 0.5f}, 2, cor);
  });
  EXPECT_EQ(st, 1);
  EXPECT_NE(err.find("ERROR: Reference chip QE is not above 0 in the band at 1 keV"),
            std::string::npos)
      << err;
}

// Fixture with a small QE table for each of four chips and a spectrum of two bins near 1 keV. The
// tables are flat, so the ratio between two chips is the same at any energy.
class Norms : public Q {
 protected:
  // The keys mix upper and lower case on purpose, as the lookup must find either. S4 has zero QE
  // for the failure cases, and the chips left out, such as I1 and S0, have no table at all.
  std::vector<std::string> tables() {
    return {"ccd_qe_i3=" + testkit::quiltgen::write_qe_table(dir, "i3.qdp", {0.5, 1.5}, {0.5, 0.5}),
            "ccd_qe_S2=" + testkit::quiltgen::write_qe_table(dir, "s2.qdp", {0.5, 1.5}, {0.25, 0.25}),
            "ccd_qe_s3=" + testkit::quiltgen::write_qe_table(dir, "s3.qdp", {0.5, 1.5}, {1.0, 1.0}),
            "ccd_qe_s4=" + testkit::quiltgen::write_qe_table(dir, "s4.qdp", {0.5, 1.5}, {0.0, 0.0})};
  }
  Spectrum spec = spectrum({{0.95f, 1.05f, 3.0f}, {1.05f, 1.15f, 1.0f}});
};

TEST_F(Norms, RatiosOfTableQe) {
  start(tables());
  std::vector<float> norms;
  ::testing::internal::CaptureStderr();
  // The norm is a chip's modelled counts over the reference's. The corrected counts are 3 / 0.5 +
  // 1 / 0.5 = 8; CCD 6 sees 8 * 0.25 = 2 and the reference 8 * 0.5 = 4, so its norm is 0.5. The
  // values are powers of two, hence the exact comparison below.
  setup_chip_norms_qe_(4, {3, 6, 7, 6}, norms, "I3", spec, 0.9f, 1.2f);
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto count = [&err](const std::string& w) {
    int n = 0;
    for (std::size_t p = err.find(w); p != std::string::npos; p = err.find(w, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("s2.qdp"), 2) << err;  // each entry's table read in turn
  EXPECT_EQ(count("i3.qdp"), 2) << err;  // the reference's, then the entry's
  // The reference chip gets 1; a chip listed twice the same norm twice.
  EXPECT_EQ(norms, (std::vector<float>{1.0f, 0.5f, 2.0f, 0.5f}));
}

TEST_F(Norms, OneCcdQeFileServesAllChips) {
  start({"ccd_qe=" + testkit::chip_map::write_constant_qe(dir, [](int c) { return 0.1 * (c + 1); })});
  std::vector<float> norms;
  // The file gives CCD c a QE of 0.1 * (c + 1), and acis-s2 is CCD 6 with 0.7, so CCD 7 gets 0.8 /
  // 0.7 and CCD 1 gets 0.2 / 0.7. The reference chip need not be in the list.
  setup_chip_norms_qe_(2, {7, 1}, norms, "acis-s2", spec, 0.9f, 1.2f);
  ASSERT_EQ(norms.size(), 2u);
  EXPECT_NEAR(norms[0], 8.0f / 7.0f, 1e-6f);
  EXPECT_NEAR(norms[1], 2.0f / 7.0f, 1e-6f);
}

// The cases follow the stages of the norm calculation: parsing the reference name, finding a table
// for a chip or for the reference, a band from 5 to 6 keV that holds no spectrum bin, and the zero
// QE of CCD 8.
TEST_F(Norms, Failures) {
  struct Case {
    std::vector<int> ccds;
    std::string refchip;
    float emin, emax;
    std::string want;
  } cases[] = {
      {{3}, "X9", 0.9f, 1.2f, "\nERROR: Cannot parse chip name: X9\n"},
      {{3}, "I", 0.9f, 1.2f, "\nERROR: Cannot parse chip name: I\n"},
      {{3, 1}, "I3", 0.9f, 1.2f, "\nERROR: ccd_qe is not set for i1\n"},
      {{3}, "S0", 0.9f, 1.2f, "\nERROR: ccd_qe is not set for s0\n"},
      {{3}, "I3", 5.0f, 6.0f, "\nERROR: Zero reference counts for the ref. spectrum\n"},
      {{3, 8}, "I3", 0.9f, 1.2f, " ERROR: Zero counts for the ref. spectrum in chip 8\n"},
  };
  for (const Case& c : cases) {
    // Each case starts afresh, since the one before it ended part way through with tables already
    // read.
    start(tables());
    std::vector<float> norms;
    const auto [st, err] = stops([&] {
      setup_chip_norms_qe_(static_cast<int>(c.ccds.size()), c.ccds, norms, c.refchip, spec, c.emin,
                           c.emax);
    });
    EXPECT_EQ(st, 1) << c.want;
    // The QE reader's own lines come first.
    ASSERT_GE(err.size(), c.want.size()) << err;
    // Compares only the tail of stderr. The size assertion above keeps the unsigned difference
    // from wrapping round when the output is shorter than the expected text.
    EXPECT_EQ(err.substr(err.size() - c.want.size()), c.want) << err;
  }
}

// Fixture for the average energy. The mirror area is flat, so it cancels out of the average and
// only the spectrum density and the CTI factor matter.
class Eavg : public Q {
 protected:
  std::vector<std::string> area() {
    return {"hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)};
  }
};

TEST_F(Eavg, FlatAreaBelowTheCtiEdgeGivesTheMeanGridEnergy) {
  start(area());
  // Grid 1.02, 1.04, ... in [1.0, 1.1]; the bin density is flat.
  const Spectrum s = spectrum({{1.0f, 1.1f, 5.0f}});
  ::testing::internal::CaptureStdout();
  // The upper limit 1.09 lies between two grid points, so rounding in the steps cannot change how
  // many there are. The mean of 1.02, 1.04, 1.06, 1.08 and 1.10 is 1.06.
  const float e = calc_corr_cti_eaverage_(1.0f, 1.09f, s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NEAR(e, 1.06f, 1e-4f);
  EXPECT_EQ(out.rfind(" AVERAGE ENERGY FOR CTI CORRECTION = ", 0), 0u) << out;
}

TEST_F(Eavg, DensityAndCtiWeighting) {
  start(area());
  // Two bins, the second twice as dense per keV; above 2.7 keV the old CTI
  // factor weights the points.
  const Spectrum s = spectrum({{3.0f, 3.05f, 1.0f}, {3.05f, 3.25f, 8.0f}});
  ::testing::internal::CaptureStdout();
  const float e = calc_corr_cti_eaverage_(3.0f, 3.2f, s);
  ::testing::internal::GetCapturedStdout();
  // Recomputes the average independently in double precision. The densities are 1 / 0.05 = 20 and
  // 8 / 0.2 = 40 counts per keV, and the common factors of step and area are left out because they
  // cancel.
  double num = 0, den = 0;
  // The energy is built up in float by repeated addition, as the grid's rounding decides which bin
  // a point near an edge falls into.
  float g = 3.0f + 0.02f;
  for (;;) {
    double w = 0;
    if (g >= 3.0f && g <= 3.05f) w = 1.0 / (3.05f - 3.0f);
    else if (g >= 3.05f && g <= 3.25f) w = 8.0 / (3.25f - 3.05f);
    const double c = calib::ccd_qe_corr_(g, 3, 512.0f, 1000.0f);
    num += c * g * w;
    den += c * w;
    // The test comes after the sums, so the first point above the upper limit still counts.
    if (g > 3.2f) break;
    g += 0.02f;
  }
  EXPECT_NEAR(e, num / den, 1e-5);
}

// Each case leaves all weights at zero by another route. In the last one the edges are reversed,
// so no energy can be both above 1.5 and below 1.2 although the bin has counts.
TEST_F(Eavg, NoWeightStops) {
  start(area());
  struct Case {
    Spectrum s;
    float emin, emax;
  } cases[] = {
      {Spectrum(), 0.0f, 0.0f},                              // no spectrum at all
      {spectrum({{5.0f, 5.1f, 1.0f}}), 1.0f, 2.0f},          // no bin in the band
      {spectrum({{1.0f, 2.0f, 0.0f}}), 1.0f, 2.0f},          // no counts
      {spectrum({{1.5f, 1.2f, 1.0f}}), 1.0f, 2.0f},          // no bin holds a point
  };
  for (const Case& c : cases) {
    const auto [st, err] = stops([&] { calc_corr_cti_eaverage_(c.emin, c.emax, c.s); });
    EXPECT_EQ(st, 1);
    EXPECT_NE(err.find("\nERROR: Zero normalization for onaxis spectrum\n"), std::string::npos) << err;
  }
}

TEST_F(Eavg, ABinOfNoWidthAddsNoInfiniteWeight) {
  start(area());
  // The point 1.04 (as the grid makes it) falls first into a bin of no width.
  float g = 1.0f + 0.02f;
  // Two separate additions give the very float that the grid holds; a literal 1.04f could differ
  // in the last bit and miss a bin whose two edges are equal.
  g = g + 0.02f;
  const Spectrum s = spectrum({{g, g, 1.0f}, {1.0f, 1.1f, 5.0f}});
  ::testing::internal::CaptureStdout();
  const float e = calc_corr_cti_eaverage_(1.0f, 1.09f, s);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::isfinite(e));
  // The point 1.04 is claimed by the empty bin, which comes first, and is not passed on to the
  // second bin, so four points remain and their mean is 1.065.
  EXPECT_NEAR(e, (1.02f + 1.06f + 1.08f + 1.10f) / 4.0f, 1e-4f);
}

// ---- fill ----

struct Plane {
  int nx, ny;
  std::vector<float> map, chipval;
  Plane(int x, int y) : nx(x), ny(y), map(static_cast<std::size_t>(x * y)), chipval(map.size()) {}
  float at(int i, int j) const { return map[static_cast<std::size_t>((i - 1) + (j - 1) * nx)]; }
  float cv(int i, int j) const { return chipval[static_cast<std::size_t>((i - 1) + (j - 1) * nx)]; }
};

TEST_F(Q, FillWithoutFactorsAddsValueOverBinSquared) {
  Plane p(4, 4);
  const float px[] = {0.0f, 0.0f, 8.0f, 8.0f}, py[] = {0.0f, 8.0f, 8.0f, 0.0f};
  // With bin 2 each DET pixel adds 3 / 4 = 0.75. A map pixel with all four inside reaches 3, and
  // one with only two inside gets 1.5.
  fill_poly_(px, py, 4, 3.0f, p.map.data(), p.chipval.data(), 4, 4, 2, PixelFactors(), true, 7);
  // DET pixels 1..7 of each axis are inside: map pixels 1..3 get 4 of them.
  EXPECT_FLOAT_EQ(p.at(2, 2), 3.0f);
  EXPECT_FLOAT_EQ(p.at(1, 1), 3.0f);   // DET 1..2 x 1..2
  EXPECT_FLOAT_EQ(p.at(4, 4), 1.5f);   // DET column 7 only (8.5 is outside), rows 7..8
  EXPECT_FLOAT_EQ(p.at(4, 1), 1.5f);
  EXPECT_FLOAT_EQ(p.cv(2, 2), 3.0f);
}

TEST_F(Q, NeitherFactorOnCallsNoGeometryForSegmentEnds) {
  // Without the geometry started, every DET-to-chip conversion would stop
  // the run; a polygon across several chips' worth of DET plane is drawn.
  Plane p(8, 8);
  const float px[] = {1.0f, 1.0f, 60.0f, 60.0f}, py[] = {1.0f, 60.0f, 60.0f, 1.0f};
  fill_poly_(px, py, 4, 1.0f, p.map.data(), p.chipval.data(), 8, 8, 8, PixelFactors(), false, 3);
  // Map pixel (4, 4) covers DET 25 to 32 on both axes, well inside the polygon: 64 additions of 1
  // / 64 give 1.
  EXPECT_FLOAT_EQ(p.at(4, 4), 1.0f);
}

TEST_F(Q, ChipsOfDifferentCcdsAtSegmentEndsStopOnlyWithFactors) {
  start({"aimpoint=as1", "fpsys=fp-1.1"});
  geometry::ini_pixlib_("as1", "fp-1.1");
  // A narrow rectangle in DET from inside I0 to inside I2, which lie one
  // above the other.
  float ax, ay, bx, by;
  geometry::chip2det_(512.0f, 512.0f, 0, ax, ay);
  geometry::chip2det_(512.0f, 512.0f, 2, bx, by);
  // Checks the premise of the test: with the two centres within 50 pixels in x, a rectangle
  // reaching 100 pixels to either side of one holds both.
  ASSERT_NEAR(ax, bx, 50.0f);
  const float x0 = ax - 100.0f, x1 = ax + 100.0f;
  const float y0 = std::min(ay, by), y1 = std::max(ay, by);
  const float px[] = {x0, x0, x1, x1}, py[] = {y0, y1, y1, y0};
  // One pixel more than 8192 / 64 = 128, which leaves room at the upper edge.
  const int n = 8192 / 64 + 1;
  Plane p(n, n);
  fill_poly_(px, py, 4, 1.0f, p.map.data(), p.chipval.data(), n, n, 64, PixelFactors(), false, 2);
  double sum = 0;
  for (float v : p.map) sum += v;
  EXPECT_GT(sum, 0.0);
  // The same polygon again, now with the CTI factor on. The fill then has to know the chip at both
  // ends of a segment, finds I0 at one and I2 at the other, and must stop.
  PixelFactors f;
  f.cti = true;
  f.eavg = 1.0f;
  Plane q(n, n);
  const auto [st, err] = stops([&] {
    fill_poly_(px, py, 4, 1.0f, q.map.data(), q.chipval.data(), n, n, 64, f, false, 2);
  });
  EXPECT_EQ(st, 1);
  EXPECT_EQ(err, "\nERROR: Problem with chipid in det2chip_bin in fill_poly\n");
}

TEST_F(Q, CtiFactorAtEachPixelsChipPosition) {
  PixelFactors f;
  f.cti = true;
  // 6 keV lies above 2.7 keV, below which the CTI factor is 1 and the test could not tell the rows
  // apart.
  f.eavg = 6.0f;
  Plane p(20, 1100);
  const float px[] = {2.0f, 2.0f, 12.0f, 12.0f}, py[] = {2.0f, 1030.0f, 1030.0f, 2.0f};
  fill_poly_(px, py, 4, 2.0f, p.map.data(), p.chipval.data(), 20, 1100, 1, f, true, 3);
  struct Case {
    int j;
    float cy;
  } cases[] = {{2, 2.0f}, {500, 500.0f}, {1000, 1000.0f}, {1025, 1023.0f}};
  for (const Case& c : cases) {
    // In chip mode map pixel (5, j) is chip pixel (5, j).
    const float want = calib::ccd_qe_corr_(6.0f, 3, 5.0f, c.cy) * 2.0f;
    EXPECT_NEAR(p.at(5, c.j), want, 1e-5f * want) << c.j;
    EXPECT_NEAR(p.cv(5, c.j), want, 1e-5f * want) << c.j;
  }
  // Makes sure that the factor does vary, as equal values in all rows would also satisfy the
  // comparisons above.
  EXPECT_LT(p.at(5, 1000), p.at(5, 2));  // the drop grows with the row
}

TEST_F(Q, ContaminationOnlyWithCtiOrQeu) {
  start(testkit::chip_map::contamination_on_args(dir, 1000.0, {{0.1, 0.5}, {10.0, 0.5}}));
  PixelFactors f;
  f.cont_on = true;
  f.eavg = 1.0f;
  Plane p(8, 8);
  const float px[] = {2.0f, 2.0f, 7.0f, 7.0f}, py[] = {2.0f, 7.0f, 7.0f, 2.0f};
  // With neither CTI nor QEU on, the contamination flag has no effect and the plain value 1 is
  // left.
  fill_poly_(px, py, 4, 1.0f, p.map.data(), p.chipval.data(), 8, 8, 1, f, true, 3);
  EXPECT_FLOAT_EQ(p.at(4, 4), 1.0f);
  f.cti = true;  // below 2.7 keV the CTI factor is 1
  Plane q(8, 8);
  ::testing::internal::CaptureStderr();
  fill_poly_(px, py, 4, 1.0f, q.map.data(), q.chipval.data(), 8, 8, 1, f, true, 3);
  ::testing::internal::GetCapturedStderr();
  const float t = calib::corrarf_(1.0f);
  // Without this the next check would prove nothing, since a contamination factor of 1 looks the
  // same as none applied.
  EXPECT_LT(t, 1.0f);
  EXPECT_FLOAT_EQ(q.at(4, 4), t);
}

TEST_F(Q, QeuFactorAtEachPixel) {
  const std::string cubes = dir.file("qeu.fits");
  testkit::QeuCubeFixture c;
  c.ccd = 3;
  c.crval2 = c.crval3 = 1;
  c.cdelt2 = c.cdelt3 = 1100;
  // Falls off along the chip's columns.
  c.value = [](int, int i, int) { return i == 1 ? 1.0 : 0.5; };
  testkit::write_qeu_cubes(cubes, {c});
  start({"ccd_qeu=" + cubes});
  PixelFactors f;
  f.qeu = true;
  f.eavg = 1.5f;
  Plane p(1024, 4);
  const float px[] = {2.0f, 2.0f, 1000.0f, 1000.0f}, py[] = {1.0f, 3.0f, 3.0f, 1.0f};
  ::testing::internal::CaptureStderr();
  // The plane is as wide as the chip and only four rows high, so one fill reaches both a low and a
  // high column.
  fill_poly_(px, py, 4, 1.0f, p.map.data(), p.chipval.data(), 1024, 4, 1, f, true, 3);
  const float near = calib::ccd_qe_qeu_(1.5f, 3, 4, 3);   // chip (3.5, 2.5) -> (4, 3)
  const float far = calib::ccd_qe_qeu_(1.5f, 3, 900, 3);  // chip (899.5, 2.5)
  ::testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(p.at(3, 2), near);
  EXPECT_FLOAT_EQ(p.at(899, 2), far);
  // A cube that came out flat would pass both comparisons whatever position the fill used; this
  // rules that out.
  EXPECT_LT(far, near);
}

}  // namespace
