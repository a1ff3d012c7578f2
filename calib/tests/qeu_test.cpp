/*
 * Checks the QE uniformity factor from ccd_qe_qeu_ in its two modes, along with the bad-grade
 * fraction and the interpolation helpers. With new_qeu=yes the factor is 1 - b + b * m, where b
 * comes from bad_grade_ratio_ and m from an Mn map; otherwise it is interpolated in AXAF_QEU
 * cubes. Fixtures write synthetic FITS files into a temporary folder, then set the parameters,
 * then call, in that order, because the first call loads the file and later calls reuse tables
 * held in shared state. Failure tests capture the exit status and standard error, and several
 * check that no table or registry entry was left behind.
 */
#include "calib/qeu.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "calib/tests/calib_test_support.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_gti.h"

namespace {

using calibtest::capture;
using calibtest::CalibTest;
using calibtest::Entry;
using calibtest::returned;
using calibtest::set_params;

// ---- bad-grade fraction ----

struct BadGradeCase {
  // Photon energy in keV; the cases also pass NaN and values far outside the tabulated range.
  float e;
  int ccd;
  float want;
};

class BadGrade : public CalibTest, public ::testing::WithParamInterface<BadGradeCase> {};

// The tolerance of 2e-7 is absolute, so it is tight for the fractions near 0.3 and looser in
// relative terms for the smallest one, 0.0037.
TEST_P(BadGrade, MatchesTheTablesAndLaws) {
  const auto& c = GetParam();
  EXPECT_NEAR(calib::bad_grade_ratio_(c.e, c.ccd), c.want, 2e-7f) << c.e << " keV, CCD " << c.ccd;
}

// Energies off either end of the FI table take the end value: 0.1 and 0.25 keV both give
// 0.00368636, 12 and 20 keV both give 0.292806. The 1.9 keV case expects the plain average of two
// entries, about 0.06696. For CCDs 5 and 7 the upper energy 2.837 keV is exactly 1 keV above the
// 1.837 keV break, so the slope enters once: (1 - 0.0225) * 0.315 = 0.3079 on CCD 7. At 300 keV
// the same slope would drive the result far below zero, hence the 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadGrade,
    ::testing::Values(
        // FI CCDs: the table, its ends and an interpolated point.
        BadGradeCase{0.1f, 0, 0.00368636f}, BadGradeCase{1.2f, 3, 0.0443425f},
        BadGradeCase{20.0f, 6, 0.292806f}, BadGradeCase{0.25f, 0, 0.00368636f},
        BadGradeCase{12.0f, 9, 0.292806f}, BadGradeCase{1.5f, 2, 0.0641086f},
        BadGradeCase{1.9f, 4, 0.5f * (0.0902475f + 0.0436692f)},
        // CCD 7 and CCD 5 below and above 1.837 keV.
        BadGradeCase{0.5f, 7, 0.176f}, BadGradeCase{2.837f, 7, (1.0f - 0.0225f) * 0.315f},
        BadGradeCase{0.5f, 5, 0.55f * 0.21f}, BadGradeCase{2.837f, 5, (1.0f - 0.045f) * 0.22f},
        // Negative and undefined results become 0.
        BadGradeCase{300.0f, 7, 0.0f}, BadGradeCase{0.0f, 7, 0.0f}, BadGradeCase{NAN, 0, 0.0f}),
    [](const auto& info) { return testkit::case_name(info.param.e, "keV", "ccd", info.param.ccd); });

// A NaN compares false with everything and can upset a table search. The ordinary energy that
// follows must still find its entry, so nothing from the NaN call may carry over into the next
// one.
TEST_F(CalibTest, BadGradeSearchRecoversAfterAnUndefinedEnergy) {
  calib::bad_grade_ratio_(NAN, 0);
  EXPECT_NEAR(calib::bad_grade_ratio_(1.2f, 0), 0.0443425f, 1e-8f);
}

// ---- new mode: the Mn map ----

// m(x, r, ccd): CCD 0 all 1; CCD 1 all 0.5; CCD 5 all 0; CCD 2 x / 1024; CCD 3 row r / 100.
float mn_value(int x, int r, int ccd) {
  // The CCDs get different values so that a lookup in the wrong plane of the map shows up in the
  // factor. Here x and r count from 1, as chip x 10 is expected to read 10 / 1024.
  switch (ccd) {
    case 0: return 1.0f;
    case 1: return 0.5f;
    case 2: return static_cast<float>(x) / 1024.0f;
    case 3: return static_cast<float>(r) / 100.0f;
    case 5: return 0.0f;
    // The square root of 0.25 is exactly 0.5, which gives the half-power check in
    // FactorsOfFiAndBiCcds a round expected value.
    case 7: return 0.25f;
    default: return 0.9f;
  }
}

// Writes a fresh Mn map for each test. The parameters are left to the test, because some tests
// need another map, a column window or no map parameter.
class NewQeu : public CalibTest {
 protected:
  void SetUp() override {
    CalibTest::SetUp();
    map_ = dir_.file("mn.fits");
    testkit::write_qeu_mn_map(map_, mn_value);
  }
  // The test must call set_params first: the first factor computed is what loads the map named by
  // qeuMn.
  float factor(float e, int ccd, int x, int y) {
    return returned([&] { return calib::ccd_qe_qeu_(e, ccd, x, y); });
  }
  testkit::TempDir dir_;
  std::string map_;
};

