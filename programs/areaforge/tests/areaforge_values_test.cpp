// areaforge takes no calibration value that is not a finite number: such a
// value stops the run where the table is read, with a message naming the
// file, the table, the column, the row and the value, and no ARF is written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "programs/areaforge/tests/areaforge_test_support.h"
#include "testing/fits_read.h"
#include "testing/fixtures_areaforge.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace {

using namespace aftest;
namespace af = testkit::areaforge;
using Args = std::vector<std::string>;

// Both values are finite in no precision, so they stay bad whichever real type a fixture or the
// program keeps them in. The text tables below spell them out as nan, NaN or inf instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A QE that varies with energy, 0.05..20 keV in 25 points.
testkit::QeCurve varying_curve(int ccd) {
  // The 25 points span 24 equal steps, hence the divisor 24: i = 0 gives 0.05 keV and i = 24 gives
  // 20 keV. The QE rises from 0.301 to 0.7, so the curve itself is finite and ascending until a
  // caller changes a point.
  testkit::QeCurve c;
  c.ccd_id = ccd;
  for (int i = 0; i < 25; ++i) {
    const double e = 0.05 + 19.95 * i / 24.0;
    c.energy.push_back(e);
    c.qe.push_back(0.3 + 0.02 * e);
  }
  return c;
}

// One bad calibration value and what the error must say about it. The inputs are a function, not
// ready words, because the test folder exists only while a test runs; the test body calls it with
// the fixture's own folder.
struct BadValue {
  const char* name;
  // Writes the inputs into the folder and gives the calibration words of the
  // run (mirror, vignetting, QE) with the bad value in one of them.
  std::function<Args(const testkit::TempDir&)> inputs;
  // Texts the message must hold (the file is given relative to the folder).
  const char* file;
  // Each text is looked for on its own, so their order in the message does not matter. Rows and
  // elements are counted from 1 here, while the code that plants the value indexes from 0.
  std::vector<std::string> words;
};

// Uses the same file names and arguments as the fixture's SetUp, so in the fixture's folder it
// writes those two files again rather than adding new ones.
Args flat_mirror(const testkit::TempDir& d) {
  return {"hrma_onaxis_area=" + af::write_flat_onaxis_area(d, "area.rdb", 400.0),
          "hrma_vignetting=" + af::write_flat_vignetting(d, "vign.rdb")};
}

// Changes one point of the S3 curve (CCD 7) and leaves S2 good; the one-pixel spectrum lies on S3,
// so the bad table belongs to the chip in use. The row counts from 1 and must be 1 to 25: row 5
// changes index 4. Any column name but ENERGY changes the QE.
Args qe_with(const testkit::TempDir& d, const char* column, int row, double value) {
  testkit::QeCurve s2 = varying_curve(6), s3 = varying_curve(7);
  (std::string(column) == "ENERGY" ? s3.energy : s3.qe)[static_cast<std::size_t>(row - 1)] = value;
  testkit::write_axaf_qe(d.file("qe.fits"), {s2, s3});
  Args a = flat_mirror(d);
  a.push_back("ccd_qe=" + d.file("qe.fits"));
  return a;
}

// A flat mirror with a vignetting grid of two energies, the given angles and
// azimuths 0 and 180, all 1 but the value at index bad.
Args two_energy_vignetting(const testkit::TempDir& d, const std::vector<double>& theta,
                           std::size_t bad = 8, double bad_value = 1.0) {
  // With two angles the grid has 2 energies x 2 angles x 2 azimuths = 8 values, indices 0 to 7.
  testkit::VignetBlock b = two_energy_vignet(theta);
  // The default index 8 lies just past a two-angle grid, so nothing is replaced and the fault can
  // sit in the angles alone. With index 5 the sixth value is replaced, which the message calls
  // element 6.
  if (bad < b.vignet.size()) b.vignet[bad] = bad_value;
  testkit::write_axaf_vignet(d.file("vign.fits"), {b});
  return Args{"hrma_onaxis_area=" + af::write_flat_onaxis_area(d, "area.rdb", 400.0),
              "hrma_vignetting=" + d.file("vign.fits"), "ccd_qe=1"};
}

