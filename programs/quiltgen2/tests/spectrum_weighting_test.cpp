// Reference-spectrum tables, the 0.02 keV grid, chip norms, the chip-map
// QE with its cache and switches, the spectrum-weighted vignetting and the
// MEKAL model.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/sigism.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using namespace quiltgen2;

// Checks the pieces that turn a reference spectrum into weights for the chip map, from reading a
// table to chip norms, QE, vignetting and the MEKAL model. A test writes its small input files
// into a temporary folder, calls start() with the parameters that name them, and then calls the
// routines directly. The routines share process-wide state, such as the parameters and the QE
// switches, so start() has to come before the calls that depend on new parameters. Flat areas and
// constant QEs keep the expected numbers computable by hand.
class Spec : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // Takes the arguments by value because the program name is put in front of them. The state is
  // reset before the new arguments are set, so a test may call this again halfway through and have
  // its parameters and switches read afresh.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "quiltgen2");
    testkit::reset_all_state();
    util::set_process_arguments(args);
  }
  // Belongs to the test object and not to the state that start() resets, so calibration files
  // written before start() are still there for the parameters that name them.
  testkit::TempDir dir;
};

// Runs f and returns its exit status with what it wrote to stderr. The program's exit arrives as a
// ProgramExit exception, which lets the test go on after a fatal error. A status of -1 means that
// f returned normally, so a check for 1 also proves that it stopped.
template <class F>
std::pair<int, std::string> stops(F f) {
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    f();
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  return {status, ::testing::internal::GetCapturedStderr()};
}

TEST_F(Spec, TableEndsAndBins) {
  struct Case {
    std::string text;
    int n;
  } cases[] = {
      {"0.55 1\n0.65 2\n0.75 3\n", 3},
      {"0.55 1\n0.65 2\n\n0.75 3\n", 2},        // a blank third line ends the table
      {"0.55 1\n1.0 abc\n0.75 3\n", 1},          // a second word that is no number
      {"0.55 1\n0.65 2 extra\n", 2},             // later lines may have three words
  };
  for (const Case& c : cases) {
    Spectrum s;
    read_spec_table_(dir.write("s.txt", c.text), s);
    EXPECT_EQ(s.n(), c.n) << c.text;
  }
  Spectrum s;
  read_spec_table_(dir.write("s.txt", cases[0].text), s);
  // A two-word line gives a bin centre and its counts. The half width is 0.05 keV whatever the
  // spacing of the lines, so 0.55 becomes 0.50 to 0.60; centres 0.02 keV apart, as in
  // ModelCountsTakeTheFirstBinOfEachGridPoint, give overlapping bins.
  EXPECT_FLOAT_EQ(s.elo[0], 0.55f - 0.05f);
  EXPECT_FLOAT_EQ(s.ehi[0], 0.55f + 0.05f);
  EXPECT_FLOAT_EQ(s.elo[2], 0.75f - 0.05f);
  EXPECT_FLOAT_EQ(s.counts[1], 2.0f);
}

