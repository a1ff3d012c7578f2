// weightstamp checks what it reads where it enters: a calibration value that
// is not a finite number, an exposure map or event list without the world
// coordinates the job needs, a header that promises more data than its file
// holds and a calibration table selected empty stop the run (exit status 1,
// the list as it was); an event whose position is undefined is off the map.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "programs/weightstamp/tests/stamp_run.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/testkit.h"

namespace {

using testkit::StampEvent;

using stamptest::kNaN;
using stamptest::stamp;

testkit::QeCurve curve(int ccd) {
  testkit::QeCurve c;
  c.ccd_id = ccd;
  for (int i = 0; i <= 24; ++i) {
    c.energy.push_back(0.5 * i);
    c.qe.push_back(0.2 + 0.01 * ccd + 0.02 * i);
  }
  return c;
}

// A vignetting grid on 0..10 keV, theta 0..20', falling with angle.
void write_vignetting(const std::string& path) {
  testkit::write_stamp_vignetting(path, {0, 20}, [](double t) { return 1.0 - 0.02 * t; });
}

class WeightstampValues : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::string events = dir.file("events.fits");
  std::string evt_arg() const { return "evtfile=" + events; }

  // The run stopped with status 1, the message (from its last "ERROR: " or
  // "Error: ") holding every word, and the list is as it was.
  void expect_stop(const testkit::RunResult& r, const testkit::FileSnapshot& before,
                   const std::vector<std::string>& words) {
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& w : words) EXPECT_NE(r.err.find(w), std::string::npos) << w << ": " << r.err;
    EXPECT_TRUE(before.Unchanged());
  }
};

// One value of the QE table of the list's chip that is not a number would
// make EFF a NaN on every row.
struct QeCase {
  const char* column;
  int row;
  double value;
  const char* shown;
};
class NonFiniteQeTest : public WeightstampValues, public ::testing::WithParamInterface<QeCase> {};

TEST_P(NonFiniteQeTest, StopsNamingFileTableColumnRowAndValue) {
  testkit::QeCurve s3 = curve(7);
  (std::string(GetParam().column) == "ENERGY" ? s3.energy : s3.qe)[GetParam().row - 1] =
      GetParam().value;
  const std::string qe = dir.file("qe.fits");
  testkit::write_axaf_qe(qe, {curve(3), s3});
  testkit::write_stamp_event_list(events, std::vector<StampEvent>(5));
  const testkit::FileSnapshot before({events, qe});
  const auto r = stamp({evt_arg(), "ccd_qe=" + qe, "nomirror=y"});
  expect_stop(r, before,
              {qe, "AXAF_QE", "CCD 7", std::string("column ") + GetParam().column,
               "row " + std::to_string(GetParam().row), GetParam().shown, "not a finite number"});
}

INSTANTIATE_TEST_SUITE_P(Values, NonFiniteQeTest,
                         ::testing::Values(QeCase{"ENERGY", 7, kNaN, "NaN"},
                                           QeCase{"QE", 3, kNaN, "NaN"},
                                           QeCase{"QE", 25, std::numeric_limits<double>::infinity(),
                                                  "Infinity"}),
                         [](const auto& info) {
                           return testkit::case_name(info.param.column, "row", info.param.row);
                         });

// An exposure map without a keyword of the WCS the sky-to-map conversion
// needs would be read with the library's defaults: every event off the map.
struct MapWcsCase {
  const char* name;
  std::vector<std::string> omit;
  std::vector<testkit::Key> extra;
  const char* key;  // the keyword the message names
};
void PrintTo(const MapWcsCase& c, std::ostream* os) { *os << c.name; }

class MapWithoutWcsTest : public WeightstampValues, public ::testing::WithParamInterface<MapWcsCase> {};

