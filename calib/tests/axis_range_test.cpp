// The calibration readers refuse, where the table is read, an axis that
// does not ascend where its lookup divides by its steps, and a value that its
// quantity cannot be (an energy below 0 or of 1000 keV and more, a QE or a
// vignetting below the noise of real files, an angle below 0, an azimuth
// outside 0..360); the message names the file, the table, the column, the
// element or row, and the value.
#include <functional>
#include <string>
#include <vector>

#include "calib/contamination.h"
#include "calib/qeu.h"
#include "qe_test_support.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"

namespace {

using qetest::capture;
using qetest::start;

// One refusal: a good input spoiled in one place, the lookup that reads it, and the message that
// must follow. The test runs setup first, hands the words it returns to start, then runs call.
// Both get the same folder, so call may also open a file of setup by its path, as the
// contamination text case does.
struct RangeCase {
  std::string name;
  // Writes the file into the folder and gives the words of the run.
  std::function<std::vector<std::string>(const testkit::TempDir&)> setup;
  std::function<void(const testkit::TempDir&)> call;
  // The message after "ERROR: "; "<dir>" stands for the folder.
  std::string message;
};
// googletest finds this overload by the argument's type and prints the case's name in its reports
// instead of the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// ---- the inputs, each good but for the one value the case changes ----

std::vector<std::string> axaf_qe(const testkit::TempDir& d, std::vector<double> e,
                                 std::vector<double> qe) {
  // The single curve belongs to CCD 7, the chip that qe_at_1_kev asks for, so the spoiled table is
  // the one that gets read.
  testkit::write_axaf_qe(d.file("qe.fits"), {{7, std::move(e), std::move(qe)}});
  return {"ccd_qe=" + d.file("qe.fits")};
}

std::vector<std::string> qdp_qe(const testkit::TempDir& d, const std::vector<double>& e,
                                const std::vector<double>& qe) {
  d.write("qe.qdp", testkit::qdp_qe_text(e, qe));
  return {"ccd_qe=" + d.file("qe.qdp")};
}

std::vector<std::string> tweaked_qe(const testkit::TempDir& d, const std::vector<double>& e,
                                    const std::vector<double>& f) {
  // The base table is good, so the refusal has to come from the tweak. With a factor of -1e38 at
  // both ends, row 1 becomes 0.5 * -1e38 = -5e37, the value that TweakMakesTheQeNegative expects
  // in the message.
  std::vector<std::string> w = axaf_qe(d, {0.1, 1.0, 10.0}, {0.5, 0.6, 0.7});
  d.write("tweak.txt", testkit::tweak_text(e, f));
  w.push_back("ccd_qe_tweak_7=" + d.file("tweak.txt"));
  return w;
}

std::vector<std::string> axeffa(const testkit::TempDir& d, const std::vector<double>& lo,
                                const std::vector<double>& hi) {
  // Three areas are fixed here, so lo and hi must hold three energies each.
  testkit::write_axaf_axeffa(d.file("area.fits"), lo, hi, {400.0, 400.0, 400.0});
  return {"hrma_onaxis_area=" + d.file("area.fits")};
}

// The demo's kind of grid: three energies, angles 0, 5, 10, azimuths 0, 180.
testkit::VignetBlock vignet_block() {
  testkit::VignetBlock b;
  b.energ_lo = {0.5, 1.5, 2.5};
  b.energ_hi = {1.5, 2.5, 3.5};
  b.theta = {0, 5, 10};
  b.phi = {0, 180};
  // One value for each energy, angle and azimuth: 3 * 3 * 2 = 18. A case that changed the length
  // of an axis would have to resize this too; the cases below keep the lengths and alter values
  // only.
  b.vignet.assign(3 * 3 * 2, 0.9);
  return b;
}

std::vector<std::string> vignet(const testkit::TempDir& d,
                                const std::function<void(testkit::VignetBlock&)>& change) {
  // Each case gets a fresh good block, changed before the file is written, so it has to state
  // nothing but its own bad value.
  testkit::VignetBlock b = vignet_block();
  change(b);
  testkit::write_axaf_vignet(d.file("vign.fits"), {b});
  return {"hrma_vignetting=" + d.file("vign.fits")};
}

std::vector<std::string> qeu(const testkit::TempDir& d, std::vector<double> e) {
  testkit::QeuCubeFixture c;
  c.energies = std::move(e);
  testkit::write_qeu_cubes(d.file("qeu.fits"), {c});
  return {"ccd_qeu=" + d.file("qeu.fits")};
}

std::vector<std::string> caldb(const testkit::TempDir& d,
                               const std::function<void(testkit::ContamComponent&)>& change) {
  testkit::ContamComponent c;
  change(c);
  testkit::write_axaf_contam(d.file("contam.fits"), testkit::contam_for_all_ccds({c}));
  return {"qe_cont=" + d.file("contam.fits"), "corrarf_obs_date=2000", "expert_mode=yes"};
}

// The tables are read by the lookup itself, so one call at a harmless 1 keV is enough to meet a
// bad value in any row, even one far from 1 keV. The result is dropped since the call is expected
// to stop the run.
void qe_at_1_kev(const testkit::TempDir&) { calib::ccd_qe_main_(1.0f, 7); }
void area_at_1_kev(const testkit::TempDir&) { calib::hrma_onaxis_ea_(1.0f); }
// The 1 keV passed here appears in the text that VignettingAnglesTooClose expects, so the two must
// change together.
void vignetting_on_axis(const testkit::TempDir&) { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); }