// The first line decides the format, so it is held to stricter rules than later ones: a third word
// is refused here but accepted on line two in TableEndsAndBins. A first line with the XSPEC header
// selects the history reader, which then needs its package line.
TEST_F(Spec, TableFailures) {
  struct Case {
    std::string text, msg;
  } cases[] = {
      {"", "Empty energy grid file: "},
      {"0.5 10 x\n", "Unknown format of the energy grid file: "},
      {" History file header: xspec\nnothing here\n", "Package spectrum not found in the XSPEC his file: "},
  };
  for (const Case& c : cases) {
    const std::string f = dir.write("bad.txt", c.text);
    Spectrum s;
    auto [status, err] = stops([&] { read_spec_table_(f, s); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "\nERROR: " + c.msg + f + "\n");
  }
}

TEST_F(Spec, TableThatIsNoFileIsRefused) {
  // A folder opens as a stream that reads nothing: it is no empty table.
  const std::string folder = dir.file("spectra");
  std::filesystem::create_directory(folder);
  for (const std::string& f : {dir.file("missing.txt"), folder}) {
    Spectrum s;
    auto [status, err] = stops([&] { read_spec_table_(f, s); });
    EXPECT_EQ(status, 1) << f;
    EXPECT_EQ(err, "\nERROR: Cannot open the energy grid file: " + f + "\n");
  }
}

TEST_F(Spec, TableCapacityChecked) {
  std::string text;
  // One line more than the capacity. The repeated energy is no obstacle, as duplicate bins are
  // accepted, so the bin count is what stops the read.
  for (int i = 0; i < kMaxSpecBins + 1; ++i) text += "1.0 1\n";
  const std::string f = dir.write("big.txt", text);
  Spectrum s;
  auto [status, err] = stops([&] { read_spec_table_(f, s); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "\nERROR: More than 40000 bins in the energy grid file: " + f + "\n");
}

TEST_F(Spec, HistoryFilePackageSpectrum) {
  const std::string f = dir.write("h.his",
                                  " History file header: xspec 12\n"
                                  "some line\n"
                                  "Package spectrum follows\n"
                                  "rows = 2\n"
                                  "skip\n"
                                  "skip\n"
                                  "0.5 : 0.7 10\n"
                                  "0.7 : 1.0 4\n");
  Spectrum s;
  read_spec_table_(f, s);
  ASSERT_EQ(s.n(), 2);
  EXPECT_FLOAT_EQ(s.elo[0], 0.5f);
  EXPECT_FLOAT_EQ(s.ehi[1], 1.0f);
  // History rows hold a lower edge, an upper edge and a value per keV, so the counts are value
  // times width: 0.2 x 10 = 2 and 0.3 x 4 = 1.2. In the two-word format the second word is taken
  // as the counts directly.
  EXPECT_FLOAT_EQ(s.counts[0], (0.7f - 0.5f) * 10.0f);
  EXPECT_FLOAT_EQ(s.counts[1], (1.0f - 0.7f) * 4.0f);
}

// The grid starts one step above emin and grows until a point is no longer below emax, so rounding
// decides its length. From 0.5 the third point, nominally 0.56, falls just under 0.56f and a
// fourth at 0.58 follows. From 0.3 the fifth, nominally 0.40, falls just over 0.4f and is the
// last.
TEST(Grid, SinglePrecisionEnds) {
  std::vector<float> g = energy_grid_002(0.5f, 0.56f);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_LT(g[2], 0.56f);
  EXPECT_GT(g[3], 0.56f);
  g = energy_grid_002(0.3f, 0.4f);
  ASSERT_EQ(g.size(), 5u);
  EXPECT_GT(g[4], 0.4f);
  EXPECT_TRUE(energy_grid_002(2.0f, 1.0f).empty());
}

// A span of 220 keV at 0.02 keV per step is about 11000 points; a band reaching 1e30 keV must end
// in this message instead of a grid.
TEST(Grid, CapacityChecked) {
  auto [status, err] = stops([] { energy_grid_002(0.5f, 1e30f); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "\nERROR: Too many points in the 0.02 keV energy grid (emax - emin up to 220 keV)\n");
}

TEST_F(Spec, NormsRelativeToReferenceChip) {
  // The QE grows with the chip number, so chips 0, 3 and 7 get 0.1, 0.4 and 0.8 and a mixed-up
  // chip index would change the norms.
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int c) { return 0.1 * (c + 1); });
  start({"ccd_qe=" + qe, "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  Spectrum s;
  read_spec_table_(dir.write("s.txt", "1.05 1\n1.15 2\n"), s);
  std::vector<float> norms;
  ::testing::internal::CaptureStdout();
  // A norm is the chip's model counts divided by those of the reference chip. S3 is chip 7, and
  // with a flat area the spectrum cancels: chip 3 gives 0.4 / 0.8 = 0.5, and chip 7 gives exactly
  // 1.
  setup_chip_norms_(3, {3, 7, 0}, norms, "S3", s, 1.0f, 1.2f);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(norms.size(), 3u);
  EXPECT_NEAR(norms[0], 0.4 / 0.8, 1e-6);
  EXPECT_FLOAT_EQ(norms[1], 1.0f);
  EXPECT_NEAR(norms[2], 0.1 / 0.8, 1e-6);
  ::testing::internal::CaptureStdout();
  // The same vector is passed again with a shorter chip list, and the chip name may carry the
  // ACIS- prefix. With I3, chip 3, as reference the ratio turns over to 0.8 / 0.4 = 2.
  setup_chip_norms_(1, {7}, norms, "ACIS-I3", s, 1.0f, 1.2f);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NEAR(norms[0], 0.8 / 0.4, 1e-5);
}

TEST_F(Spec, ModelCountsTakeTheFirstBinOfEachGridPoint) {
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int c) { return 0.1 * (c + 1); });
  start({"ccd_qe=" + qe, "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  // Bins [1.01, 1.11] (3 counts) and [1.03, 1.13] (10 counts) on the grid
  // 1.02, 1.04, ...: 1.02 to 1.10 fall in the first bin (the second one
  // overlaps it but comes later), 1.12 only in the second, the rest in none.
  Spectrum s;
  read_spec_table_(dir.write("s.txt", "1.06 3\n1.08 10\n"), s);
  ::testing::internal::CaptureStdout();
  // Five points take 3 counts and one takes 10, which is 25 in all: 100 x 0.4 x 0.02 x 25 = 20 for
  // chip 3, and 40 for chip 7 with twice the QE.
  const float counts3 = setup_chip_norms_modcounts_(s, 1.0f, 1.3f, 3);
  const float counts7 = setup_chip_norms_modcounts_(s, 1.0f, 1.3f, 7);
  // No bin reaches into 2.0 to 2.5 keV. The sum is then exactly 0 and no error is raised here;
  // setup_chip_norms_ is the one that refuses zero counts, since it divides by them.
  const float none = setup_chip_norms_modcounts_(s, 2.0f, 2.5f, 7);
  ::testing::internal::GetCapturedStdout();
  // area 100 x QE x 0.02 keV x counts, summed over the points.
  EXPECT_NEAR(counts3, 100 * 0.4 * 0.02 * (5 * 3 + 10), 1e-4);
  EXPECT_NEAR(counts7, 100 * 0.8 * 0.02 * (5 * 3 + 10), 1e-4);
  EXPECT_EQ(none, 0.0f);
}

TEST_F(Spec, NormFailures) {
  // Chip 2 has no response at all. It is used below once as a listed chip and once, under the name
  // I2, as the reference, and the two cases have different messages.
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int c) { return c == 2 ? 0.0 : 0.5; });
  start({"ccd_qe=" + qe, "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  Spectrum s;
  read_spec_table_(dir.write("s.txt", "1.05 1\n"), s);
  std::vector<float> norms;
  auto r1 = stops([&] { setup_chip_norms_(1, {3}, norms, "X9", s, 1.0f, 1.1f); });
  EXPECT_EQ(r1.first, 1);
  EXPECT_EQ(r1.second, "\nERROR: Cannot parse chip name: X9\n");
  auto r2 = stops([&] { setup_chip_norms_(2, {3, 2}, norms, "I3", s, 1.0f, 1.1f); });
  EXPECT_EQ(r2.first, 1);
  // Searched for within the text, not compared whole, because other output may stand around the
  // message on stderr.
  EXPECT_NE(r2.second.find(" ERROR: Zero counts for the ref. spectrum in chip 2\n"), std::string::npos) << r2.second;
  auto r3 = stops([&] { setup_chip_norms_(1, {3}, norms, "I2", s, 1.0f, 1.1f); });
  EXPECT_EQ(r3.first, 1);
  EXPECT_NE(r3.second.find("\nERROR: Zero reference counts for the ref. spectrum\n"), std::string::npos) << r3.second;
}

TEST_F(Spec, QeTweakLowEnergyFactorAndDeadArea) {
  start({"ccd_qe=1", "tweak_s3_qe=yes", "ccd_qe_lowecor=0.5", "e_qe_lowecor=1.5",
         "dead_area_cor=0.1"});
  const float e[] = {1.0f, 2.0f, 3.0f};
  float q0, q;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The energy index counts from 1, so index 2 of 3 is 2 keV. The S3 tweak there is 1.05 - 0.16 x
  // log10(2) = 1.0018, while at 3 keV the QE stays 1.
  ccd_qe2_(e, 2, 3, 100.0f, 0.0f, 7, q0, q);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NEAR(q0, 1.05f - 0.16f * std::log10(2.0f), 1e-6);
  EXPECT_NEAR(q0, 1.0018f, 1e-4);
  EXPECT_FLOAT_EQ(q, q0);  // CCD 7: no low-energy factor, no dead area
  ccd_qe2_(e, 3, 3, 100.0f, 0.0f, 7, q0, q);
  EXPECT_FLOAT_EQ(q0, 1.0f);
  EXPECT_EQ(out,
            " I WILL MULTIPLY QE in FI chips below 1.832 keV by 0.5\n S3_QE_TWEAK=ON\n");
  EXPECT_EQ(err, " DEAD AREA CORRECTION AT CHIPY=1024 IN FI: 0.1\n");
  // FI chip 3 at 1 keV (below 1.5): factor 0.5 and the dead area at chip y 0.
  ccd_qe2_(e, 1, 3, 100.0f, 0.0f, 3, q0, q);
  EXPECT_FLOAT_EQ(q0, 1.0f);
  EXPECT_FLOAT_EQ(q, 0.5f / (1.0f + 0.1f * 1024.0f * 0.00048828125f));
  ccd_qe2_(e, 1, 3, 100.0f, 0.0f, 5, q0, q);
  EXPECT_FLOAT_EQ(q, 1.0f);
}

// The threshold abc is no number, yet the run must go on: without ccd_qe_lowecor the factor keeps
// its default and the threshold has no use. Reading it regardless would turn an irrelevant
// parameter into a fatal error.
TEST_F(Spec, ThresholdNotReadAtDefaultFactor) {
  start({"ccd_qe=1", "e_qe_lowecor=abc"});
  const float e[] = {1.0f};
  float q0, q;
  ::testing::internal::CaptureStdout();
  ccd_qe2_(e, 1, 1, 100.0f, 100.0f, 3, q0, q);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " S3_QE_TWEAK=OFF\n");
  EXPECT_FLOAT_EQ(q, 1.0f);
}

TEST_F(Spec, CtiSwitchWords) {
  struct Case {
    std::string value;
    bool on, isnew;
  } cases[] = {{"no", false, false}, {"new", true, true}, {"yes", true, false}, {"old", true, false}};
  for (const Case& c : cases) {
    // A fresh start for each word, since the switches live in shared state and would otherwise
    // carry over from the previous case.
    start({"ccd_qe=1", "correct_qe_cti=" + c.value});
    const float e[] = {1.0f};
    float q0, q;
    ::testing::internal::CaptureStdout();
    // The QE values do not matter here. The call is needed because it is what reads the parameter
    // into the state checked below.
    ccd_qe2_(e, 1, 1, 100.0f, 100.0f, 3, q0, q);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ccd_qe2_state().corrcti, c.on) << c.value;
    EXPECT_EQ(ccd_qe2_state().newcti, c.isnew) << c.value;
  }
}

TEST_F(Spec, CacheIndexChecked) {
  start({"ccd_qe=1"});
  const float e[] = {1.0f, 2.0f};
  float q0, q;
  ::testing::internal::CaptureStdout();
  ccd_qe2_(e, 1, 2, 100.0f, 100.0f, 3, q0, q);
  // The first call cached two energies for CCD 3, and a later call with a larger count does not
  // extend that cache. Index 3 must therefore stop the program before anything past the cached
  // values, or past the two elements of e, is used.
  auto r = stops([&] { ccd_qe2_(e, 3, 3, 100.0f, 100.0f, 3, q0, q); });
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second, "\nERROR: ccd_qe2: energy index outside the cached energies of CCD 3\n");
}