// Loading happens on the first call and leaves two traces, the xbin line on standard output and
// the QEUMN registry entry. wmap_xbin is not given here, and the line reports it as 0.
TEST_F(NewQeu, FirstCallReportsXbinAndRegistersTheMap) {
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 10, 10); });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.out, " xbin= 0\n");
  EXPECT_EQ(calibtest::registry(), (std::vector<Entry>{{"QEUMN", map_, ""}}));
  // A different energy is used, so the silence shows that the map is kept across energies and not
  // just that an identical call was remembered.
  const auto again = capture([] { calib::ccd_qe_qeu_(2.0f, 0, 10, 10); });
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(calib::calcomments().ncomments, 1);
}

// With m = 1 the bad-grade fraction cancels, 1 - b + b * 1. EXPECT_EQ demands exactly 1 with no
// rounding left over, including at 0.1 and 20 keV, where b takes the end values of its table.
TEST_F(NewQeu, FiCcdWithUnitMnIsExactlyOne) {
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  for (float e : {0.1f, 0.5f, 1.2f, 5.9f, 12.0f, 20.0f}) EXPECT_EQ(factor(e, 0, 300, 700), 1.0f) << e;
}

// CCD 5 takes the BI rule, which raises m to E / 5.9. Zero stays zero under any positive power, so
// only 1 - b remains at all three energies.
TEST_F(NewQeu, BiCcdWithZeroMnGivesOneMinusBadFraction) {
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  for (float e : {0.3f, 1.0f, 3.0f}) {
    EXPECT_FLOAT_EQ(factor(e, 5, 512, 512), 1.0f - calib::bad_grade_ratio_(e, 5)) << e;
  }
}

TEST_F(NewQeu, FactorsOfFiAndBiCcds) {
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  const float b1 = calib::bad_grade_ratio_(1.2f, 1);
  EXPECT_FLOAT_EQ(factor(1.2f, 1, 5, 5), 1.0f - b1 + b1 * 0.5f);
  // BI: m raised to E / 5.9; at 5.9 keV the power is 1.
  const float b7 = calib::bad_grade_ratio_(5.9f, 7);
  EXPECT_NEAR(factor(5.9f, 7, 5, 5), 1.0f - b7 + b7 * 0.25f, 1e-6f);
  // 2.95 keV is half of 5.9, so the power is 0.5 and m = 0.25 becomes 0.5.
  const float b7l = calib::bad_grade_ratio_(2.95f, 7);
  EXPECT_NEAR(factor(2.95f, 7, 5, 5), 1.0f - b7l + b7l * 0.5f, 1e-6f);
}

// Pairs a chip row with the map row it should read, both counted from 1.
struct RowCase {
  int chipy;
  int row;
};
class NewQeuRows : public NewQeu, public ::testing::WithParamInterface<RowCase> {};

// CCD 3 stores its own row number divided by 100, so the factor reveals which map row was read.
// The row is chipy / 16 + 1 in whole numbers: 15 gives 1, 16 gives 2, 512 gives 33 and 1008 gives
// 64. The first band therefore holds 15 chip rows, 1 to 15, not 16.
TEST_P(NewQeuRows, ChipRowsMapToSixteenRowBands) {
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  const auto& c = GetParam();
  const float b = calib::bad_grade_ratio_(1.0f, 3);
  const float m = static_cast<float>(c.row) / 100.0f;
  EXPECT_FLOAT_EQ(factor(1.0f, 3, 100, c.chipy), 1.0f - b + b * m) << c.chipy;
}

// Chip row 1024 belongs to the last map row (it would be row 65, beyond the map).
INSTANTIATE_TEST_SUITE_P(Rows, NewQeuRows,
                         ::testing::Values(RowCase{1, 1}, RowCase{15, 1}, RowCase{16, 2},
                                           RowCase{31, 2}, RowCase{512, 33}, RowCase{1008, 64},
                                           RowCase{1023, 64}, RowCase{1024, 64}),
                         [](const auto& info) { return testkit::case_name("chipy", info.param.chipy); });

// A window width, the chip column it is placed at, and the mean of m expected over the columns
// that lie on the chip.
struct XbinCase {
  int xbin;
  int chipx;
  float mean;  // expected m on CCD 2 (m = x / 1024)
};
class NewQeuXbin : public NewQeu, public ::testing::WithParamInterface<XbinCase> {};

// CCD 2 is an FI chip whose m grows linearly with x, so the mean of m over a window equals m at
// the mean column, and a window shifted by one column gives a different factor.
TEST_P(NewQeuXbin, ColumnWindowMean) {
  const auto& c = GetParam();
  set_params({"new_qeu=yes", "qeuMn=" + map_, "wmap_xbin=" + std::to_string(c.xbin)});
  const float b = calib::bad_grade_ratio_(2.0f, 2);
  EXPECT_FLOAT_EQ(factor(2.0f, 2, c.chipx, 100), 1.0f - b + b * c.mean)
      << "xbin " << c.xbin << " chipx " << c.chipx;
}