TEST_P(MapWithoutWcsTest, Stops) {
  const std::string map = dir.file("exp.fits");
  testkit::write_stamp_exposure_map(map, 2, 2, {1, 1, 1, 1}, 4096, "TAN", -32, GetParam().extra,
                                    GetParam().omit);
  testkit::write_stamp_event_list(events, {StampEvent{}, StampEvent{}});
  const testkit::FileSnapshot before({events, map});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  expect_stop(r, before, {"Error: the exposure map " + map + " has no usable " + GetParam().key + " keyword"});
  EXPECT_EQ(r.err.find("exp map loaded OK"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, MapWithoutWcsTest,
    ::testing::Values(
        MapWcsCase{"NoWcs",
                   {"CTYPE1", "CTYPE2", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2",
                    "CUNIT1", "CUNIT2"},
                   {},
                   "CTYPE1"},
        MapWcsCase{"NoCtype2", {"CTYPE2"}, {}, "CTYPE2"},
        MapWcsCase{"NoCrval2", {"CRVAL2"}, {}, "CRVAL2"},
        MapWcsCase{"NoCrpix1", {"CRPIX1"}, {}, "CRPIX1"},
        MapWcsCase{"NoCdelt2", {"CDELT2"}, {}, "CDELT2"},
        MapWcsCase{"CrvalNoNumber", {"CRVAL1"}, {{"CRVAL1", std::string("abc"), ""}}, "CRVAL1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scale may be given by a CD matrix instead of CDELT1, CDELT2.
TEST_F(WeightstampValues, MapScaleFromACdMatrixIsUsed) {
  constexpr double bin = 16;
  const std::string map = dir.file("exp.fits");
  testkit::write_stamp_exposure_map(map, 2, 1, {0.25, 0.5}, bin, "TAN", -32,
                                    {{"CD1_1", -testkit::kStampSkyScale * bin, ""},
                                     {"CD1_2", 0.0, ""},
                                     {"CD2_1", 0.0, ""},
                                     {"CD2_2", testkit::kStampSkyScale * bin, ""}},
                                    {"CDELT1", "CDELT2"});
  StampEvent a, b;
  a.x = testkit::stamp_map_sky(1, bin);
  b.x = testkit::stamp_map_sky(2, bin);
  a.y = b.y = testkit::stamp_map_sky(1, bin);
  testkit::write_stamp_event_list(events, {a, b});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  EXPECT_NEAR(eff[0], 0.25, 1e-7);
  EXPECT_NEAR(eff[1], 0.5, 1e-7);
}

// The same for the WCS of the event list's X and Y columns (X is column 7,
// Y column 8 of the fixture list).
struct TableWcsCase {
  const char* name;
  bool with_wcs;
  std::vector<std::string> omit_x, omit_y;
  const char* column;
  const char* key;
};
void PrintTo(const TableWcsCase& c, std::ostream* os) { *os << c.name; }

class ListWithoutWcsTest : public WeightstampValues,
                           public ::testing::WithParamInterface<TableWcsCase> {};

TEST_P(ListWithoutWcsTest, Stops) {
  const std::string map = dir.file("exp.fits");
  testkit::write_stamp_exposure_map(map, 2, 2, {1, 1, 1, 1}, 4096);
  testkit::StampListOptions o;
  o.with_wcs = GetParam().with_wcs;
  o.omit_x_wcs = GetParam().omit_x;
  o.omit_y_wcs = GetParam().omit_y;
  testkit::write_stamp_event_list(events, {StampEvent{}, StampEvent{}}, o);
  const testkit::FileSnapshot before({events, map});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  expect_stop(r, before, {std::string("Error: the sky column ") + GetParam().column + " of " + events +
                              " has no usable " + GetParam().key + " keyword"});
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, ListWithoutWcsTest,
    ::testing::Values(TableWcsCase{"NoWcs", false, {}, {}, "X", "TCTYP7"},
                      TableWcsCase{"NoTcrvlOfY", true, {}, {"TCRVL"}, "Y", "TCRVL8"},
                      TableWcsCase{"NoTcdltOfX", true, {"TCDLT"}, {}, "X", "TCDLT7"},
                      TableWcsCase{"NoTcrpxOfX", true, {"TCRPX"}, {}, "X", "TCRPX7"},
                      TableWcsCase{"NoTctypOfY", true, {}, {"TCTYP"}, "Y", "TCTYP8"}),
    [](const auto& info) { return std::string(info.param.name); });

// An undefined DETX or DETY is no position: the event is off the map like
// one of undefined energy (read as a number near 0 it would lie 28' off axis).
TEST_F(WeightstampValues, UndefinedDetPositionIsOffTheMap) {
  write_vignetting(dir.file("vign.fits"));
  std::vector<StampEvent> evs(4);
  for (StampEvent& e : evs) e.detx = 4096.5 + 300.0;  // 2.456' off axis
  evs[1].detx = kNaN;
  evs[2].dety = kNaN;
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "ccd_qe=1", "hrma_vignetting=" + dir.file("vign.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  // Linear in the transformed angle 1 / (1 + (theta / theta_half)^2) between
  // theta 0 (value 1) and 20' (0.6), theta_half taken at the lower grid
  // energy, 0.5 keV.
  const double half = 16.0 * (1.0 - std::pow(0.5 / 8.5, 4) / 2.0);
  auto x = [&](double theta) { return 1.0 / (1.0 + (theta / half) * (theta / half)); };
  const double w1 = (x(20.0) - x(300.0 * 0.4912 / 60.0)) / (x(20.0) - x(0.0));
  const double v = w1 * 1.0 + (1.0 - w1) * 0.6;
  EXPECT_NEAR(eff[0], v, 1e-5);
  EXPECT_NEAR(eff[3], v, 1e-5);
  EXPECT_EQ(eff[1], -1.0f);
  EXPECT_EQ(eff[2], -1.0f);
  EXPECT_EQ(effinv[1], 0.0f);
  EXPECT_EQ(effinv[2], 0.0f);
  EXPECT_NE(r.err.find("Warning: 2 events with an undefined position (DETX, DETY, X or Y) were set "
                       "off-map (EFF = -1, EFFINV = 0)\n"),
            std::string::npos)
      << r.err;
}

// With an exposure map an undefined sky position is off the map as well.
TEST_F(WeightstampValues, UndefinedSkyPositionIsOffTheMap) {
  constexpr double bin = 16;
  const std::string map = dir.file("exp.fits");
  testkit::write_stamp_exposure_map(map, 1, 1, {0.5}, bin);
  std::vector<StampEvent> evs(3);
  for (StampEvent& e : evs) e.x = e.y = testkit::stamp_map_sky(1, bin);
  evs[1].x = kNaN;
  evs[2].y = kNaN;
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  EXPECT_EQ(eff, (std::vector<float>{0.5f, -1.0f, -1.0f}));
  EXPECT_NE(r.err.find("Warning: 2 events with an undefined position"), std::string::npos) << r.err;
}

// A QE and a map value so small that their product, a 32-bit real, is
// smaller still, and the reference QE over it leaves the 32-bit reals:
// values no reader refuses, and the list is not updated with an EFFINV that
// is not a number.
TEST_F(WeightstampValues, EffinvBeyondTheRealsLeavesTheListAsItWas) {
  constexpr double bin = 16;
  const std::string map = dir.file("exp.fits");
  testkit::write_stamp_exposure_map(map, 2, 1, {0.5, 1e-31}, bin);
  testkit::QeCurve faint = curve(7);
  for (double& q : faint.qe) q = 1e-9;
  const std::string qe = dir.file("qe.fits");
  testkit::write_axaf_qe(qe, {curve(3), faint});
  std::vector<StampEvent> evs(3);
  for (StampEvent& e : evs) e.x = e.y = testkit::stamp_map_sky(1, bin);
  evs[2].x = testkit::stamp_map_sky(2, bin);
  testkit::write_stamp_event_list(events, evs);
  const testkit::FileSnapshot before({events, map, qe});
  const auto r = stamp({evt_arg(), "ccd_qe=" + qe, "nomirror=y", "exposure_correction=" + map});
  EXPECT_EQ(r.status, 1);
  const std::string message = "\nERROR: column EFFINV of extension EVENTS holds a value that is not a "
                              "finite number in row 3; " + events + " is not updated\n";
  ASSERT_GE(r.err.size(), message.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()),
            (std::vector<std::string>{"events.fits", "exp.fits", "qe.fits"}));
}

// A map header that declares more pixels than its file holds: stopped before
// anything is sized by it, so the run never holds that memory.
std::string header_only_image(const testkit::TempDir& d, long nx, long ny) {
  std::string header;
  for (const std::string& card :
       {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                  -32"),
        std::string("NAXIS   =                    2"),
        "NAXIS1  = " + std::string(20 - std::to_string(nx).size(), ' ') + std::to_string(nx),
        "NAXIS2  = " + std::string(20 - std::to_string(ny).size(), ' ') + std::to_string(ny),
        std::string("END")}) {
    std::string c = card;
    c.resize(80, ' ');
    header += c;
  }
  header.resize(2880, ' ');
  return d.write("short.fits", header + std::string(2880, '\0'));
}

struct DeclaredSize {
  long nx, ny;
};
class MapLargerThanItsFileTest : public WeightstampValues,
                                 public ::testing::WithParamInterface<DeclaredSize> {};

TEST_P(MapLargerThanItsFileTest, StopsBeforeHoldingItsMemory) {
  const std::string map = header_only_image(dir, GetParam().nx, GetParam().ny);
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const testkit::FileSnapshot before({events});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  expect_stop(r, before,
              {"Error: the image of " + map + " declares " + std::to_string(GetParam().nx) + " x " +
               std::to_string(GetParam().ny) + " pixels, more than its file holds"});
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "kilobytes at the most held by a child";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MapLargerThanItsFileTest,
                         ::testing::Values(DeclaredSize{16384, 16384}, DeclaredSize{100, 2147483647}),
                         [](const auto& info) {
                           return testkit::case_name("nx", info.param.nx, "ny", info.param.ny);
                         });

// A QE table that a row filter leaves empty is no QE table: it stops the run
// (the chip's own table further on in the file is not taken instead).
TEST_F(WeightstampValues, QeTableSelectedEmptyStops) {
  const std::string qe = dir.file("qe.fits");
  testkit::write_axaf_qe(qe, {curve(3), curve(7)});
  testkit::write_stamp_event_list(events, std::vector<StampEvent>(3));
  const testkit::FileSnapshot before({events, qe});
  const auto r = stamp({evt_arg(), "ccd_qe=" + qe + "[1][ENERGY<0]", "nomirror=y", "refccd=S3"});
  expect_stop(r, before, {"ERROR: the table selected by " + qe + "[1][ENERGY<0] has no rows"});
}

// A correction parameter that gives no finite number would put infinities or
// NaNs into EFF: it is refused.
class BadParameterTest : public WeightstampValues, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadParameterTest, IsRefused) {
  write_vignetting(dir.file("vign.fits"));
  testkit::write_stamp_event_list(events, std::vector<StampEvent>(3));
  const testkit::FileSnapshot before({events});
  const auto r = stamp({evt_arg(), GetParam(), "ccd_qe=1", "hrma_vignetting=" + dir.file("vign.fits")});
  expect_stop(r, before, {std::string("\nERROR: parameter ") + GetParam() + " does not give a finite number\n"});
}

INSTANTIATE_TEST_SUITE_P(Parameters, BadParameterTest,
                         ::testing::Values("dead_area_cor=1e308", "ccd_qe_lowecor=-1e39",
                                           "detpixscale=1e39"),
                         [](const auto& info) { return testkit::case_name(info.param); });

// On the observatory's own QE file: EFF is the chip's tabulated QE one grid
// entry below the event's energy, EFFINV the reference chip's QE at the
// event's energy over it, worked out here from the same table.
TEST_F(WeightstampValues, RealQeFile) {
  SKIP_WITHOUT_REALDATA("acisD1997-04-17qeN0006.fits");
  const std::string qe = testkit::realdata_dir() + "/acisD1997-04-17qeN0006.fits";
  const testkit::QeCurve s3 = testkit::read_axaf_qe_curve(qe, 7);
  const testkit::QeCurve i3 = testkit::read_axaf_qe_curve(qe, 3);
  const std::vector<double> energies = {300, 1000.5, 1486, 2300, 5000, 9000, 11500};
  std::vector<StampEvent> evs;
  for (int ccd : {7, 3})
    for (double e : energies) {
      StampEvent ev;
      ev.ccd = ccd;
      ev.energy = e;
      evs.push_back(ev);
    }
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "ccd_qe=" + qe, "nomirror=y", "refccd=S3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t k = 0; k < evs.size(); ++k) {
    const int ie = static_cast<int>(evs[k].energy);
    const double q = testkit::interpolate_curve(evs[k].ccd == 7 ? s3 : i3, (ie - 1) / 1000.0);
    const double ref = testkit::interpolate_curve(s3, ie / 1000.0);
    EXPECT_NEAR(eff[k], q, 1e-5 * q + 1e-9) << "event " << k;
    EXPECT_NEAR(effinv[k], ref / q, 1e-4 * ref / q) << "event " << k;
  }
  // The two chips' tables differ.
  EXPECT_GT(std::fabs(eff[0] - eff[energies.size()]), 0.01f);
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

}  // namespace