TEST_F(Spec, VignettingFlatAndEdges) {
  start({"hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir),
         "hrma_vignetting=" + testkit::chip_map::write_flat_vignet(dir)});
  Spectrum s;
  read_spec_table_(dir.write("s.txt", "1.05 1\n"), s);
  const int n = 1024, bin = 8;  // 8 x 1024 = 8192
  std::vector<float> map(n * n, 2.0f);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Area and vignetting are both flat, so the weight is 1 wherever the grid applies and pixels
  // keep their 2.0. Any 0 therefore comes from the edge rules. The centre of column i is 8 x i +
  // 4.5 in DET pixels.
  mult_chip_mask_vign_(map.data(), n, n, bin, s, 1.0f, 1.1f);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.substr(0, 27), " calculate vignetting grid\n");
  EXPECT_NE(out.find("100% done\r done\n Correct for mirror vignetting\n"), std::string::npos);
  EXPECT_FLOAT_EQ(map[512 + 512 * n], 2.0f);
  // DET centre 4.5 (below 16) and 8188.5 (node 511 + 1 beyond the grid).
  // DET centres 4.5 and 12.5 are below 16; 20.5 is not.
  EXPECT_FLOAT_EQ(map[0 + 512 * n], 0.0f);
  EXPECT_FLOAT_EQ(map[1 + 512 * n], 0.0f);
  EXPECT_FLOAT_EQ(map[2 + 512 * n], 2.0f);
  EXPECT_FLOAT_EQ(map[1023 + 512 * n], 2.0f);  // centre 8188.5
  // At bin 3 the last column's centre is 8192: off the grid.
  const int nx3 = 2731, ny3 = 100;
  std::vector<float> map3(nx3 * ny3, 1.0f);
  ::testing::internal::CaptureStdout();
  mult_chip_mask_vign_(map3.data(), nx3, ny3, 3, s, 1.0f, 1.1f);
  ::testing::internal::GetCapturedStdout();
  // Column 2730 has its centre at 3 x 2730 + 2 = 8192 and is zeroed; its neighbour at 8189 is
  // kept. Row 50 lies at 152, well clear of the lower limit of 16.
  EXPECT_FLOAT_EQ(map3[(nx3 - 1) + 50 * nx3], 0.0f);
  EXPECT_FLOAT_EQ(map3[(nx3 - 2) + 50 * nx3], 1.0f);
}