// For a nonzero xbin the expected means fit columns chipx - xbin / 2 + 1 to chipx + xbin / 2 in
// whole numbers, cut to 1..1024. Width 4 at column 10 covers 9..12, mean 10.5; width 3 halves to 1
// and acts like width 2, columns 10 and 11. Width 1 or a negative width leaves no column. With
// chipx or xbin near the int limit the window ends pass the int range, so they must not wrap.
// Width 0 reads the single column chipx.
INSTANTIATE_TEST_SUITE_P(
    Windows, NewQeuXbin,
    ::testing::Values(XbinCase{0, 10, 10.0f / 1024}, XbinCase{2, 1, 1.5f / 1024},
                      XbinCase{2, 1024, 1.0f}, XbinCase{2, 10, 10.5f / 1024},
                      XbinCase{4, 10, 10.5f / 1024}, XbinCase{3, 10, 10.5f / 1024},
                      XbinCase{4, 1, 2.0f / 1024},  // columns 1..3 of 0..3
                      XbinCase{1, 500, 1.0f},       // no columns: m = 1
                      XbinCase{-4, 500, 1.0f},
                      XbinCase{8, 2147483647, 1.0f},   // far beyond the chip: no columns
                      XbinCase{8, -2147483647, 1.0f},
                      XbinCase{2147483647, 512, 512.5f / 1024}),
    [](const auto& info) { return testkit::case_name("xbin", info.param.xbin, "chipx", info.param.chipx); });

// An empty window means m = 1 on both kinds of chip, since 1 to any power is 1. Reading the pixel
// itself would give m = 200 / 1024 on CCD 2 and 0.25 on CCD 7.
TEST_F(NewQeu, XbinOneGivesExactlyOne) {
  set_params({"new_qeu=yes", "qeuMn=" + map_, "wmap_xbin=1"});
  EXPECT_EQ(factor(1.0f, 2, 200, 300), 1.0f);
  EXPECT_EQ(factor(1.0f, 7, 200, 300), 1.0f);
}

// Both calls use the same chip position and energy and differ only in the CCD. A window mean
// remembered by position alone would hand CCD 1 the value 10.5 / 1024 of CCD 2 instead of 0.5.
TEST_F(NewQeu, CachedWindowFollowsTheCcd) {
  set_params({"new_qeu=yes", "qeuMn=" + map_, "wmap_xbin=2"});
  const float b2 = calib::bad_grade_ratio_(2.0f, 2);
  EXPECT_FLOAT_EQ(factor(2.0f, 2, 10, 100), 1.0f - b2 + b2 * (10.5f / 1024));
  const float b1 = calib::bad_grade_ratio_(2.0f, 1);
  EXPECT_FLOAT_EQ(factor(2.0f, 1, 10, 100), 1.0f - b1 + b1 * 0.5f);
}

// With new_qeu=yes the map has no usable default; the message must show the parameter as qeuMn=?.
TEST_F(NewQeu, MissingMapParameterStops) {
  set_params({"new_qeu=yes"});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("qeuMn=?"), std::string::npos) << o.err;
}

TEST_F(NewQeu, LongMapPathIsUsedWhole) {
  std::string d = dir_.path();
  for (int i = 0; i < 4; ++i) {
    // Four folder names of 30 letters plus their slashes add 124 characters, so the path passes 80
    // whatever the length of the temporary folder's own name.
    d += "/" + std::string(30, static_cast<char>('a' + i));
    ::mkdir(d.c_str(), 0700);
  }
  const std::string path = d + "/mn.fits";
  // Guards the premise of the test: a shorter path would pass without showing that nothing is cut
  // off.
  ASSERT_GT(path.size(), 80u);
  testkit::write_qeu_mn_map(path, mn_value);
  set_params({"new_qeu=yes", "qeuMn=" + path});
  EXPECT_FLOAT_EQ(factor(1.0f, 0, 1, 1), 1.0f);
  // The registry must hold the full path too, not just the string used to open the file.
  EXPECT_EQ(calib::calcomments().value[0], path);
}

// Axis lengths of a map to refuse, and the start of the message, which the path of the file
// completes.
struct BadMapCase {
  std::vector<long> axes;
  const char* message;
};
class NewQeuBadMap : public NewQeu, public ::testing::WithParamInterface<BadMapCase> {};

// The pixels are all valid, so the shape is the only reason to stop. The registry must stay empty:
// the map may be registered only after its shape has been accepted.
TEST_P(NewQeuBadMap, StopsWithItsMessage) {
  const auto& c = GetParam();
  const std::string bad = dir_.file("bad.fits");
  testkit::write_qeu_mn_map(bad, [](int, int, int) { return 1.0f; }, c.axes);
  set_params({"new_qeu=yes", "qeuMn=" + bad});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: " + std::string(c.message) + bad + "\n");
  EXPECT_EQ(calib::calcomments().ncomments, 0);
}