// GoogleTest finds this overload by the argument's type and prints the case by its name in test
// listings and failures; without it the struct would be shown as raw bytes.
void PrintTo(const BadValue& b, std::ostream* os) { *os << b.name; }

// The list is built once, on the first call, and lives to the end of the program, so the returned
// reference stays valid. The lambdas only describe the inputs here; no file is written until a
// test calls one.
const std::vector<BadValue>& cases() {
  static const std::vector<BadValue> v = {
      {"QeEnergyNaN", [](const testkit::TempDir& d) { return qe_with(d, "ENERGY", 5, kNaN); },
       "qe.fits", {"AXAF_QE", "CCD 7", "column ENERGY", "row 5", "NaN"}},
      {"QeValueInfinite", [](const testkit::TempDir& d) { return qe_with(d, "QE", 9, kInf); },
       "qe.fits", {"AXAF_QE", "CCD 7", "column QE", "row 9", "Infinity"}},
      {"QeTextNaN",
       [](const testkit::TempDir& d) {
         Args a = flat_mirror(d);
         // The heading line is not counted as a row: the nan stands on the third line of the text
         // but in data row 2.
         d.write("qe.qdp", "Energy(keV) QE*Filt_trans\n0.05 0.5\n1.0 nan\n20 0.5\n");
         a.push_back("ccd_qe=" + d.file("qe.qdp"));
         return a;
       },
       "qe.qdp", {"QE*Filt_trans", "row 2", "NaN"}},
      {"QeTweakInfinite",
       [](const testkit::TempDir& d) {
         // Putting 0.3 in row 1 keeps the QE table good (that point was 0.301), so the tweak file
         // is the only input with a bad value.
         Args a = qe_with(d, "QE", 1, 0.3);
         d.write("tweak.txt", "0.05 1\n2 inf\n20 1\n");
         a.push_back("ccd_qe_tweak_7=" + d.file("tweak.txt"));
         return a;
       },
       "tweak.txt", {"row 2", "Infinity"}},
      {"OnaxisAreaNaN",
       [](const testkit::TempDir& d) {
         // The three lists are the bins' lower edges, upper edges and areas. Only the second area
         // is bad, so the message must give element 2 of EFFAREA and not blame an energy column.
         testkit::write_axaf_axeffa(d.file("area.fits"), {0.05, 1.0, 5.0}, {0.15, 1.2, 20.0},
                                    {400.0, kNaN, 400.0});
         return Args{"hrma_onaxis_area=" + d.file("area.fits"),
                     "hrma_vignetting=" + af::write_flat_vignetting(d, "vign.rdb"), "ccd_qe=1"};
       },
       "area.fits", {"AXAF_AXEFFA", "column EFFAREA", "element 2", "NaN"}},
      {"OnaxisEnergyInfinite",
       [](const testkit::TempDir& d) {
         // Here the areas are good and the upper edge of the second bin is infinite, so the energy
         // columns must be checked as well as the areas.
         testkit::write_axaf_axeffa(d.file("area.fits"), {0.05, 1.0, 5.0}, {0.15, kInf, 20.0},
                                    {400.0, 400.0, 400.0});
         return Args{"hrma_onaxis_area=" + d.file("area.fits"),
                     "hrma_vignetting=" + af::write_flat_vignetting(d, "vign.rdb"), "ccd_qe=1"};
       },
       "area.fits", {"AXAF_AXEFFA", "column ENERG_HI", "element 2", "Infinity"}},
      {"OnaxisTextNaN",
       [](const testkit::TempDir& d) {
         // An rdb text has two heading lines, the column names and the column types, so the NaN on
         // the fourth line is in data row 2.
         d.write("area.rdb", "energy\tea_hrma\nN\tN\n0.05\t400\n1\tNaN\n20\t400\n");
         return Args{"hrma_onaxis_area=" + d.file("area.rdb"),
                     "hrma_vignetting=" + af::write_flat_vignetting(d, "vign.rdb"), "ccd_qe=1"};
       },
       "area.rdb", {"ea_hrma", "row 2", "NaN"}},
      {"VignettingNaN", [](const testkit::TempDir& d) { return two_energy_vignetting(d, {0, 30}, 5, kNaN); },
       "vign.fits", {"AXAF_VIGNET", "column VIGNET", "element 6", "NaN"}},
      {"VignettingThetaNaN", [](const testkit::TempDir& d) { return two_energy_vignetting(d, {0, kNaN}); },
       "vign.fits", {"AXAF_VIGNET", "column THETA", "element 2", "NaN"}},
      {"VignettingTextNaN",
       [](const testkit::TempDir& d) {
         std::vector<testkit::VignetRow> rows = testkit::rdb_vignet_grid(
             30, [](double, double, double) { return 1.0; });
         // The grid must have more than 100 rows, as the index is not checked. Index 100 is the
         // row the message calls 101, which shows that the count goes on correctly far into a
         // table.
         rows[100].aeff = kNaN;
         d.write("vign.rdb", testkit::rdb_vignet_text(rows));
         return Args{"hrma_onaxis_area=" + af::write_flat_onaxis_area(d, "area.rdb", 400.0),
                     "hrma_vignetting=" + d.file("vign.rdb"), "ccd_qe=1"};
       },
       "vign.rdb", {"aeff", "row 101", "NaN"}},
      {"MirrorContaminationNaN",
       [](const testkit::TempDir& d) {
         Args a = flat_mirror(d);
         a.push_back("ccd_qe=1");
         // The write gives back the file's path, so the word can be built in the same step. This
         // table has no heading, so its second line is row 2.
         a.push_back("hrmacont=" + d.write("hrmacont.txt", "0.05 0.9\n1 nan\n20 0.9\n"));
         return a;
       },
       "hrmacont.txt", {"row 2", "NaN"}},
  };
  return v;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadCalibrationValueTest : public AreaforgeRun, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadCalibrationValueTest, StopsNamingFileTableColumnRowAndValue) {
  const BadValue& c = GetParam();
  one_pixel_spectrum();
  // The inputs must be written before run_refused is called, because it records the folder's names
  // first and then demands the same names after the run.
  Args args = c.inputs(dir_);
  for (const char* w : {"aimpoint=as1", "fpsys=fp-1.1", "engrid=0.5:1.5:0.25"}) args.push_back(w);
  const auto r = run_refused(args);
  // The last error is taken, and the newline before it makes sure it starts a line. The text from
  // there to the end of the error output is searched, so words in earlier output cannot satisfy
  // the checks.
  const std::size_t at = r.err.rfind("\nERROR: ");
  // The test has to end here when there is no error line, since substr at npos would throw.
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string message = r.err.substr(at);
  EXPECT_NE(message.find(dir_.file(c.file)), std::string::npos) << message;
  for (const std::string& w : c.words) EXPECT_NE(message.find(w), std::string::npos) << w << ": " << message;
  EXPECT_NE(message.find("not a finite number"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Tables, BadCalibrationValueTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A real parameter whose value gives no finite number in the precision it is
// kept in (1e308 as a 32-bit real) would put an infinity into the ARF or its
// header: it is refused.
struct BadParameter {
  const char* name;
  // Must not be empty, as the test takes the first word to build the expected message. Any further
  // words are good ones that go with the bad parameter in that run.
  std::vector<std::string> words;  // the bad one first
};
// Prints a failing case by its name, as for BadValue.
void PrintTo(const BadParameter& b, std::ostream* os) { *os << b.name; }

class BadParameterTest : public AreaforgeRun, public ::testing::WithParamInterface<BadParameter> {};

// Every other input is valid, including a GTI file and a contamination table, so the run has no
// reason to stop but the bad parameter. The message must quote the word just as it was given.
TEST_P(BadParameterTest, IsRefused) {
  one_pixel_spectrum();
  const double mid = testkit::mission_time_of_day_after_1999(1000);
  // One good time interval, 1000 wide and centred on mid.
  testkit::gti::write_gti_file(dir_.file("gti.fits"), {mid - 500}, {mid + 500});
  dir_.write("cont.txt", testkit::qe_cont_text({{0.1, 0.5}, {20.0, 0.9}}));
  Args args = GetParam().words;
  for (const std::string& w : std::vector<std::string>{"aimpoint=as1", "fpsys=fp-1.1", "engrid=0.5:1.5:0.25", "ccd_qe=1",
        "hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign_, "gtifile=" + dir_.file("gti.fits"),
        "qe_cont=" + dir_.file("cont.txt"), "phafile=" + pha_, "o=" + out_})
    args.push_back(w);
  // Taken after all inputs are written and right before the run. The output does not exist yet, so
  // an ARF left by the run would show up as a new name in the folder.
  const testkit::FileSnapshot before({pha_, out_});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run(args);
  EXPECT_EQ(r.status, 1);
  const std::string& bad = GetParam().words.front();
  const std::string name = bad.substr(0, bad.find('='));
  // The whole word is expected, value as typed, for example "parameter shift_from_zd=1e308 does
  // not give a finite number". The newlines at both ends pin it to a line of its own.
  EXPECT_NE(r.err.find("\nERROR: parameter " + bad + " does not give a finite number\n"),
            std::string::npos)
      << r.err;
  expect_untouched(r, before, names);
}

// A 32-bit real reaches about 3.4e38 in size, so 1e39 and -4e38 are just out of its range though a
// double holds them, while 1e309 overflows a double too. The two rmfpos cases put the bad number
// inside a list, once with spaces and once with commas, and both nan and an overflow must be
// caught there.
INSTANTIATE_TEST_SUITE_P(
    Parameters, BadParameterTest,
    ::testing::Values(BadParameter{"Redshift", {"shift_from_zd=1e308"}},
                      BadParameter{"Absorption", {"unabsorb=1e309"}},
                      BadParameter{"DeadArea", {"dead_area_cor=1e308"}},
                      BadParameter{"LowEnergyFactor", {"ccd_qe_lowecor=1e308"}},
                      BadParameter{"LowEnergyThreshold", {"e_qe_lowecor=-4e38", "ccd_qe_lowecor=0.9"}},
                      BadParameter{"ContaminationNorm",
                                   {"corrarf_norm=1e39", "correct_acis_contamination=yes"}},
                      BadParameter{"ExtraContamination",
                                   {"contcor=-1e40", "correct_acis_contamination=spatial"}},
                      BadParameter{"ExtraContaminationCaldb",
                                   {"contcor=1e39", "correct_acis_contamination=caldb"}},
                      BadParameter{"ObservationDate",
                                   {"corrarf_obs_date=1e39", "expert_mode=yes",
                                    "correct_acis_contamination=spatial"}},
                      BadParameter{"OpticalAxis", {"optaxis_detx=-1e39"}},
                      BadParameter{"PixelScale", {"detpixscale=1e39"}},
                      BadParameter{"StfShift", {"stf_shift_y=1e39", "stf_shift_z=0"}},
                      BadParameter{"ExplicitChipPosition", {"rmfpos=7 nan 512"}},
                      BadParameter{"ExplicitDetPosition", {"rmfpos=7,512,512,4000,1e39"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The on-axis area extrapolated past the table's end falls below 0 from
// 3 keV: those bins have area 0, never a negative one, with one warning.
TEST_F(AreaforgeRun, NegativeExtrapolatedAreaGivesZeroBins) {
  one_pixel_spectrum();
  // The line through the two points is 150 - 50 E: 100 at 1 keV, 50 at 2, 0 at 3 and -100 at 5.
  // The table ends at 2 keV, so everything above that is extrapolated.
  const std::string area = af::write_onaxis_area(dir_, "falling.rdb", {{1.0, 100.0}, {2.0, 50.0}});
  // The grid gives five bins starting at 1, 2, 3, 4 and 5 keV; the last number is the start of the
  // last bin, not its end. With a QE of 1 and flat vignetting the ARF is the mirror area itself.
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=1:5:1", "ccd_qe=1",
                      "hrma_onaxis_area=" + area, "hrma_vignetting=" + vign_, "aimpoint=as1",
                      "fpsys=fp-1.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto arf = testkit::read_float_column(out_, "SPECRESP", "SPECRESP");
  // Ends the test on a wrong size, because the fixed indices below would otherwise read past the
  // end.
  ASSERT_EQ(arf.size(), 5u);
  // Bin [1, 2]: the mean of 100, 87.5, 75, 62.5, 50; bin [2, 3] of 50 .. 0;
  // the others are 0 at every point.
  EXPECT_NEAR(arf[0], 75.0, 1e-3);
  // Over [2, 3] the points are 50, 37.5, 25, 12.5 and 0, whose mean is 25.
  EXPECT_NEAR(arf[1], 25.0, 1e-3);
  for (std::size_t i = 2; i < arf.size(); ++i) EXPECT_EQ(arf[i], 0.0f) << i;
  EXPECT_NE(r.err.find("WARNING: the on-axis area of " + area + " extrapolated to"), std::string::npos)
      << r.err;
  // The first and last match are the same, so there is exactly one warning. With no warning both
  // would be npos and equal too; the check before this one rules that out.
  EXPECT_EQ(r.err.find("WARNING"), r.err.rfind("WARNING")) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

// On the observatory's own QE file, a map of two pixels on S2 and S3 with a
// flat mirror: each bin is the weighted mean of the two chips' tabulated QE
// at the bin's middle, worked out here from the same table.
TEST_F(AreaforgeRun, RealQeFile) {
  SKIP_WITHOUT_REALDATA("acisD1997-04-17qeN0006.fits");
  const std::string qe = testkit::realdata_dir() + "/acisD1997-04-17qeN0006.fits";
  const testkit::QeCurve s2 = testkit::read_axaf_qe_curve(qe, 6);
  const testkit::QeCurve s3 = testkit::read_axaf_qe_curve(qe, 7);
  // The map gives weight 1 to S2 and weight 3 to S3, which are the factors in the expected mean
  // below.
  s2_then_s3_spectrum();
  // The bins start at 0.3, 0.5 and so on up to 9.9 keV: 9.6 / 0.2 + 1 = 49 bins.
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=0.3:9.9:0.2", "ccd_qe=" + qe,
                      "hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign_, "aimpoint=as1",
                      "fpsys=fp-1.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const auto lo = testkit::read_float_column(out_, "SPECRESP", "ENERG_LO");
  const auto hi = testkit::read_float_column(out_, "SPECRESP", "ENERG_HI");
  const auto arf = testkit::read_float_column(out_, "SPECRESP", "SPECRESP");
  ASSERT_EQ(arf.size(), 49u);
  for (std::size_t k = 0; k < arf.size(); ++k) {
    // The edge is widened to double before the sum, so the middle is not rounded to single
    // precision before the table is interpolated.
    const double e = 0.5 * (static_cast<double>(lo[k]) + hi[k]);
    // 400 is the flat mirror area and 4 the sum of the weights. If the QE were 0.6 on S2 and 0.8
    // on S3, the bin would be 400 x (0.6 + 2.4) / 4 = 300.
    const double want = 400.0 * (1.0 * testkit::interpolate_curve(s2, e) +
                                 3.0 * testkit::interpolate_curve(s3, e)) / 4.0;
    // The tolerance is relative, about 0.006 for a value of 300, with a small absolute part so
    // that an expected 0 does not demand an exact match.
    EXPECT_NEAR(arf[k], want, 2e-5 * want + 1e-6) << e << " keV";
  }
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

// A weight map whose header declares more pixels than its file holds stops
// the run before anything is sized by it.
TEST_F(AreaforgeRun, WeightMapLargerThanItsFileStops) {
  std::string header;
  for (const char* card :
       {"SIMPLE  =                    T", "BITPIX  =                  -32", "NAXIS   =                    2",
        "NAXIS1  =                40000", "NAXIS2  =                40000", "CTYPE1  = 'DETX-LIN'",
        "CTYPE2  = 'DETY-LIN'", "CRVAL1  =               4096.5", "CRVAL2  =               4096.5",
        "CRPIX1  =                  1.0", "CRPIX2  =                  1.0", "CDELT1  =                  1.0",
        "CDELT2  =                  1.0", "END"}) {
    std::string c = card;
    // A FITS header card is exactly 80 characters with no line ends, so each is padded with
    // blanks; a shorter one would shift all the cards after it.
    c.resize(80, ' ');
    header += c;
  }
  // FITS headers and data come in blocks of 2880 bytes. The 14 cards take 1120, and blanks fill
  // the rest so that the data start at the next block.
  header.resize(2880, ' ');
  // The header promises 40000 x 40000 pixels of 4 bytes, 6.4 GB, but one block of 2880 bytes
  // follows, enough for 720 pixels. The string is built with a count because a plain literal would
  // end at its first zero byte.
  const std::string map = dir_.write("map.fits", header + std::string(2880, '\0'));
  const testkit::FileSnapshot before({map, out_});
  const auto names = testkit::folder_names(dir_.path());
  // The map is given directly and the header update is turned off, so this run needs no spectrum
  // and none is written.
  const auto r = run({"updateheader=no", "wmap=" + map, "o=" + out_, "engrid=1:2:0.5", "ccd_qe=1",
                      "hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign_, "aimpoint=as1",
                      "fpsys=fp-1.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: the image of " + map +
                       " declares 40000 x 40000 pixels, more than its file holds\n"),
            std::string::npos)
      << r.err;
  expect_untouched(r, before, names);
  // For children, ru_maxrss is the size of the largest child waited for so far, in kilobytes on
  // Linux. It covers earlier runs of the same test process too, so a large one among them would
  // also fail this check. The limit is 200 MB, far below the 6.4 GB the map declares.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "kilobytes at the most held by a child";
}

// So does a vignetting table whose column declares more values than the file holds.
TEST_F(AreaforgeRun, VignettingTableLargerThanItsFileStops) {
  one_pixel_spectrum();
  testkit::VignetBlock b = two_energy_vignet({0, 30});
  // The two-angle grid needs only 8 values; 2000 make the column long enough that the file can be
  // cut inside its data.
  b.vignet.assign(2000, 1.0);
  const std::string vign = dir_.file("vign.fits");
  testkit::write_axaf_vignet(vign, {b});
  // The cut comes after the table is complete, so the header still declares the full column, and
  // before the snapshot, so the cut file is what must stay unchanged.
  testkit::cut_fits_file_in_data_of(vign, 2, 100);
  // The vignetting file is watched along with the spectrum and the output, as a refused run must
  // not alter its calibration input either.
  const testkit::FileSnapshot before({pha_, out_, vign});
  const auto names = testkit::folder_names(dir_.path());
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "ccd_qe=1",
                      "hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign, "aimpoint=as1",
                      "fpsys=fp-1.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: the AXAF_VIGNET table of " + vign +
                       " declares more data than its file holds\n"),
            std::string::npos)
      << r.err;
  expect_untouched(r, before, names);
}

// Inputs that would make every bin of the ARF, or some, not a number: each
// is refused where it is read, naming the file, the column and row (or the
// pixel) and the value; no ARF is written and the spectrum is untouched.
struct BadInput {
  // Unlike BadValue, a case here gives the complete message, and its inputs supply all the words
  // but the two that run_refused adds.
  const char* name;
  // Writes the inputs into the folder and gives every word of the run but
  // phafile and o.
  std::function<Args(const testkit::TempDir&)> inputs;
  // Compared as a whole line, so a change of wording, number format or row count in the program
  // has to be followed here.
  const char* message;  // after "ERROR: "; "<dir>" stands for the folder
};
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

// Added by on_grid and flat_calibration. A new case should pass through just one of them, or these
// words appear twice.
const std::vector<std::string> kGeometry = {"aimpoint=as1", "fpsys=fp-1.1"};

// The words of a run on the five-bin grid 0.5..1.5 keV and the S3 aim point.
Args on_grid(Args a) {
  a.push_back("engrid=0.5:1.5:0.25");
  a.insert(a.end(), kGeometry.begin(), kGeometry.end());
  return a;
}

// Chooses no energy grid: the caller must pass engrid or a respfile among the extra words.
Args flat_calibration(const testkit::TempDir& d, Args more) {
  Args a = flat_mirror(d);
  a.push_back("ccd_qe=1");
  a.insert(a.end(), kGeometry.begin(), kGeometry.end());
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A response of three bins 0.5..2 keV, one edge replaced.
Args response_with(const testkit::TempDir& d, bool lo, int row, double value) {
  // The row counts from 1 and must be 1 to 3. With lo set, row 2 and infinity, the lower edges
  // become 0.5, infinity, 1.5 while the upper edges stay good, so the message must name ENERG_LO.
  std::vector<double> elo = {0.5, 1.0, 1.5}, ehi = {1.0, 1.5, 2.0};
  (lo ? elo : ehi)[static_cast<std::size_t>(row - 1)] = value;
  af::write_response(d.file("resp.rmf"), elo, ehi);
  return flat_calibration(d, {"respfile=" + d.file("resp.rmf")});
}

// Several of these values are finite, such as 1e38 keV, a QE of -1e38 or two equal angles, so a
// test for finite numbers alone would let them through; range and order have to be checked too.
const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> v = {
      {"VignettingAnglesEqual",
       [](const testkit::TempDir& d) { return on_grid(two_energy_vignetting(d, {0, 0})); },
       "column THETA, element 2 of row 1 of the AXAF_VIGNET table (SHELL 1111) in "
       "<dir>/vign.fits is 0, not above element 1 (0): the axis must ascend"},
      {"ResponseEnergyInfinite",
       [](const testkit::TempDir& d) { return response_with(d, true, 2, kInf); },
       "column ENERG_LO, row 2 of the response <dir>/resp.rmf is Infinity, not a finite number"},
      {"ResponseEnergyMinusInfinite",
       [](const testkit::TempDir& d) { return response_with(d, false, 3, -kInf); },
       "column ENERG_HI, row 3 of the response <dir>/resp.rmf is -Infinity, not a finite number"},
      {"ResponseEnergyAbsurd",
       [](const testkit::TempDir& d) { return response_with(d, false, 3, 1e38); },
       "column ENERG_HI, row 3 of the response <dir>/resp.rmf is 1e+38, not an energy of 0 to "
       "1000 keV"},
      {"GridBelowZero",
       [](const testkit::TempDir& d) { return flat_calibration(d, {"engrid=-1:1:0.5"}); },
       "bin 1 of the energy grid of -1:1:0.5 has an edge of -1 keV, not an energy of 0 to 1000 "
       "keV"},
      {"QeOfTheChipUsedHugelyNegative",
       [](const testkit::TempDir& d) { return on_grid(qe_with(d, "QE", 3, -1e38)); },
       "column QE, row 3 of the AXAF_QE table of CCD 7 in <dir>/qe.fits is -1e+38, not a QE of at "
       "least -0.0001"},
      {"MirrorContaminationEnergyNegative",
       [](const testkit::TempDir& d) {
         return flat_calibration(
             d, {"engrid=0.5:1.5:0.25", "hrmacont=" + d.write("hrmacont.txt", "-1 0.9\n20 0.9\n")});
       },
       "column 1 (energy), row 1 of the HRMA contamination table <dir>/hrmacont.txt is -1, not an "
       "energy of 0 to 1000 keV"},
      {"WeightMapPixelInfinite",
       [](const testkit::TempDir& d) {
         // The position is worked out inside the lambda, so the checks in det_of count towards the
         // running test.
         const Det p = det_of(7, 512, 512);
         testkit::spectrum::MapWcs w;
         w.crval1 = p.x;
         w.crval2 = p.y;
         // A map of 2 x 1 pixels whose first is infinite; pixels are counted from 1, hence (1, 1)
         // in the message. The spectrum's own map is good, so the error has to come from the map
         // given by wmap.
         testkit::spectrum::write_weight_map(d.file("wmap.fits"), 2, 1, {kInf, 1.0}, w);
         return flat_calibration(d, {"wmap=" + d.file("wmap.fits"), "engrid=0.5:1.5:0.25"});
       },
       "weight map <dir>/wmap.fits, pixel (1, 1): inf is not a finite weight"},
  };
  return v;
}

class BadInputTest : public AreaforgeRun, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, StopsWhereItIsRead) {
  one_pixel_spectrum();
  const auto r = run_refused(GetParam().inputs(dir_));
  std::string want = std::string("\nERROR: ") + GetParam().message + "\n";
  // Replaces each "<dir>" (5 characters) until none is left, so "<dir>/qe.fits" becomes the file's
  // full path. The folder's path must not itself contain that text, or the loop would never end.
  for (std::size_t p; (p = want.find("<dir>")) != std::string::npos;) want.replace(p, 5, dir_.path());
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
}

// The case's name becomes part of the test's name, so it must be unique within the list and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