TEST_F(Spec, VignettingWithoutWeightStops) {
  start({"hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  Spectrum s;
  // The bin covers 5.00 to 5.10 keV and the band ends at 1.1, so the on-axis sum used as divisor
  // is 0. Stopping keeps the map from being filled with values that are not numbers.
  read_spec_table_(dir.write("s.txt", "5.05 1\n"), s);
  std::vector<float> map(4, 1.0f);
  auto r = stops([&] { mult_chip_mask_vign_(map.data(), 2, 2, 4096, s, 1.0f, 1.1f); });
  EXPECT_EQ(r.first, 1);
  EXPECT_NE(r.second.find("\nERROR: Zero normalization for onaxis spectrum\n"), std::string::npos);
}

// ---- MEKAL ----

class Mekal : public Spec {
 protected:
  // The path is the same on every call, so a second table takes the place of the first. Write it
  // after the run that reads the first one has finished.
  std::string table(const testkit::quiltgen2::MekalTable& t) {
    const std::string path = dir.file("mekal.fits");
    testkit::quiltgen2::write_mekal_table(path, t);
    return path;
  }
};

TEST_F(Mekal, NoModelWithoutEmax) {
  // A temperature and emin alone do not ask for a model. The result is the name "undefined" and an
  // empty spectrum, not an error, and no table file is needed.
  start({"T=2", "emin=0.5"});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  form_refspec_(name, emin, emax, s, kMaxSpecBins);
  EXPECT_EQ(name, "undefined");
  EXPECT_EQ(s.n(), 0);
}

TEST_F(Mekal, EdgesFlatModelAndNoAbsorption) {
  auto t = testkit::quiltgen2::mekal_grid(0.1, 12.0, 0.1, {1.0, 2.0, 4.0});
  start({"T=2", "emin=0.5", "emax=8", "nH=0", "mekal_model_file=" + table(t)});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  form_refspec_(name, emin, emax, s, kMaxSpecBins);
  EXPECT_EQ(name, "MEKAL");
  ASSERT_EQ(s.n(), 20);
  // The 20 bins have equal ratios, not equal widths. Each edge is 16^(1/20) = 1.1487 times the one
  // below, so the first bin is 0.074 keV wide and holds about 0.74 of a table bin, in units of
  // 1e-14.
  EXPECT_NEAR(s.ehi[9], 2.0f, 1e-5);  // E_10 = 0.5 x 16^(10/20)
  EXPECT_NEAR(s.elo[0], 0.5f, 1e-6);
  EXPECT_NEAR(s.ehi[19], 8.0f, 1e-4);
  // INTPSPEC 1 and no lines: 1 per table bin of 0.1 keV.
  for (int b = 0; b < 20; ++b)
    EXPECT_NEAR(s.counts[b] / 1e-14f, (s.ehi[b] - s.elo[b]) / 0.1f, 2e-3) << b;
}

TEST_F(Mekal, TemperatureInterpolationAndAbsorption) {
  auto t = testkit::quiltgen2::mekal_grid(0.1, 12.0, 0.1, {1.0, 2.0, 4.0});
  t.intpspec = [](int, int k) { return k == 1 ? 1.0 : 4.0; };  // continuum 1, 4, 4
  t.addsp = [](int c, int, int k) { return c == 2 ? 1.0 * k : 0.0; };  // lines 1, 2, 3
  start({"T=1.5", "emin=1", "emax=2", "abund=0.5", "nH=0.05", "mekal_model_file=" + table(t)});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  form_refspec_(name, emin, emax, s, kMaxSpecBins);
  ASSERT_EQ(s.n(), 20);
  // Continuum linear in 1/T between ln 1 and ln 4: u2 = (1 - 1/1.5) / (1 - 0.5).
  const float u2 = (1.0f - 1.0f / 1.5f) / (1.0f - 0.5f);
  // Continuum and lines are interpolated differently. The continuum goes with the logarithm in
  // 1/T: u2 = 2/3, so 4^(2/3) = 2.52. The lines go linearly in T, 1.5 halfway between 1 and 2, and
  // are scaled by the abundance 0.5 to 0.75. The sum is 3.27.
  const float f = std::exp(u2 * std::log(4.0f)) + 0.5f * (0.5f * 1.0f + 0.5f * 2.0f);
  const float width = s.ehi[0] - s.elo[0];
  // The cross section takes eV, hence the factor 1000 on the bin centre. The parameter nH is in
  // units of 1e22, so 0.05 becomes a column of 5e20.
  const float tau = calib::sigism_(1000.0f * (s.elo[0] + s.ehi[0]) * 0.5f) * 5e20f;
  EXPECT_NEAR(s.counts[0], f * width / 0.1f * 1e-14f * std::exp(-tau), 1e-3 * s.counts[0]);
}

TEST_F(Mekal, WarningsAndGridLimits) {
  auto t = testkit::quiltgen2::mekal_grid(0.1, 12.0, 0.1, {1.0, 2.0, 4.0});
  // T equal to the highest table temperature already gives the warning, and the run continues. The
  // redshifted band reaches 8 x 1.1 = 8.8 keV, which this table to 12 keV covers.
  start({"T=4", "emin=0.5", "emax=8", "z=0.1", "mekal_model_file=" + table(t)});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  ::testing::internal::CaptureStderr();
  form_refspec_(name, emin, emax, s, kMaxSpecBins);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " warning: T> 4 , the maximum value for MekaL grid\n");
  // z = 0.1 needs 8.8 keV: a table up to 8.5 keV is too short.
  auto t2 = testkit::quiltgen2::mekal_grid(0.1, 8.5, 0.1, {1.0, 2.0, 4.0});
  start({"T=0.5", "emin=0.5", "emax=8", "z=0.1", "mekal_model_file=" + table(t2)});
  auto r = stops([&] { form_refspec_(name, emin, emax, s, kMaxSpecBins); });
  EXPECT_EQ(r.first, 1);
  // The low temperature is only warned about, so both texts appear: the run passes the temperature
  // check and stops later, at the energy grid.
  EXPECT_NE(r.second.find(" warning: T< 1 , the minimum value for MekaL grid\n"), std::string::npos);
  EXPECT_NE(r.second.find(" is outside the MekaL energy grid\n"), std::string::npos) << r.second;
}

TEST_F(Mekal, TableFailures) {
  // The loader has a fixed limit on temperatures, and 51 exceed it. They are made rising and
  // distinct so that nothing but their number is at fault.
  std::vector<double> temps(51);
  for (int k = 0; k < 51; ++k) temps[k] = k + 1;
  auto t = testkit::quiltgen2::mekal_grid(0.1, 1.0, 0.1, temps);
  start({"T=2", "emin=0.5", "emax=0.8", "mekal_model_file=" + table(t)});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  auto r = stops([&] { form_refspec_(name, emin, emax, s, kMaxSpecBins); });
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second, "increase ntmax in loadmekalfile\n");
  const std::string missing = dir.file("none.fits");
  start({"T=2", "emin=0.5", "emax=0.8", "mekal_model_file=" + missing});
  r = stops([&] { form_refspec_(name, emin, emax, s, kMaxSpecBins); });
  EXPECT_EQ(r.first, 1);
  // A search with start position 0 that returns 0 is a prefix test: the message must begin with
  // the file name, and the wording after it is left free.
  EXPECT_EQ(r.second.rfind(missing + ": ", 0), 0u) << r.second;
}