// The accepted shape is 1024 x 64 x 10. A fourth axis of length 1 adds no pixels but is still
// refused, and 64 x 1024 x 10 has the right number of pixels in the wrong order, so comparing
// totals would not be enough.
INSTANTIATE_TEST_SUITE_P(Maps, NewQeuBadMap,
                         ::testing::Values(BadMapCase{{1024, 64}, "expect 3D image in "},
                                           BadMapCase{{1024, 64, 10, 1}, "expect 3D image in "},
                                           BadMapCase{{1024, 64, 9}, "wrong dimensions in "},
                                           BadMapCase{{64, 1024, 10}, "wrong dimensions in "}),
                         [](const auto& info) { return testkit::case_name(info.param.axes); });

// A file that cannot be opened ends with the same message as one of the wrong shape. The message
// is searched for, not compared whole, so other error text may stand beside it.
TEST_F(NewQeu, UnopenableMapStops) {
  set_params({"new_qeu=yes", "qeuMn=" + dir_.file("absent.fits")});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("ERROR: expect 3D image in " + dir_.file("absent.fits")), std::string::npos);
}

TEST_F(NewQeu, HalfReadMapStopsTheRun) {
  // A map whose data end early: the header promises the whole cube.
  const std::string cut = dir_.file("cut.fits");
  testkit::write_qeu_mn_map(cut, mn_value);
  // Keeps 40 FITS blocks of 2880 bytes, 115200 bytes in all. The 655360 pixels would not fit in
  // that even at one byte each, so the header survives and the read fails partway.
  ASSERT_EQ(::truncate(cut.c_str(), 2880L * 40), 0);
  set_params({"new_qeu=yes", "qeuMn=" + cut});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(cut), std::string::npos) << o.err;
  // A partly filled map must not stay in the shared tables, where a later call could take it for a
  // loaded one.
  EXPECT_TRUE(calib::qeu_tables().qeumn.empty());
  EXPECT_EQ(calib::calcomments().ncomments, 0);
}

// Only column 7 is NaN, and that is the column read. The NaN must turn into m = 0, leaving 1 - b;
// kept as it is, it would make the factor NaN.
TEST_F(NewQeu, UndefinedPixelsBecomeZero) {
  const std::string holes = dir_.file("holes.fits");
  testkit::write_qeu_mn_map(holes, [](int x, int, int) { return x == 7 ? NAN : 1.0f; });
  set_params({"new_qeu=yes", "qeuMn=" + holes});
  const float b = calib::bad_grade_ratio_(1.0f, 0);
  EXPECT_FLOAT_EQ(factor(1.0f, 0, 7, 1), 1.0f - b);
}

// Indices in the order of the call after the energy, with the full message expected for them.
struct BadIndexCase {
  int ccd, chipx, chipy;
  const char* message;
};
class NewQeuBadIndex : public NewQeu, public ::testing::WithParamInterface<BadIndexCase> {};