// vignet writes a single block, hence row 1. The "<dir>" is replaced later, by the test, after a
// case has joined this text into its message.
const std::string kVign = "row 1 of the AXAF_VIGNET table (SHELL 1111) in <dir>/vign.fits";

// Built on the first call and kept for the whole run, so the reference stays valid. Rows and
// elements in the messages count from 1, while the code that spoils them counts from 0:
// b.vignet[7] is element 8, and b.energ_hi[2] is element 3.
const std::vector<RangeCase>& cases() {
  static const std::vector<RangeCase> v = {
      {"QeEnergyAbsurd", [](const auto& d) { return axaf_qe(d, {0.1, 1.0, 1e38}, {0.5, 0.6, 0.7}); },
       qe_at_1_kev,
       "column ENERGY, row 3 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is 1e+38, not an energy "
       "of 0 to 1000 keV"},
      {"QeEnergyNegative", [](const auto& d) { return axaf_qe(d, {-1.0, 1.0, 10.0}, {0.5, 0.6, 0.7}); },
       qe_at_1_kev,
       "column ENERGY, row 1 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is -1, not an energy of "
       "0 to 1000 keV"},
      // The limit itself is no energy, in a table of either kind.
      {"QeEnergyAtTheLimit", [](const auto& d) { return axaf_qe(d, {0.1, 1.0, 1000.0}, {0.5, 0.6, 0.7}); },
       qe_at_1_kev,
       "column ENERGY, row 3 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is 1000, not an energy "
       "of 0 to 1000 keV"},
      {"QeTextEnergyAtTheLimit", [](const auto& d) { return qdp_qe(d, {0.1, 1.0, 1000.0}, {0.5, 0.6, 0.7}); },
       qe_at_1_kev,
       "column 'Energy(keV)', row 3 of the QDP table <dir>/qe.qdp is 1000, not an energy of 0 to "
       "1000 keV"},
      {"QeValueHugelyNegative",
       [](const auto& d) { return axaf_qe(d, {0.1, 1.0, 10.0}, {0.5, -1e38, 0.7}); }, qe_at_1_kev,
       "column QE, row 2 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is -1e+38, not a QE of at "
       "least -0.0001"},
      {"QeValueBelowTheNoise",
       [](const auto& d) { return axaf_qe(d, {0.1, 1.0, 10.0}, {0.5, -0.001, 0.7}); }, qe_at_1_kev,
       "column QE, row 2 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is -0.001, not a QE of at "
       "least -0.0001"},
      {"QeTextEnergyAbsurd", [](const auto& d) { return qdp_qe(d, {0.1, 1.0, 2e3}, {0.5, 0.6, 0.7}); },
       qe_at_1_kev,
       "column 'Energy(keV)', row 3 of the QDP table <dir>/qe.qdp is 2000, not an energy of 0 to "
       "1000 keV"},
      {"QeTextValueNegative", [](const auto& d) { return qdp_qe(d, {0.1, 1.0, 10.0}, {0.5, -2.0, 0.7}); },
       qe_at_1_kev,
       "column 'QE*Filt_trans', row 2 of the QDP table <dir>/qe.qdp is -2, not a QE of at least "
       "-0.0001"},
      {"TweakEnergyNegative",
       [](const auto& d) { return tweaked_qe(d, {-5.0, 20.0}, {1.0, 1.0}); }, qe_at_1_kev,
       "column 1 (energy), row 1 of the QE tweak table <dir>/tweak.txt is -5, not an energy of 0 to "
       "1000 keV"},
      {"TweakMakesTheQeNegative",
       [](const auto& d) { return tweaked_qe(d, {0.05, 20.0}, {-1e38, -1e38}); }, qe_at_1_kev,
       "column QE, row 1 of the QE table of CCD 7 in <dir>/qe.fits tweaked by <dir>/tweak.txt is "
       "-5e+37, not a QE of at least -0.0001"},
      {"AreaEnergyAbsurd",
       [](const auto& d) { return axeffa(d, {0.1, 1.0, 5.0}, {1.0, 5.0, 1e38}); }, area_at_1_kev,
       "column ENERG_HI, element 3 of row 1 of the AXAF_AXEFFA table in <dir>/area.fits is 1e+38, "
       "not an energy of 0 to 1000 keV"},
      {"AreaTextEnergyNegative",
       [](const auto& d) {
         // The on-axis area parameter also takes an RDB text table; the message then names the
         // column 'energy' instead of ENERG_LO or ENERG_HI.
         d.write("area.rdb", testkit::rdb_onaxis_text({-0.5, 1.0, 10.0}, {400.0, 400.0, 400.0}));
         return std::vector<std::string>{"hrma_onaxis_area=" + d.file("area.rdb")};
       },
       area_at_1_kev,
       "column 'energy', row 1 of the RDB table <dir>/area.rdb is -0.5, not an energy of 0 to 1000 "
       "keV"},
      {"VignettingAnglesEqual",
       [](const auto& d) { return vignet(d, [](auto& b) { b.theta = {0, 0, 10}; }); },
       vignetting_on_axis,
       "column THETA, element 2 of " + kVign + " is 0, not above element 1 (0): the axis must ascend"},
      {"VignettingAnglesDescend",
       [](const auto& d) { return vignet(d, [](auto& b) { b.theta = {0, 10, 5}; }); },
       vignetting_on_axis,
       "column THETA, element 3 of " + kVign + " is 5, not above element 2 (10): the axis must ascend"},
      {"VignettingAngleNegative",
       [](const auto& d) { return vignet(d, [](auto& b) { b.theta = {-5, 0, 10}; }); },
       vignetting_on_axis,
       "column THETA, element 1 of " + kVign + " is -5, not an off-axis angle of 0 or more"},
      {"VignettingAnglesTooClose",
       [](const auto& d) { return vignet(d, [](auto& b) { b.theta = {0, 1e-30, 10}; }); },
       vignetting_on_axis,
       "the vignetting angles THETA 0 and 1e-30 arcmin cannot be told apart at 1 keV in "
       "<dir>/vign.fits"},
      {"VignettingAzimuthsEqual",
       [](const auto& d) { return vignet(d, [](auto& b) { b.phi = {90, 90}; }); },
       vignetting_on_axis,
       "column PHI, element 2 of " + kVign + " is 90, not above element 1 (90): the axis must ascend"},
      {"VignettingAzimuthBeyond360",
       [](const auto& d) { return vignet(d, [](auto& b) { b.phi = {0, 400}; }); },
       vignetting_on_axis,
       "column PHI, element 2 of " + kVign + " is 400, not an azimuth of 0 to 360 degrees"},
      {"VignettingEnergiesEqual",
       [](const auto& d) {
         // The axis that must ascend is the mid-point of each bin: (0.5 + 1.5) / 2 = 1 for both of
         // the first two bins, so the message gives 1 and 1 although each bin is well formed by
         // itself.
         return vignet(d, [](auto& b) {
           b.energ_lo = {0.5, 0.5, 2.5};
           b.energ_hi = {1.5, 1.5, 3.5};
         });
       },
       vignetting_on_axis,
       "column ENERG_LO + ENERG_HI (mid-point), element 2 of " + kVign +
           " is 1, not above element 1 (1): the axis must ascend"},
      {"VignettingEnergyAbsurd",
       [](const auto& d) { return vignet(d, [](auto& b) { b.energ_hi[2] = 1e38; }); },
       vignetting_on_axis,
       "column ENERG_HI, element 3 of " + kVign + " is 1e+38, not an energy of 0 to 1000 keV"},
      {"VignettingValueHugelyNegative",
       [](const auto& d) { return vignet(d, [](auto& b) { b.vignet[7] = -1e38; }); },
       vignetting_on_axis,
       "column VIGNET, element 8 of " + kVign + " is -1e+38, not a vignetting of at least -0.0001"},
      {"QeuEnergyAbsurd", [](const auto& d) { return qeu(d, {1.0, 1e38}); },
       [](const auto&) { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); },
       "column ENERGY, element 2 of row 1 of the AXAF_QEU table of CCD 0 in <dir>/qeu.fits is "
       "1e+38, not an energy of 0 to 1000 keV"},
      {"ContaminationEnergyNegative",
       [](const auto& d) {
         // No parameter word is returned: the call below hands the path of this file straight to
         // the loader.
         d.write("cont.txt", testkit::qe_cont_text({{-1.0, 0.5}, {20.0, 0.9}}));
         return std::vector<std::string>{};
       },
       [](const auto& d) {
         std::vector<float> e, t;
         int n = 0;
         calib::load_qe_cont_(d.file("cont.txt"), e, t, n);
       },
       "column 1 (energy), row 1 of the contamination table <dir>/cont.txt is -1, not an energy of "
       "0 to 1000 keV"},
      {"CaldbDatesEqual",
       [](const auto& d) { return caldb(d, [](auto& c) { c.time = {0.0, 0.0}; }); },
       [](const auto&) { calib::corrarf_caldb_(1.0f, 0, 1, 1); },
       "column TIME, element 2 of row 1 of the AXAF_CONTAM table of CCD 0 in <dir>/contam.fits is "
       "0, not above element 1 (0): the axis must ascend"},
      {"CaldbEnergyAbsurd",
       [](const auto& d) { return caldb(d, [](auto& c) { c.energy = {0.1, 1e38}; }); },
       [](const auto&) { calib::corrarf_caldb_(1.0f, 0, 1, 1); },
       "column ENERGY, element 2 of row 1 of the AXAF_CONTAM table of CCD 0 in <dir>/contam.fits "
       "is 1e+38, not an energy of 0 to 1000 keV"},
  };
  return v;
}

class AxisRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AxisRangeTest, StopsWhereTheTableIsRead) {
  const RangeCase& c = GetParam();
  testkit::TempDir dir;
  start(c.setup(dir));
  const auto o = capture([&] { c.call(dir); });
  // 1 is the status of a run stopped by an error; a call that returns normally gives -1, as the
  // last test of this file expects.
  EXPECT_EQ(o.status, 1) << o.err;
  std::string want = "\nERROR: " + c.message + "\n";
  // Puts the real folder in place of each "<dir>"; the 5 is the length of that mark. The tweak
  // message holds it twice, hence the loop. The search starts again from the front each time, so
  // the path must not contain the mark itself.
  for (std::size_t p; (p = want.find("<dir>")) != std::string::npos;) want.replace(p, 5, dir.path());
  // Looks for the message anywhere in the text, because other lines, such as the one naming the QE
  // file, may come before it. The line breaks at both ends of want pin the whole line, so a longer
  // message does not pass.
  EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, AxisRangeTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The real QE file's small negative values near its edges lie above the
// floor: every chip of it loads.
TEST(AxisRange, RealQeFileLoadsForEveryChip) {
  SKIP_WITHOUT_REALDATA("acisD1997-04-17qeN0006.fits");
  start({"ccd_qe=" + testkit::realdata_dir() + "/acisD1997-04-17qeN0006.fits"});
  for (int ccd = 0; ccd < 10; ++ccd) {
    // Each chip has a table of its own, read when that chip is first asked for, so every one needs
    // its own call.
    const auto o = capture([ccd] { calib::ccd_qe_main_(1.0f, ccd); });
    EXPECT_EQ(o.status, -1) << ccd << ": " << o.err;
  }
}

}  // namespace