TEST_F(Mekal, ShortSpectrumVectorsAndBadBandStop) {
  // Spectra of 5 values per row for a table of 9 energies: a read of 9
  // values would run on into the next row.
  auto t = testkit::quiltgen2::mekal_grid(0.1, 1.0, 0.1, {1.0, 2.0});
  const std::string path = dir.file("short.fits");
  testkit::quiltgen2::MekalTable s5 = testkit::quiltgen2::mekal_grid(0.1, 0.6, 0.1, {1.0, 2.0});
  testkit::quiltgen2::write_mekal_table(path, s5);
  // Rewrite ENERGIES with 9 rows.
  {
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("ENERGIES"), 0, &status);
    // Four rows go in after row 5, which makes 9 energies while the spectra vectors keep 5 values.
    // CFITSIO calls do nothing once status is set, so the one check after closing covers the whole
    // sequence.
    fits_insert_rows(f, 5, 4, &status);
    fits_write_col(f, TDOUBLE, 1, 1, 1, 9, t.elo.data(), &status);
    fits_write_col(f, TDOUBLE, 2, 1, 1, 9, t.ehi.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  start({"T=1.5", "emin=0.2", "emax=0.8", "mekal_model_file=" + path});
  std::string name;
  float emin = 0, emax = 0;
  Spectrum s;
  auto r = stops([&] { form_refspec_(name, emin, emax, s, kMaxSpecBins); });
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second.rfind(path + ": ", 0), 0u) << r.second;
  // Bin edges with equal ratios cannot start at 0. The file is still the short one, so getting
  // this message and not the file error also shows that the band is checked before the spectra are
  // read.
  start({"T=1.5", "emin=0", "emax=0.8", "mekal_model_file=" + path});
  r = stops([&] { form_refspec_(name, emin, emax, s, kMaxSpecBins); });
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second, "\nERROR: The model spectrum needs 0 < emin < emax\n");
}