// These checks apply with wmap_xbin at 0, where the pixel itself is read; with a window, a column
// off the chip just yields m = 1. Chip y has to be tested before it becomes a map row: -3 / 16 + 1
// is 1 in whole numbers, a valid row, and 1025 gives 65 just as the accepted 1024 does.
TEST_P(NewQeuBadIndex, IndexOutsideTheMapStops) {
  const auto& c = GetParam();
  set_params({"new_qeu=yes", "qeuMn=" + map_});
  const auto o = capture([&] { calib::ccd_qe_qeu_(1.0f, c.ccd, c.chipx, c.chipy); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: " + std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Indices, NewQeuBadIndex,
    ::testing::Values(
        BadIndexCase{10, 1, 1, "QE uniformity: CCD 10 is not a CCD (0..9)"},
        BadIndexCase{-1, 1, 1, "QE uniformity: CCD -1 is not a CCD (0..9)"},
        BadIndexCase{0, 0, 1, "QE uniformity: chip x 0 is outside the Mn map (1..1024)"},
        BadIndexCase{0, 1025, 1, "QE uniformity: chip x 1025 is outside the Mn map (1..1024)"},
        BadIndexCase{0, 1, 1025, "QE uniformity: chip y 1025 is outside the Mn map (1..1024)"},
        BadIndexCase{0, 1, -3, "QE uniformity: chip y -3 is outside the Mn map (1..1024)"}),
    [](const auto& info) {
      return testkit::case_name("ccd", info.param.ccd, "x", info.param.chipx, "y", info.param.chipy);
    });

// ---- old mode: AXAF_QEU cubes ----

// A cube linear in energy and cube coordinates: trilinear interpolation is exact.
double linear_q(double e, double xq, double yq) { return 0.5 + 0.1 * e + 0.01 * xq + 0.001 * yq; }

// Builds a cube of 3 energies by 5 by 6 cells. A chip coordinate maps to a cell as (chip - crval)
// / cdelt + crpix, so with the defaults chip x 1 and 1025 fall on cells 1 and 5, and chip y 1 and
// 1001 on cells 1 and 6. The energies are unevenly spaced so that weights based on the index alone
// would give wrong values.
testkit::QeuCubeFixture linear_cube(int ccd, double crval2 = 1, double cdelt2 = 256) {
  testkit::QeuCubeFixture s;
  s.ccd = ccd;
  s.energies = {1.0, 2.0, 4.0};
  s.nx = 5;
  s.ny = 6;
  s.crval2 = crval2;
  s.crpix2 = 1;
  s.cdelt2 = cdelt2;
  s.crval3 = 1;
  s.crpix3 = 1;
  s.cdelt3 = 200;
  // The lambda keeps its own copy of the energies, so it stays valid after s is returned. It does
  // not follow later changes to s.energies: a caller that adds energies must replace value as
  // well.
  const std::vector<double> e = s.energies;
  s.value = [e](int k, int i, int j) { return linear_q(e[static_cast<std::size_t>(k - 1)], i, j); };
  return s;
}

// Leaves new_qeu unset, which selects the cubes. SetUp only chooses the file name; each test
// writes the file it needs, or none.
class OldQeu : public CalibTest {
 protected:
  void SetUp() override {
    CalibTest::SetUp();
    file_ = dir_.file("qeu.fits");
  }
  float factor(float e, int ccd, int x, int y) {
    return returned([&] { return calib::ccd_qe_qeu_(e, ccd, x, y); });
  }
  // Runs a call at a fixed ordinary energy and position, so that a stop comes from the file or the
  // CCD. The file must be written beforehand.
  calibtest::Outcome fails(int ccd = 0) {
    set_params({"ccd_qeu=" + file_});
    return capture([ccd] { calib::ccd_qe_qeu_(1.0f, ccd, 100, 100); });
  }
  testkit::TempDir dir_;
  std::string file_;
};

struct TrilinearCase {
  float e;
  int chipx, chipy;
};
class OldQeuTrilinear : public OldQeu, public ::testing::WithParamInterface<TrilinearCase> {};

// Two cubes with different x coordinates are read in turn, so each CCD must use its own keywords.
// At 1.5 keV and chip (300, 450), CCD 0 has xq = 299 / 256 + 1 = 2.168 and yq = 3.245, which gives
// 0.5 + 0.15 + 0.02168 + 0.003245 = 0.67492; CCD 3 has xq = 199 / 128 + 1 = 2.555.
TEST_P(OldQeuTrilinear, LinearCubeGivesTheExactValue) {
  testkit::write_qeu_cubes(file_, {linear_cube(0), linear_cube(3, 101, 128)});
  set_params({"ccd_qeu=" + file_});
  const auto& c = GetParam();
  const double yq = (c.chipy - 1.0) / 200.0 + 1.0;
  EXPECT_NEAR(factor(c.e, 0, c.chipx, c.chipy), linear_q(c.e, (c.chipx - 1.0) / 256.0 + 1.0, yq),
              2e-6);
  EXPECT_NEAR(factor(c.e, 3, c.chipx, c.chipy), linear_q(c.e, (c.chipx - 101.0) / 128.0 + 1.0, yq),
              2e-6);
}

// The linear law must also hold outside the cube. At 6 keV the last pair of energies, 2 and 4,
// gets weights -1 and 2, and -2 + 8 = 6 brings back the energy. Chip x 1 on CCD 3 lies at cell
// 0.219, before the first one.
INSTANTIATE_TEST_SUITE_P(
    Points, OldQeuTrilinear,
    ::testing::Values(TrilinearCase{1.0f, 1, 1}, TrilinearCase{1.5f, 300, 450},
                      TrilinearCase{3.0f, 1024, 1024},  // x = 4.996, y beyond the last cell
                      TrilinearCase{4.0f, 1025, 1001},  // x = nx exactly, y = ny exactly
                      TrilinearCase{0.5f, 700, 20},     // below the first energy: extrapolated
                      TrilinearCase{6.0f, 50, 900},     // above the last energy
                      TrilinearCase{2.0f, 1, 600}),
    [](const auto& info) {
      return testkit::case_name(info.param.e, "keV", info.param.chipx, info.param.chipy);
    });

// Three calls on two CCDs must give two load messages, one xbin line and one registry entry. The
// third call returns to CCD 0 at a new energy, so its cube must have survived the loading of CCD
// 3.
TEST_F(OldQeu, LoadsOncePerCcdAndRegistersTheFileOnce) {
  testkit::write_qeu_cubes(file_, {linear_cube(0), linear_cube(3)});
  set_params({"ccd_qeu=" + file_});
  const auto o = capture([] {
    calib::ccd_qe_qeu_(1.0f, 0, 10, 10);
    calib::ccd_qe_qeu_(1.0f, 3, 10, 10);
    calib::ccd_qe_qeu_(2.0f, 0, 10, 10);
  });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.out, " xbin= 0\n");
  EXPECT_EQ(o.err, "\nCCD QEU: " + file_ + "\n\nCCD QEU: " + file_ + "\n");
  EXPECT_EQ(calibtest::registry(), (std::vector<Entry>{{"QEU", file_, ""}}));
}

// A cube of 4 by 2 cells is not interpolated in position: the nearest cell counts in full. Values
// depend on i alone, so the result divided by 10 is the cell used. Chip x 129 gives xq = 128 / 256
// + 1 = 1.5 and cell 2; chip x 1024 rounds to 5 and is held at 4.
TEST_F(OldQeu, SmallCubeUsesTheNearestCellInFull) {
  testkit::QeuCubeFixture s;
  s.ccd = 0;
  s.nx = 4;
  s.ny = 2;
  s.crval2 = 1;
  s.crpix2 = 1;
  s.cdelt2 = 256;  // xq = (chipx - 1) / 256 + 1
  s.value = [](int, int i, int) { return 10.0 * i; };
  testkit::write_qeu_cubes(file_, {s});
  set_params({"ccd_qeu=" + file_});
  EXPECT_FLOAT_EQ(factor(1.5f, 0, 1, 1), 10.0f);
  EXPECT_FLOAT_EQ(factor(1.5f, 0, 129, 1), 20.0f);    // xq = 1.5: halves away from zero
  EXPECT_FLOAT_EQ(factor(1.5f, 0, 128, 1), 10.0f);    // xq just below 1.5
  EXPECT_FLOAT_EQ(factor(1.5f, 0, 1024, 1), 40.0f);   // xq = 4.996
  EXPECT_FLOAT_EQ(factor(1.5f, 0, 5000, 1), 40.0f);   // clamped to nx
  const auto& t = calib::qeu_tables();
  // The nearest cell is expressed as two equal corners of weight 0.5, which add up to 1, so the
  // eight-corner sum applies without a special case.
  EXPECT_EQ(t.wchipx1, 0.5f);
  EXPECT_EQ(t.wchipx2, 0.5f);
  EXPECT_EQ(t.ichipx1, 4);
  EXPECT_EQ(t.ichipx2, 4);
}

TEST_F(OldQeu, PositionCacheIsKeptForTheSameCcdAndRedoneForAnother) {
  testkit::write_qeu_cubes(file_, {linear_cube(0), linear_cube(3, 101, 128)});
  set_params({"ccd_qeu=" + file_});
  factor(1.0f, 0, 300, 450);
  // A reference to the live tables, not a copy, so that the writes below reach the next call.
  auto& t = calib::qeu_tables();
  EXPECT_EQ(t.ccd_old, 0);
  // Poison the cached weights: a repeated call must use them as they are.
  t.wchipx1 = 0.0f;
  t.wchipx2 = 0.0f;
  t.wchipy1 = 0.0f;
  t.wchipy2 = 0.0f;
  // Zero proves that the stored weights were used: weights worked out afresh would give a factor
  // above 0.6.
  EXPECT_EQ(factor(1.0f, 0, 300, 450), 0.0f);
  // Another CCD at the same position recomputes with that CCD's rule.
  EXPECT_NEAR(factor(1.0f, 3, 300, 450),
              linear_q(1.0, (300 - 101.0) / 128.0 + 1.0, (450 - 1.0) / 200.0 + 1.0), 2e-6);
  EXPECT_EQ(t.ccd_old, 3);
}

struct QeuColumnCase {
  int column;
};
// The parameter is the position of the QEU column in the table, from 2 to 9.
class OldQeuColumn : public OldQeu, public ::testing::WithParamInterface<int> {};

TEST_P(OldQeuColumn, CoordinateKeywordsCarryTheQeuColumnNumber) {
  testkit::QeuCubeFixture s = linear_cube(0);
  s.qeu_column = GetParam();
  testkit::write_qeu_cubes(file_, {s});
  set_params({"ccd_qeu=" + file_});
  // Chip (257, 201) falls exactly on cell (2, 2), so the expected value is 0.5 + 0.2 + 0.02 +
  // 0.002 = 0.722. If the step keywords were looked up under another column number, the position
  // would be wrong.
  EXPECT_NEAR(factor(2.0f, 0, 257, 201), linear_q(2.0, 2.0, 2.0), 2e-6);
  // Axis 0 of the cube is energy, so chip x and chip y are at index 1 and 2.
  EXPECT_EQ(calib::qeu_tables().cubes[0].cdelt[1], 256.0f);
  EXPECT_EQ(calib::qeu_tables().cubes[0].cdelt[2], 200.0f);
}

INSTANTIATE_TEST_SUITE_P(Columns, OldQeuColumn, ::testing::Values(2, 3, 5, 9),
                         [](const auto& info) { return testkit::case_name("column", info.param); });

TEST_F(OldQeu, MissingFileParameterStops) {
  set_params({});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: ccd_qeu is not set\n");
}

// The load message comes before the search, so it precedes the error even though CCD 3 is not in
// the file.
TEST_F(OldQeu, CcdWithoutExtensionStops) {
  testkit::write_qeu_cubes(file_, {linear_cube(0), linear_cube(1)});
  const auto o = fails(3);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nCCD QEU: " + file_ + "\n ERROR calibration data for ccd 3 was not found in " +
                       file_ + "\n");
}

