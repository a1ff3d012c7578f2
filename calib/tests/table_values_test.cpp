// Every calibration table reader refuses a value that is not a finite number
// in the columns it uses (a NaN or an infinity would spread through every
// interpolation), and a table that holds no rows: the run stops with a
// message naming the file, the table, the column, the row and the value.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/qeu.h"
#include "calib/tests/calib_test_support.h"
#include "calib/tests/qe_test_support.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"

namespace {

// Doubles, as the fixtures take them; the readers under test deliver floats.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One spoiled input and the report it must cause. The two functions run at different times: inputs
// writes the files, then the parameters are set, and only then does call read them.
struct TableCase {
  const char* name;
  // Writes the inputs into the folder and returns the command-line words and
  // the call that reads them.
  std::function<std::vector<std::string>(const testkit::TempDir&)> inputs;
  std::function<void()> call;
  const char* file;                // in the folder; the message names it
  // Kept as separate pieces because the path, known only at run time, stands between them in the
  // message.
  std::vector<std::string> words;  // the message holds each
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in reports instead
// of the bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// A valid curve with ascending energies. A case overwrites a single entry, so that entry is the
// only thing wrong in the file.
testkit::QeCurve curve(int ccd) {
  testkit::QeCurve c;
  c.ccd_id = ccd;
  c.energy = {0.1, 1.0, 5.0, 12.0};
  c.qe = {0.1, 0.5, 0.6, 0.2};
  return c;
}


// A QEU cube of CCD 0 on energies e with cell values from v.
void qeu_file(const testkit::TempDir& d, std::vector<double> e,
              std::function<double(int, int, int)> v) {
  // Two by two cells keep the element numbers easy to work out: with ne energies, cell (k, i, j)
  // is element k + ne * ((i - 1) + 2 * (j - 1)).
  testkit::QeuCubeFixture c;
  c.ccd = 0;
  c.energies = std::move(e);
  c.nx = 2;
  c.ny = 2;
  c.value = std::move(v);
  testkit::write_qeu_cubes(d.file("qeu.fits"), {c});
}

// Ten AXAF_CONTAM extensions of one component; CCD 4's changed by f.
void contam_file(const testkit::TempDir& d, const std::function<void(testkit::ContamComponent&)>& f,
                 bool empty_ccd4 = false) {
  testkit::ContamComponent c;
  std::vector<testkit::ContamExtension> exts = testkit::contam_for_all_ccds({c});
  // f must run before the components are cleared, because it is handed the first of them.
  f(exts[4].comps[0]);
  if (empty_ccd4) exts[4].comps.clear();
  testkit::write_axaf_contam(d.file("contam.fits"), exts);
}

// The folder of the running case, for the calls that read from it.
const testkit::TempDir* g_dir = nullptr;
// Works only between SetUp and TearDown, while g_dir is set. The call functions take no arguments,
// so this is how they reach the folder.
std::string path(const char* file) { return g_dir->file(file); }

// Built once, on first use, when the tests are registered and no folder exists yet. Nothing may
// touch a file here; the work sits in the lambdas and runs inside the test.
const std::vector<TableCase>& cases() {
  static const std::vector<TableCase> v = {
      {"QeFitsEnergy",
       [](const testkit::TempDir& d) {
         // A good table for CCD 3 comes first, so the message must name the CCD that was asked for
         // and count rows within its own table: index 2 is row 3.
         testkit::QeCurve c = curve(7);
         c.energy[2] = kNaN;
         testkit::write_axaf_qe(d.file("qe.fits"), {curve(3), c});
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         std::vector<float> e, q;
         calib::read_ccd_qe_(path("qe.fits"), n, e, q, 7);
       },
       "qe.fits", {"column ENERGY, row 3 of the AXAF_QE table of CCD 7 in ", "is NaN"}},
      {"QeFitsValue",
       [](const testkit::TempDir& d) {
         testkit::QeCurve c = curve(3);
         // A negative infinity must be reported with its sign.
         c.qe[0] = -kInf;
         testkit::write_axaf_qe(d.file("qe.fits"), {c});
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         std::vector<float> e, q;
         calib::read_ccd_qe_(path("qe.fits"), n, e, q, 3);
       },
       "qe.fits", {"column QE, row 1 of the AXAF_QE table of CCD 3 in ", "is -Infinity"}},
      {"QeText",
       [](const testkit::TempDir& d) {
         // 2e99 is a finite double but exceeds the largest float, about 3.4e38, so it becomes
         // Infinity when narrowed. The check must therefore look at the narrowed value. The
         // heading line is not counted as a row.
         d.write("qe.qdp", "Energy(keV) QE*Filt_trans\n0.1 0.5\n1 0.5\n2e99 0.5\n");
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         std::vector<float> e, q;
         calib::read_ccd_qe_(path("qe.qdp"), n, e, q, 3);
       },
       "qe.qdp", {"column 'Energy(keV)', row 3 of the QDP table ", "is Infinity"}},
      {"QeTweak",
       [](const testkit::TempDir& d) {
         // The QE table itself is valid, so the run gets as far as the tweak. The parameter name
         // ends in the CCD number, which must match the CCD of the call.
         testkit::write_axaf_qe(d.file("qe.fits"), {curve(3)});
         d.write("tweak.txt", "0.1 1\nnan 1\n12 1\n");
         return std::vector<std::string>{"ccd_qe=" + d.file("qe.fits"),
                                         "ccd_qe_tweak_3=" + d.file("tweak.txt")};
       },
       [] { calib::ccd_qe_main_(1.0f, 3); },
       "tweak.txt", {"column 1 (energy), row 2 of the QE tweak table ", "is NaN"}},
      {"OnaxisFits",
       [](const testkit::TempDir& d) {
         // The whole curve sits in one row as vectors, so the message counts elements within row 1
         // and not rows.
         testkit::write_axaf_axeffa(d.file("area.fits"), {0.1, 1.0, 5.0}, {0.2, 1.2, 6.0},
                                    {100.0, 200.0, kNaN});
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         std::vector<float> e, a;
         calib::read_hrma_onaxis_ea_fits_(path("area.fits"), n, e, a);
       },
       "area.fits", {"column EFFAREA, element 3 of row 1 of the AXAF_AXEFFA table in ", "is NaN"}},
      {"OnaxisText",
       [](const testkit::TempDir& d) {
         // The infinity has to survive being written as text and parsed back; the second value is
         // data row 2.
         d.write("area.rdb", testkit::rdb_onaxis_text({0.1, 1.0, 5.0}, {100.0, kInf, 300.0}));
         return std::vector<std::string>{"hrma_onaxis_area=" + d.file("area.rdb")};
       },
       [] { calib::hrma_onaxis_ea_(1.0f); },
       "area.rdb", {"column 'ea_hrma', row 2 of the RDB table ", "is Infinity"}},
      {"VignettingFits",
       [](const testkit::TempDir& d) {
         testkit::VignetBlock b;
         b.energ_lo = {0.5, 5.0};
         b.energ_hi = {1.5, 6.0};
         b.theta = {0, 10};
         b.phi = {kNaN, 180};
         // Two energies, two theta and two phi values need 8 cells. They are all valid, so the NaN
         // in PHI is the only fault.
         b.vignet.assign(8, 1.0);
         testkit::write_axaf_vignet(d.file("vign.fits"), {b});
         return std::vector<std::string>{};
       },
       [] {
         calib::VignettingGrid g;
         calib::read_hrma_vignetting_fits_(path("vign.fits"), g);
       },
       "vign.fits", {"column PHI, element 1 of row 1 of the AXAF_VIGNET table (SHELL 1111) in ", "is NaN"}},
      {"VignettingText",
       [](const testkit::TempDir& d) {
         std::vector<testkit::VignetRow> rows =
             testkit::rdb_vignet_grid(3, [](double, double, double) { return 1.0; });
         // Index 10 is row 11 of the data, as the column heading is not counted.
         rows[10].theta = kNaN;
         d.write("vign.rdb", testkit::rdb_vignet_text(rows));
         return std::vector<std::string>{"hrma_vignetting=" + d.file("vign.rdb")};
       },
       [] { calib::hrma_vignetting_(1.0f, 0.0f, 0.0f); },
       "vign.rdb", {"column 'theta', row 11 of the RDB table ", "is NaN"}},
      {"QeuEnergy",
       [](const testkit::TempDir& d) {
         // The NaN energy must be named as such; it also breaks the ascending order, since it
         // compares false with its neighbours.
         qeu_file(d, {1.0, kNaN, 3.0}, [](int, int, int) { return 1.0; });
         return std::vector<std::string>{};
       },
       [] {
         int ne = 0, nx = 0, ny = 0;
         std::array<float, 3> crpix{}, crval{}, cdelt{};
         std::vector<float> e, q;
         calib::read_ccd_qeu_(path("qeu.fits"), ne, nx, ny, crpix, crval, cdelt,
                              calib::kQeuCubeCapacity, e, q, 0);
       },
       "qeu.fits", {"column ENERGY, element 2 of row 1 of the AXAF_QEU table of CCD 0 in ", "is NaN"}},
      {"QeuCube",
       [](const testkit::TempDir& d) {
         // Spoils one cell that is off the start on two axes, so a wrong axis order would report
         // another element: 2 + 2 * ((2 - 1) + 2 * 0) = 4.
         qeu_file(d, {1.0, 2.0}, [](int k, int i, int j) { return k == 2 && i == 2 && j == 1 ? kInf : 1.0; });
         return std::vector<std::string>{};
       },
       [] {
         int ne = 0, nx = 0, ny = 0;
         std::array<float, 3> crpix{}, crval{}, cdelt{};
         std::vector<float> e, q;
         calib::read_ccd_qeu_(path("qeu.fits"), ne, nx, ny, crpix, crval, cdelt,
                              calib::kQeuCubeCapacity, e, q, 0);
       },
       // Energy fastest, then x, then y: (2, 2, 1) is element 4.
       "qeu.fits", {"column QEU, element 4 of row 1 of the AXAF_QEU table of CCD 0 in ", "is Infinity"}},
      {"ContaminationEnergy",
       [](const testkit::TempDir& d) {
         // The line starting with # is skipped and not counted, so the infinity is in row 2.
         d.write("cont.txt", "# energy trans\n0.1 0.5\ninf 0.6\n");
         return std::vector<std::string>{};
       },
       [] {
         std::vector<float> e, t;
         int n = 0;
         calib::load_qe_cont_(path("cont.txt"), e, t, n);
       },
       "cont.txt", {"column 1 (energy), row 2 of the contamination table ", "is Infinity"}},
      {"ContaminationTransmissionZero",
       [](const testkit::TempDir& d) {
         // Zero is finite but still refused: a transmission has to be above 0, and the message
         // says so in place of naming a NaN or an infinity.
         d.write("cont.txt", "0.1 0.5\n1 0.7\n2 0\n");
         return std::vector<std::string>{};
       },
       [] {
         std::vector<float> e, t;
         int n = 0;
         calib::load_qe_cont_(path("cont.txt"), e, t, n);
       },
       "cont.txt", {"column 2 (transmission), row 3 of the contamination table ", "is 0, not a number above 0"}},
      {"ContaminationTransmissionNaN",
       [](const testkit::TempDir& d) {
         d.write("cont.txt", "0.1 nan\n1 0.7\n");
         return std::vector<std::string>{};
       },
       [] {
         std::vector<float> e, t;
         int n = 0;
         calib::load_qe_cont_(path("cont.txt"), e, t, n);
       },
       "cont.txt", {"column 2 (transmission), row 1 of the contamination table ", "is NaN"}},
      {"TimeLaws",
       [](const testkit::TempDir& d) {
         // The fourth value of the second law is spoiled. The date asked for, 2001, lies between
         // the two laws, and the table is refused before any factor is returned.
         d.write("tdep.txt", testkit::cont_time_dep_text({{1999, 0, 0, 0, 0, 0}, {2005, 1, 1, kNaN, 1, 1}}));
         return std::vector<std::string>{"cont_time_dep=" + d.file("tdep.txt")};
       },
       [] { calib::tau_time_dep_(2001.0f, 0); },
       "tdep.txt", {"column 4 (taufs3), row 2 of the time-law table ", "is NaN"}},
      {"CaldbMu",
       [](const testkit::TempDir& d) {
         // Only CCD 4 is changed; the tables of the other CCDs stay valid, so the message has to
         // single out the right extension.
         contam_file(d, [](testkit::ContamComponent& c) { c.mu[1] = kNaN; });
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         // Loads into the shared tables, which is one reason for the reset before each case.
         calib::load_qe_cont_caldb_(path("contam.fits"), calib::cont_caldb_tables(), n);
       },
       "contam.fits", {"column MU, element 2 of row 1 of the AXAF_CONTAM table of CCD 4 in ", "is NaN"}},
      {"CaldbTime",
       [](const testkit::TempDir& d) {
         contam_file(d, [](testkit::ContamComponent& c) { c.time[0] = -kInf; });
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         calib::load_qe_cont_caldb_(path("contam.fits"), calib::cont_caldb_tables(), n);
       },
       "contam.fits", {"column TIME, element 1 of row 1 of the AXAF_CONTAM table of CCD 4 in ", "is -Infinity"}},
      {"CaldbTau1",
       [](const testkit::TempDir& d) {
         contam_file(d, [](testkit::ContamComponent& c) { c.tau1[1] = kNaN; });
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         calib::load_qe_cont_caldb_(path("contam.fits"), calib::cont_caldb_tables(), n);
       },
       "contam.fits", {"column TAU1, element 2 of row 1 of the AXAF_CONTAM table of CCD 4 in ", "is NaN"}},
      {"CaldbMap",
       [](const testkit::TempDir& d) {
         contam_file(d, [](testkit::ContamComponent& c) {
           // Pixel (5, 2) of a map 1024 pixels wide with x fastest is element (2 - 1) * 1024 + 5 =
           // 1029.
           c.fxy = [](int x, int y) { return x == 5 && y == 2 ? std::nanf("") : 0.0f; };
         });
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         calib::load_qe_cont_caldb_(path("contam.fits"), calib::cont_caldb_tables(), n);
       },
       "contam.fits", {"column FXY, element 1029 of row 1 of the AXAF_CONTAM table of CCD 4 in ", "is NaN"}},
      {"CaldbEmptyTable",
       [](const testkit::TempDir& d) {
         // The change does nothing here; the last argument removes the rows of CCD 4 and leaves
         // its extension in place.
         contam_file(d, [](testkit::ContamComponent&) {}, true);
         return std::vector<std::string>{};
       },
       [] {
         int n = 0;
         calib::load_qe_cont_caldb_(path("contam.fits"), calib::cont_caldb_tables(), n);
       },
       "contam.fits", {"the AXAF_CONTAM table of CCD 4 in ", " has no rows"}},
      {"GtiStart",
       [](const testkit::TempDir& d) {
         const double t = testkit::mission_time_of_day_after_1999(1000);
         // The first interval is valid, so the check has to go past row 1.
         testkit::gti::write_gti_file(d.file("gti.fits"), {t, kNaN}, {t + 100, t + 300});
         // corrarf_ also needs a contamination table, so a valid one is supplied and the GTI value
         // is the only fault.
         return std::vector<std::string>{"gtifile=" + d.file("gti.fits"),
                                         "qe_cont=" + d.write("cont.txt", "0.1 0.5\n10 0.9\n")};
       },
       [] { calib::corrarf_(1.0f); },
       "gti.fits", {"column START, row 2 of the GTI table ", "is NaN"}},
      {"GtiStop",
       [](const testkit::TempDir& d) {
         const double t = testkit::mission_time_of_day_after_1999(1000);
         testkit::gti::write_gti_file(d.file("gti.fits"), {t}, {kInf});
         return std::vector<std::string>{"gtifile=" + d.file("gti.fits")};
       },
       [] {
         float date = 0;
         // Asks for the observation date directly, so no contamination table is needed.
         calib::corrarf_get_obs_date_(date);
       },
       "gti.fits", {"column STOP, row 1 of the GTI table ", "is Infinity"}},
  };
  return v;
}

class TableValues : public ::testing::TestWithParam<TableCase> {
 protected:
  // The folder belongs to the running test, so the shared pointer is set for its duration and
  // cleared again before the folder goes away.
  void SetUp() override { g_dir = &dir_; }
  void TearDown() override { g_dir = nullptr; }
  testkit::TempDir dir_;
};

TEST_P(TableValues, StopNamingFileTableColumnRowAndValue) {
  const TableCase& c = GetParam();
  // Comes first because the words contain the paths of the files written here.
  const std::vector<std::string> words = c.inputs(dir_);
  // Forgets the tables kept from earlier cases; a table that counts as loaded might otherwise be
  // used without reading this case's file.
  qetest::start(words);
  calibtest::set_params(words);
  const auto o = calibtest::capture(c.call);
  EXPECT_TRUE(o.exited) << o.err;
  EXPECT_EQ(o.status, 1);
  // Takes the last error block, since notices such as a load message can stand before it and could
  // themselves contain the file name.
  const std::size_t at = o.err.rfind("\nERROR: ");
  // Has to end the test when nothing is found: substr with npos would throw.
  ASSERT_NE(at, std::string::npos) << o.err;
  const std::string message = o.err.substr(at);
  EXPECT_NE(message.find(dir_.file(c.file)), std::string::npos) << message;
  for (const std::string& w : c.words) EXPECT_NE(message.find(w), std::string::npos) << w << "\n" << message;
}

// The names become part of the test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Readers, TableValues, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