TEST_F(Spec, BandWithoutBinCentreStops) {
  start({"ccd_qe=1", "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  Spectrum s;
  read_spec_table_(dir.write("s.txt", "1.05 1\n1.15 1\n"), s);
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  // Two bins centred on 1.05 and 1.15 keV against a band of 5 to 6 keV: with several bins, none of
  // them inside, there is nothing to weight with.
  auto r = stops([&] {
    weight_chip_mask_qe_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, false,
                         1, 1023, true, false, s, 5.0f, 6.0f);
  });
  EXPECT_EQ(r.first, 1);
  EXPECT_NE(r.second.find("\nERROR: No bin of the reference spectrum has its centre in the band emin..emax\n"),
            std::string::npos);
  // One bin outside the band still weights with that bin.
  read_spec_table_(dir.write("s1.txt", "1.05 1\n"), s);
  ::testing::internal::CaptureStderr();
  weight_chip_mask_qe_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f, false, 1,
                       1023, true, false, s, 5.0f, 6.0f);
  ::testing::internal::GetCapturedStderr();
  // With one bin its weight divides out, so the pixel holds the QE of 1 times the chip norm of 1,
  // even though the bin lies outside the band.
  EXPECT_FLOAT_EQ(map[500 + 500 * n], 1.0f);
}

}  // namespace