// The decoy comes first, has the same CCD and differs by one trailing character in its name.
// Matching only the start of the name would return 99 instead of 0.611.
TEST_F(OldQeu, ExtensionsWithAnotherNameAreSkipped) {
  testkit::QeuCubeFixture other = linear_cube(0);
  other.extname = "AXAF_QEU2";
  other.value = [](int, int, int) { return 99.0; };
  testkit::write_qeu_cubes(file_, {other, linear_cube(0)});
  set_params({"ccd_qeu=" + file_});
  EXPECT_NEAR(factor(1.0f, 0, 1, 1), linear_q(1.0, 1.0, 1.0), 2e-6);
}

// The extension has the right name, so the reader goes on to ask for its CCD and fails there. The
// test looks for the file name and a colon, leaving the library's own wording open.
TEST_F(OldQeu, ExtensionWithoutCcdIdIsAFitsError) {
  testkit::QeuCubeFixture s = linear_cube(0);
  s.with_ccd_id = false;
  testkit::write_qeu_cubes(file_, {s});
  const auto o = fails();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(file_ + ": "), std::string::npos) << o.err;
}

TEST_F(OldQeu, NotFitsIsAFitsError) {
  dir_.write("qeu.fits", "this is not FITS\n");
  const auto o = fails();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(file_ + ": "), std::string::npos) << o.err;
}

struct CubeFaultCase {
  std::string name;
  std::function<void(testkit::QeuCubeFixture&)> change;
  std::string message;  // the whole standard error after the "CCD QEU" message
};
class OldQeuFault : public OldQeu, public ::testing::WithParamInterface<CubeFaultCase> {};

TEST_P(OldQeuFault, StopsWithItsMessage) {
  testkit::QeuCubeFixture s = linear_cube(0);
  GetParam().change(s);
  testkit::write_qeu_cubes(file_, {s});
  const auto o = fails();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  std::string want = GetParam().message;
  if (want == "<fitsio>") {
    // A search that must succeed at position 0 tests for a prefix: the load message, then the path
    // and a colon.
    EXPECT_EQ(o.err.rfind("\nCCD QEU: " + file_ + "\n" + file_ + ": ", 0), 0u) << o.err;
    return;
  }
  const std::string marker = "<file>";
  if (auto p = want.find(marker); p != std::string::npos) want.replace(p, marker.size(), file_);
  EXPECT_EQ(o.err, "\nCCD QEU: " + file_ + "\n" + want);
}

// The plain cube has 3 * 5 * 6 = 90 cells. (3,30) and (6,5,3) also multiply to 90, so the count is
// right and only the shape is at fault, while (3,5,5) declares 75. A zero step has to be refused
// because the chip-to-cell conversion divides by it.
INSTANTIATE_TEST_SUITE_P(
    Faults, OldQeuFault,
    ::testing::Values(
        CubeFaultCase{"OverCapacity", [](auto& s) { s.qeu_repeat = 307201; },
                      " QEU array is too small to load data for CCD 0\n"},
        CubeFaultCase{"TwoAxes", [](auto& s) { s.tdim = "(3,30)"; },
                      "\nERROR: Not a 3D image in the QEU column\n"},
        CubeFaultCase{"FirstDimNotNe", [](auto& s) { s.tdim = "(6,5,3)"; },
                      "\nERROR: first dim of the QEU image != ne\n"},
        // The repeat count must be what the dimensions declare.
        // The repeat count must be what the dimensions declare (the FITS library's report).
        CubeFaultCase{"TdimBelowRepeat", [](auto& s) { s.tdim = "(3,5,5)"; }, "<fitsio>"},
        CubeFaultCase{"TooManyEnergies",
                      [](auto& s) {
                        // 301 energies by 1 by 2 cells make just 602 values, so the limit on
                        // energies is what stops the run and not the size of the cube.
                        s.energies.clear();
                        for (int i = 1; i <= 301; ++i) s.energies.push_back(i);
                        s.nx = 1;
                        s.ny = 2;
                        // The function set by linear_cube indexes its own list of three energies,
                        // so it must be replaced before k runs up to 301.
                        s.value = [](int, int, int) { return 1.0; };
                      },
                      "\nERROR: QEU energy list of CCD 0 holds 301 energies (at most 300) in "
                      "<file>\n"},
        CubeFaultCase{"OneEnergy",
                      [](auto& s) { s.energies = {1.0}; },
                      "\nERROR: QEU energy list of CCD 0 holds fewer than two energies in <file>\n"},
        CubeFaultCase{"OneRowOfCells", [](auto& s) { s.ny = 1; },
                      "\nERROR: QEU cube of CCD 0 has fewer than two cells along chip y in <file>\n"},
        CubeFaultCase{"ZeroStep", [](auto& s) { s.cdelt3 = 0; },
                      "\nERROR: QEU axis 3 coordinates of CCD 0 are not usable (zero or undefined "
                      "step) in <file>\n"},
        CubeFaultCase{"EnergiesNotAscending", [](auto& s) { s.energies = {1.0, 4.0, 2.0}; },
                      "\nERROR: QEU energies of CCD 0 are not strictly ascending in <file>\n"}),
    [](const auto& info) { return info.param.name; });

// No load message appears in the expected text, so the CCD is checked before the file is read.
TEST_F(OldQeu, CcdOutsideTheTablesStops) {
  testkit::write_qeu_cubes(file_, {linear_cube(0)});
  set_params({"ccd_qeu=" + file_});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 12, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: QE uniformity: CCD 12 is not a CCD (0..9)\n");
}

// ---- the helpers ----

struct EnergyBracketCase {
  float e;
  // Grid positions counted from 1, with the weight of each; the weights add up to 1 even outside
  // the grid.
  int i1, i2;
  float w1, w2;
};
class EnergyBracket : public CalibTest, public ::testing::WithParamInterface<EnergyBracketCase> {};

// Weights are linear in energy: 3 keV lies halfway between 2 and 4. An energy on an inner grid
// point starts the upper interval, so 4 keV gives 3 and 4 with weights 1 and 0, while the last
// point, 8, has no upper interval and ends the same pair with 0 and 1. Outside, the end pair
// extrapolates: 0.5 keV gives (2 - 0.5) / (2 - 1) = 1.5 and -0.5.
TEST_P(EnergyBracket, BracketAndWeights) {
  const float energies[] = {1.0f, 2.0f, 4.0f, 8.0f};
  const auto& c = GetParam();
  int i1 = 0, i2 = 0;
  float w1 = 0, w2 = 0;
  calib::find_e_inter_grid_ccd_qe_(c.e, energies, 4, i1, i2, w1, w2);
  EXPECT_EQ(i1, c.i1);
  EXPECT_EQ(i2, c.i2);
  EXPECT_FLOAT_EQ(w1, c.w1);
  EXPECT_FLOAT_EQ(w2, c.w2);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnergyBracket,
                         ::testing::Values(EnergyBracketCase{0.5f, 1, 2, 1.5f, -0.5f},
                                           EnergyBracketCase{1.0f, 1, 2, 1.0f, 0.0f},
                                           EnergyBracketCase{3.0f, 2, 3, 0.5f, 0.5f},
                                           EnergyBracketCase{4.0f, 3, 4, 1.0f, 0.0f},
                                           EnergyBracketCase{8.0f, 3, 4, 0.0f, 1.0f},
                                           EnergyBracketCase{10.0f, 3, 4, -0.5f, 1.5f}),
                         [](const auto& info) { return testkit::case_name(info.param.e, "keV"); });

TEST_F(CalibTest, TrilinearSumOverEightCorners) {
  // 2 x 2 x 2 cube with q = 1 + e + 10 x + 100 y at corner indices.
  std::vector<float> cube(8);
  // Energy varies fastest in memory, then x, then y, which is the layout the interpolation
  // expects.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) cube[static_cast<std::size_t>(k + 2 * (i + 2 * j))] = 1.0f + k + 10.0f * i + 100.0f * j;
  float r = 0;
  // The weights place the point at e = 0.25, x = 0.5 and y = 1 in corner units, so the sum is 1 +
  // 0.25 + 5 + 100 = 106.25. The three different scales show which axis is wrong if two are
  // swapped.
  calib::interpolate_qeu_(cube.data(), 1, 2, 0.75f, 0.25f, 1, 2, 0.5f, 0.5f, 1, 2, 0.0f, 1.0f, 2, 2,
                          2, r);
  EXPECT_FLOAT_EQ(r, 1.0f + 0.25f + 5.0f + 100.0f);
}

}  // namespace

namespace {

// The map parameter names a table: its FITS error is reported and the run
// stops with the map's own message.
TEST_F(NewQeu, MapNamingATableStopsAsNotAThreeDimensionalImage) {
  const std::string gti = dir_.file("gti.fits");
  testkit::gti::write_gti_file(gti, {0.0}, {1.0});
  // The bracketed suffix is the FITS library's extended file name syntax and opens the GTI table
  // itself instead of the primary array.
  const std::string name = gti + "[GTI]";
  set_params({"new_qeu=yes", "qeuMn=" + name});
  const auto o = capture([] { calib::ccd_qe_qeu_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  const std::string tail = "\nERROR: expect 3D image in " + name + "\n";
  // Stops here when the text is too short, since the unsigned subtraction in the next check would
  // wrap and substr would throw.
  ASSERT_GE(o.err.size(), tail.size()) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail) << o.err;
  EXPECT_TRUE(calib::qeu_tables().qeumn.empty());
}

}  // namespace

namespace {

// Every binary table on the way has its EXTNAME read; one without it is a
// FITS error of the file, as any missing keyword is.
TEST_F(OldQeu, TableWithoutExtnameOnTheWayIsAFitsError) {
  // A good cube for the same CCD follows, so a reader that skipped the first table would succeed.
  testkit::QeuCubeFixture unnamed = linear_cube(0);
  unnamed.extname = "";
  testkit::write_qeu_cubes(file_, {unnamed, linear_cube(0)});
  const auto o = fails();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(file_ + ": "), std::string::npos) << o.err;
  // The good second cube must not have been loaded either: the search ends at the first table.
  EXPECT_FALSE(calib::qeu_tables().cubes[0].dataread);
}

}  // namespace
