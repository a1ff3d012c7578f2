// The tabulated CCD QE, its readers and the corrected product.
#include <bit>
#include <cmath>
#include <cstdint>
#include <fitsio.h>

#include "calib/qeu.h"
#include "calib/contamination.h"
#include "qe_test_support.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"

namespace {

using qetest::capture;
using qetest::Outcome;
using qetest::registry;
using qetest::start;

// A made-up QE that is linear in energy, so linear interpolation between table rows gives back the
// curve itself up to rounding. The term in ccd shifts each chip by 0.01, which shows when a wrong
// chip's table is used. Example: curve(3, 5) = 0.1 + 0.25 + 0.03 = 0.38.
double curve(int ccd, double e) { return 0.1 + 0.05 * e + 0.01 * ccd; }

// A QE file with one AXAF_QE extension per CCD, in reverse CCD order.
std::string qe_file(const testkit::TempDir& dir, const std::vector<double>& energies = {
                                                     0.1, 0.5, 1, 2, 3, 3.5, 4, 6, 10}) {
  std::vector<testkit::QeCurve> curves;
  // With chip 9 written first, a reader that took the extensions by position would return wrong
  // curves.
  for (int ccd = 9; ccd >= 0; --ccd) {
    testkit::QeCurve c;
    c.ccd_id = ccd;
    c.energy = energies;
    for (double e : energies) c.qe.push_back(curve(ccd, e));
    curves.push_back(c);
  }
  const std::string f = dir.file("qe.fits");
  testkit::write_axaf_qe(f, curves);
  return f;
}

// Tests that go through parameters begin here, because the library reads its switches and tables
// once and keeps them; without a new start the words would come too late.
void reset_all(const std::vector<std::string>& words) {
  start(words);
}

// ccd_qe_ on a one-energy grid, streams captured.
float qe1(float e, float chipx, float chipy, int ccd, Outcome* o = nullptr) {
  float q = -1;
  const float grid[1] = {e};
  // ccd_qe_ takes the energy's place in the grid, counted from 1, and then the grid's length; here
  // both are 1.
  Outcome got = capture([&] { q = calib::ccd_qe_(grid, 1, 1, chipx, chipy, ccd); });
  // -1 is the status of a call that returned; a run stopped by an error gives 1.
  EXPECT_EQ(got.status, -1) << got.err;
  if (o) *o = got;
  return q;
}

// ---- tabulated QE ----

TEST(CcdQeMain, InterpolatesInsideAndIsZeroOutside) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  reset_all({"ccd_qe=" + f});
  float at_first = 0, at_last = 0, mid = 0, below = 1, above = 1;
  const Outcome o = capture([&] {
    at_first = calib::ccd_qe_main_(0.1f, 3);
    at_last = calib::ccd_qe_main_(10.0f, 3);
    mid = calib::ccd_qe_main_(5.0f, 3);
    // Just outside the table, which runs from 0.1 to 10 keV, the QE is exactly 0: nothing is
    // extrapolated.
    below = calib::ccd_qe_main_(0.0999f, 3);
    above = calib::ccd_qe_main_(10.001f, 3);
  });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_FLOAT_EQ(at_first, static_cast<float>(curve(3, 0.1)));
  EXPECT_FLOAT_EQ(at_last, static_cast<float>(curve(3, 10)));
  EXPECT_NEAR(mid, curve(3, 5), 1e-6);
  EXPECT_EQ(below, 0.0f);
  EXPECT_EQ(above, 0.0f);
  // The file line and the registry entry appear once for five lookups, so the table is loaded on
  // the first only.
  EXPECT_EQ(o.err, "\nCCD+filter QE: " + f + "\n");
  EXPECT_EQ(registry(), std::vector<std::string>{"CCDQE=" + f + "|"});
}

TEST(CcdQeMain, EachCcdTakesItsOwnExtension) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  reset_all({"ccd_qe=" + f});
  capture([&] {
    for (int ccd = 0; ccd < 10; ++ccd)
      EXPECT_FLOAT_EQ(calib::ccd_qe_main_(2.0f, ccd), static_cast<float>(curve(ccd, 2))) << ccd;
  });
  // One CCDQE entry however many CCDs are loaded through ccd_qe.
  EXPECT_EQ(registry().size(), 1u);
}

TEST(CcdQeMain, UnitQeEverywhereAndTweaksIgnored) {
  testkit::TempDir dir;
  const std::string tweak = dir.write("tw.txt", testkit::tweak_text({0, 10}, {2, 2}));
  reset_all({"ccd_qe=1", "ccd_qe_tweak_2=" + tweak});
  // The value 1 stands for a QE of 1 at any energy, even at 0 and 100 keV, where the table of
  // qe_file would give 0. The tweak of CCD 2 is left unused: no line on the error stream and no
  // QETWEAK2 entry.
  const Outcome o = capture([] {
    for (int ccd = 0; ccd < 10; ++ccd)
      for (float e : {0.0f, 0.3f, 7.0f, 100.0f}) EXPECT_EQ(calib::ccd_qe_main_(e, ccd), 1.0f);
  });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(registry(), std::vector<std::string>{"CCDQE=1|"});
}

TEST(CcdQeMain, PerChipParameterGivesOneEntryPerChip) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  // Parameters for single chips go by chip name: I0 is CCD 0, S2 is CCD 6 and S3 is CCD 7, while
  // the registry keys carry the number.
  reset_all({"ccd_qe_S3=1", "ccd_qe_I0=" + f});
  const Outcome o = capture([] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(calib::ccd_qe_main_(1.0f, 7), 1.0f);
    EXPECT_FLOAT_EQ(calib::ccd_qe_main_(1.0f, 0), static_cast<float>(curve(0, 1)));
  });
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(registry(), (std::vector<std::string>{"CCDQE7=1|", "CCDQE0=" + f + "|"}));
  // CCD 6 has neither a parameter of its own nor ccd_qe to fall back on, so its first lookup stops
  // the run.
  const Outcome missing = capture([] { calib::ccd_qe_main_(1.0f, 6); });
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "\nERROR: ccd_qe is not set for S2\n");
}

TEST(CcdQeMain, TweakTableMultipliesTheTable) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  // factor 1 + e / 10, extrapolated past its ends
  const std::string tweak = dir.write("tw.txt", testkit::tweak_text({1, 2}, {1.1, 1.2}));
  reset_all({"ccd_qe=" + f, "ccd_qe_tweak_4=" + tweak});
  float q4 = 0, q5 = 0;
  const Outcome o = capture([&] {
    // 6 keV lies beyond the tweak's last row at 2 keV, so the line through its two rows is carried
    // on: 1.1 + (6 - 1) * 0.1 = 1.6. The table gives curve(4, 6) = 0.44, and the product is 0.704.
    q4 = calib::ccd_qe_main_(6.0f, 4);
    q5 = calib::ccd_qe_main_(6.0f, 5);
  });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_NEAR(q4, curve(4, 6) * 1.6, 1e-6);
  EXPECT_FLOAT_EQ(q5, static_cast<float>(curve(5, 6)));
  EXPECT_NE(o.err.find(" APPLY QE TWEAK FOR CCD# 4 : " + tweak + "\n"), std::string::npos) << o.err;
  EXPECT_EQ(registry(), (std::vector<std::string>{"CCDQE=" + f + "|", "QETWEAK4=" + tweak + "|"}));
}

TEST(CcdQeMain, TweakFileMustExistAndHoldASegment) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  // The valid pair after the line of words does not save this file: one point alone gives no
  // segment to interpolate on, so the run must stop just as it does for an absent file.
  const std::string one = dir.write("one.txt", "1 1.1\nnot a number\n2 1.2\n");
  for (const std::string& tweak : {dir.file("absent.txt"), one}) {
    reset_all({"ccd_qe=" + f, "ccd_qe_tweak_1=" + tweak});
    const Outcome o = capture([] { calib::ccd_qe_main_(1.0f, 1); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: "), std::string::npos);
    EXPECT_NE(o.err.rfind(tweak + "\n"), std::string::npos) << o.err;
  }
}

TEST(CcdQeMain, CcdOutsideTheArrayIsAClearError) {
  reset_all({"ccd_qe=1"});
  // The two numbers just outside 0 to 9. The chip number selects per-chip data, so both entry
  // points must refuse it, even with ccd_qe=1, where no file is read.
  for (int ccd : {-1, 10}) {
    const Outcome o = capture([ccd] { calib::ccd_qe_main_(1.0f, ccd); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is not an ACIS CCD (0..9)"), std::string::npos);
    const float grid[1] = {1.0f};
    const Outcome p = capture([&] { calib::ccd_qe_(grid, 1, 1, 1, 1, ccd); });
    EXPECT_EQ(p.status, 1);
  }
}

// ---- the QE readers ----

TEST(ReadCcdQe, FitsChoosesTheExtensionByCcdId) {
  testkit::TempDir dir;
  const std::string f = dir.file("qe.fits");
  testkit::QeCurve a{1, {1, 2}, {0.1, 0.2}};
  // Same CCD_ID as the table wanted but another EXTNAME. It comes first in the file, so a reader
  // that looked at CCD_ID alone would return its 0.9 values.
  testkit::QeCurve other{3, {1, 2}, {0.9, 0.9}};
  other.extname = "AXAF_QEX";
  testkit::QeCurve b{3, {1, 2, 3}, {0.3, 0.4, 0.5}};
  testkit::write_axaf_qe(f, {a, other, b});
  int n = 0;
  std::vector<float> e, q;
  Outcome o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 3); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(q, (std::vector<float>{0.3f, 0.4f, 0.5f}));
  o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 5); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nCCD+filter QE: " + f + "\n ERROR calibration data for ccd 5 was not found in " +
                       f + "\n");
}

TEST(ReadCcdQe, ExtensionWithoutCcdIdIsAFitsError) {
  testkit::TempDir dir;
  const std::string f = dir.file("qe.fits");
  testkit::QeCurve a{1, {1, 2}, {0.1, 0.2}};
  // An extension with the right EXTNAME but no CCD_ID is an error, not something to pass over; the
  // words "keyword not found" are CFITSIO's own.
  a.with_ccd_id = false;
  testkit::write_axaf_qe(f, {a});
  int n = 0;
  std::vector<float> e, q;
  const Outcome o = capture([&] { calib::read_ccd_qe_fits_(f, n, e, q, 1); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(f + ": "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("keyword not found"), std::string::npos) << o.err;
}

TEST(ReadCcdQe, NotFitsGivesZero) {
  testkit::TempDir dir;
  const std::string f = dir.write("qe.qdp", testkit::qdp_qe_text({1, 2}, {0.5, 0.6}));
  int n = 0;
  std::vector<float> e, q;
  // r starts at -1 so that a 0 must come from the reader. A file that is not FITS gives 0 in
  // silence, which leaves the caller free to try the text format, whereas a missing CCD_ID stops
  // the run.
  int r = -1;
  const Outcome o = capture([&] { r = calib::read_ccd_qe_fits_(f, n, e, q, 1); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.err, "");
}

TEST(ReadCcdQe, QdpLaterColumnWinsAndTableIsSorted) {
  testkit::TempDir dir;
  // Two columns carry the heading Energy(keV), and the later one is the one to use. The rows come
  // with energies 1, 3, 2; sorting must move each QE with its energy, so 0.3 ends up last, beside
  // 3 keV.
  const std::string f = dir.write(
      "qe.qdp", testkit::qdp_qe_text({1, 3, 2}, {0.1, 0.3, 0.2},
                                     {"Energy(keV)", "QE*Filt_trans", "Energy(keV)"}, 3, 2));
  int n = 0;
  std::vector<float> e, q;
  const Outcome o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 0); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(e, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(q, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(o.err, "\nCCD+filter QE: " + f + "\n warning: Energies are not sorted in" + f +
                       "\n 2 3\n");
}

// A column of energies, what the reader must make of it, and the number of duplicate warnings. out
// is float because the raised energies are compared exactly.
struct DupCase {
  std::string name;
  std::vector<double> in;
  std::vector<float> out;
  int warnings;
};

void PrintTo(const DupCase& c, std::ostream* os) { *os << c.name; }

class DuplicateEnergies : public ::testing::TestWithParam<DupCase> {};

// An energy equal to the one before it is raised by 0.0005 keV. Linear interpolation divides by
// the step between rows, so a repeated energy left as it is would mean a division by 0.
TEST_P(DuplicateEnergies, BecomeStrictlyAscending) {
  testkit::TempDir dir;
  const DupCase c = GetParam();
  const std::string f =
      dir.write("qe.qdp", testkit::qdp_qe_text(c.in, std::vector<double>(c.in.size(), 0.5)));
  int n = 0;
  std::vector<float> e, q;
  const Outcome o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 0); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(e, c.out);
  for (std::size_t i = 1; i < e.size(); ++i) EXPECT_GT(e[i], e[i - 1]);
  std::size_t count = 0;
  for (std::size_t p = o.err.find("  warning: duplicate energy "); p != std::string::npos;
       p = o.err.find("  warning: duplicate energy ", p + 1))
    ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(c.warnings)) << o.err;
}

// The sums are written out step by step because each float addition rounds by itself. In
// raised_onto_next the second 1.0 becomes 1.0005 and so meets the third row, which is raised in
// turn to 1.001: one repeated energy in the file, two warnings.
INSTANTIATE_TEST_SUITE_P(
    Tables, DuplicateEnergies,
    ::testing::Values(
        DupCase{"pair", {1.0, 1.0, 2.0}, {1.0f, 1.0f + 0.0005f, 2.0f}, 1},
        DupCase{"four", {2.0, 2.0, 2.0, 2.0},
                {2.0f, 2.0f + 0.0005f, 2.0f + 0.0005f + 0.0005f, 2.0f + 0.0005f + 0.0005f + 0.0005f},
                3},
        DupCase{"raised_onto_next", {1.0, 1.0, 1.0005f}, {1.0f, 1.0005f, 1.0005f + 0.0005f}, 2},
        DupCase{"none", {1.0, 2.0}, {1.0f, 2.0f}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(ReadCcdQe, DuplicateWarningLine) {
  testkit::TempDir dir;
  const std::string f = dir.write("qe.qdp", testkit::qdp_qe_text({1.0, 1.0}, {0.5, 0.6}));
  int n = 0;
  std::vector<float> e, q;
  const Outcome o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 0); });
  EXPECT_EQ(o.err, "\nCCD+filter QE: " + f + "\n  warning: duplicate energy 1\n");
  EXPECT_EQ(e, (std::vector<float>{1.0f, 1.0005f}));
}

TEST(ReadCcdQe, QdpMissingColumns) {
  testkit::TempDir dir;
  struct C {
    std::vector<std::string> header;
    std::string message;
  };
  // Headings are matched with their case, as the last entry shows, and the energy column is looked
  // for first, so an empty header complains about that one.
  for (const C& c :
       {C{{"Energy", "QE*Filt_trans"}, "Column 'Energy(keV)' is not found in QDP file "},
        C{{}, "Column 'Energy(keV)' is not found in QDP file "},
        C{{"Energy(keV)", "qe*filt_trans"}, "Column 'QE*Filt_trans' is not found in QDP file "}}) {
    const std::string f = dir.write("qe.qdp", testkit::qdp_qe_text({1, 2}, {0.5, 0.6}, c.header));
    int n = 0;
    std::vector<float> e, q;
    const Outcome o = capture([&] { calib::read_ccd_qe_(f, n, e, q, 0); });
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\nERROR: " + c.message + f + "\n"), std::string::npos) << o.err;
  }
  int n = 0;
  std::vector<float> e, q;
  const Outcome o = capture([&] { calib::read_ccd_qe_(dir.file("absent.qdp"), n, e, q, 0); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(dir.file("absent.qdp")), std::string::npos);
}

TEST(ReadCcdQe, RealCalibrationFileTenExtensions) {
  SKIP_WITHOUT_REALDATA("acisD1997-04-17qeN0006.fits");
  const std::string f = testkit::realdata_dir() + "/acisD1997-04-17qeN0006.fits";
  // What the file holds, found independently: rows and first QE of each CCD_ID.
  std::map<int, std::pair<long, float>> truth;
  int hdus = 0;
  {
    fitsfile* fp = nullptr;
    // CFITSIO calls do nothing once status is above zero, so a failure anywhere in this walk
    // through the file survives to the single check made after it is closed.
    int status = 0;
    ASSERT_EQ(fits_open_file(&fp, f.c_str(), READONLY, &status), 0);
    int nhdu = 0;
    fits_get_num_hdus(fp, &nhdu, &status);
    // HDU numbers start at 1 and the first is the primary array, so tables begin at 2.
    for (int h = 2; h <= nhdu; ++h) {
      int type = 0;
      fits_movabs_hdu(fp, h, &type, &status);
      char extname[FLEN_VALUE] = "";
      fits_read_key(fp, TSTRING, "EXTNAME", extname, nullptr, &status);
      if (std::string(extname) != "AXAF_QE") continue;
      ++hdus;
      int id = -1, col = 0, anynul = 0;
      long rows = 0;
      float first = 0, nul = 0;
      fits_read_key(fp, TINT, "CCD_ID", &id, nullptr, &status);
      fits_get_num_rows(fp, &rows, &status);
      fits_get_colnum(fp, CASEINSEN, const_cast<char*>("QE"), &col, &status);
      fits_read_col(fp, TFLOAT, col, 1, 1, 1, &nul, &first, &anynul, &status);
      truth[id] = {rows, first};
    }
    fits_close_file(fp, &status);
    ASSERT_EQ(status, 0);
  }
  // Ten extensions, together with the check below that each chip is present, mean one table per
  // CCD and none repeated.
  ASSERT_EQ(hdus, 10);
  for (int ccd = 0; ccd < 10; ++ccd) {
    ASSERT_EQ(truth.count(ccd), 1u) << ccd;
    int n = 0, r = 0;
    std::vector<float> e, q;
    const Outcome o = capture([&] { r = calib::read_ccd_qe_fits_(f, n, e, q, ccd); });
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_EQ(r, 1);
    EXPECT_EQ(n, truth[ccd].first) << ccd;
    EXPECT_GE(n, 1276);
    EXPECT_LE(n, 1972);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0], truth[ccd].second) << ccd;
    // read_ccd_qe_ adds the sorting and the raising of equal energies to what the plain FITS
    // reader gives, so the strictly ascending order is asked of its result only.
    capture([&] { calib::read_ccd_qe_(f, n, e, q, ccd); });
    for (std::size_t i = 1; i < e.size(); ++i) ASSERT_GT(e[i], e[i - 1]) << ccd << " " << i;
  }
  // Through the parameter, as the programs load it.
  reset_all({"ccd_qe=" + f});
  float q7 = 0;
  capture([&] { q7 = calib::ccd_qe_main_(1.5f, 7); });
  EXPECT_GT(q7, 0.3f);
  EXPECT_LT(q7, 1.0f);
}

// ---- CTI drop factors ----

TEST(CtiFactors, OneAtThresholdAndForBackIlluminated) {
  // At 2.7 keV the energy term ln(e / 2.7) is 0, so the factor is exactly 1 for every chip, even
  // at row 1000.
  for (int ccd = 0; ccd < 10; ++ccd) {
    EXPECT_EQ(calib::ccd_qe_corr_(2.7f, ccd, 1, 1000), 1.0f);
    EXPECT_EQ(calib::ccd_qe_corr_jul2000_(2.7f, ccd, 1, 1000), 1.0f);
  }
  for (int ccd : {5, 7})
    for (float e : {3.0f, 6.0f, 9.0f}) {
      EXPECT_EQ(calib::ccd_qe_corr_(e, ccd, 1, 1000), 1.0f);
      EXPECT_EQ(calib::ccd_qe_corr_jul2000_(e, ccd, 1, 1000), 1.0f);
    }
}

TEST(CtiFactors, DropAtSixKeV) {
  // ln(6 / 2.7) is the divisor, so the drop at 6 keV is the coefficient term.
  EXPECT_NEAR(calib::ccd_qe_corr_(6.0f, 0, 1, 300), 0.9, 2e-6);
  // The newer relation centres its rise at row 540 for CCD 2 and at row 335 for CCD 8. At the
  // centre erf is 0, so the drop is the bare 0.155 and the factor is 0.845.
  EXPECT_NEAR(calib::ccd_qe_corr_jul2000_(6.0f, 2, 1, 540), 0.845, 2e-6);
  EXPECT_NEAR(calib::ccd_qe_corr_jul2000_(6.0f, 8, 1, 335), 0.845, 2e-6);
  // Row 1024 is 724 rows above the older relation's centre of 300; with a width of 170, erf is
  // almost 1, so the drop nearly doubles to 0.2.
  EXPECT_NEAR(calib::ccd_qe_corr_(6.0f, 0, 1, 1024), 1 - 0.1 * (1 + std::erf(724.0 / 170)), 2e-6);
  // Away from both reference points: the energy term is ln(4 / 2.7) / 0.7985 = 0.49, and row 100
  // lies 235 rows below the centre, so little of the drop is left and the factor is about 0.993.
  EXPECT_NEAR(calib::ccd_qe_corr_jul2000_(4.0f, 6, 1, 100),
              1 - std::log(4 / 2.7) * 0.155 * (1 + std::erf(-235.0 / 200)) / 0.79850763, 2e-6);
}

// ---- switches of the first call ----

struct CtiCase {
  std::string value;  // empty: absent
  bool on, news;
  std::string out;
};

void PrintTo(const CtiCase& c, std::ostream* os) { *os << "'" << c.value << "'"; }

class CtiSwitch : public ::testing::TestWithParam<CtiCase> {};

TEST_P(CtiSwitch, SelectsTheRelation) {
  const CtiCase c = GetParam();
  std::vector<std::string> words = {"ccd_qe=1"};
  if (!c.value.empty()) words.push_back("correct_qe_cti=" + c.value);
  reset_all(words);
  Outcome o;
  // With unit QE and the other corrections at their defaults, the result is the CTI factor alone
  // and can be compared exactly.
  const float q = qe1(6.0f, 1, 540, 0, &o);
  const auto& s = calib::ccd_qe_state();
  EXPECT_EQ(s.corrcti, c.on);
  EXPECT_EQ(s.newcorrcti, c.news);
  const float want = !c.on ? 1.0f
                     : c.news ? calib::ccd_qe_corr_jul2000_(6.0f, 0, 1, 540)
                              : calib::ccd_qe_corr_(6.0f, 0, 1, 540);
  EXPECT_EQ(q, want);
  EXPECT_EQ(o.out, c.out + " S3_QE_TWEAK=OFF\n");
  const std::vector<std::string> r = registry();
  // The CTI entry comes first when there is one. Otherwise the dead area entry leads, which shows
  // that none was put before it for CTI.
  if (c.on)
    EXPECT_EQ(r.front(), c.news ? "AVQECTI=new|ccd qe cti based on july 2000 data"
                                : "AVQECTI=old|old qe cti correction");
  else
    EXPECT_EQ(r.front().rfind("FIDEADAR=", 0), 0u);
}

const std::string kCtiLine = " I WILL CORRECT FOR THE CTI DROP IN QE\n";
// Of these values, an absent one, no, N and NO switch the correction off. The others switch it on,
// even nope, and the newer relation needs new in lower case: NEW gives the older one.
INSTANTIATE_TEST_SUITE_P(
    Values, CtiSwitch,
    ::testing::Values(CtiCase{"", false, false, ""}, CtiCase{"no", false, false, ""},
                      CtiCase{"N", false, false, ""}, CtiCase{"NO", false, false, ""},
                      CtiCase{"NEW", true, false, kCtiLine}, CtiCase{"nope", true, false, kCtiLine},
                      CtiCase{"yes", true, false, kCtiLine},
                      CtiCase{"new", true, true,
                              kCtiLine + " USING NEW RELATIONS BASED ON JULY 2000 DATA\n"}),
    [](const auto& info) { return testkit::case_name(info.param.value); });

struct ContCase {
  std::string value;
  int mode;  // 0 none, 1 ON, 2 SPATIAL, 3 CALDB
};

void PrintTo(const ContCase& c, std::ostream* os) { *os << "'" << c.value << "'"; }

class ContaminationSwitch : public ::testing::TestWithParam<ContCase> {};

TEST_P(ContaminationSwitch, SelectsTheMode) {
  const ContCase c = GetParam();
  reset_all({"ccd_qe=1", "correct_acis_contamination=" + c.value});
  const float grid[1] = {1.0f};
  // The modes' own inputs are not given here: their first call stops the run
  // after the switch line has been written.
  const Outcome o = capture([&] { calib::ccd_qe_(grid, 1, 1, 100, 100, 7); });
  // The switches are set before a mode reads its inputs, so they can be checked although the call
  // has stopped.
  const auto& s = calib::ccd_qe_state();
  EXPECT_EQ(s.correct_cont, c.mode == 1);
  EXPECT_EQ(s.correct_cont_spatial, c.mode == 2);
  EXPECT_EQ(s.correct_cont_caldb, c.mode == 3);
  const char* lines[] = {"", " OBF_CONTAMINATION+CORRECTION = ON\n",
                         " OBF_CONTAMINATION+CORRECTION = SPATIAL\n",
                         " OBF_CONTAMINATION+CORRECTION = CALDB\n"};
  EXPECT_EQ(o.out.rfind(std::string(lines[c.mode]) + " S3_QE_TWEAK=OFF\n", 0), 0u) << o.out;
  EXPECT_EQ(o.status, c.mode == 0 ? -1 : 1) << o.err;
}

// Unlike with the CTI switch, a word that is not recognised means off here. Words beginning with y
// or Y select plain ON, as yellow shows, while spatial and caldb must be in lower case: Spatial
// and CALDB give mode 0.
INSTANTIATE_TEST_SUITE_P(Values, ContaminationSwitch,
                         ::testing::Values(ContCase{"yes", 1}, ContCase{"Y", 1},
                                           ContCase{"yellow", 1}, ContCase{"spatial", 2},
                                           ContCase{"caldb", 3}, ContCase{"Spatial", 0},
                                           ContCase{"no", 0}, ContCase{"CALDB", 0}),
                         [](const auto& info) { return testkit::case_name(info.param.value); });

TEST(CcdQeSwitches, QeuSwitchSaysSoAndUsesTheMap) {
  reset_all({"ccd_qe=1", "correct_qeu=yes"});
  const float grid[1] = {1.0f};
  const Outcome o = capture([&] { calib::ccd_qe_(grid, 1, 1, 100, 100, 7); });
  EXPECT_TRUE(calib::ccd_qe_state().corrqeu);
  EXPECT_EQ(o.out.rfind(" I WILL USE THE QEU MAP\n S3_QE_TWEAK=OFF\n", 0), 0u) << o.out;
  EXPECT_EQ(o.status, 1);  // no QEU input named
  // The new start must also clear the switch left on by the first half of this test.
  reset_all({"ccd_qe=1", "correct_qeu=No"});
  qe1(1.0f, 100, 100, 7);
  EXPECT_FALSE(calib::ccd_qe_state().corrqeu);
}

TEST(CcdQeSwitches, AllLinesAndEntriesInOrder) {
  reset_all({"ccd_qe=1", "correct_qe_cti=new", "tweak_s3_qe=yes", "dead_area_cor=0.05",
             "ccd_qe_lowecor=0.95"});
  Outcome o;
  qe1(1.0f, 100, 100, 0, &o);
  EXPECT_EQ(o.out,
            " I WILL CORRECT FOR THE CTI DROP IN QE\n"
            " USING NEW RELATIONS BASED ON JULY 2000 DATA\n"
            " I WILL MULTIPLY QE in FI chips below 1.832 keV by 0.95\n"
            " S3_QE_TWEAK=ON\n");
  EXPECT_EQ(o.err, " DEAD AREA CORRECTION AT CHIPY=1024 IN FI: 0.05\n");
  // The entries follow the order in which the switches are handled: CTI, dead area, low-energy
  // factor, S3. CCDQE comes last because the table is loaded after them.
  EXPECT_EQ(registry(), (std::vector<std::string>{
                            "AVQECTI=new|ccd qe cti based on july 2000 data",
                            "FIDEADAR=0.05|%fmax dead area correction in FI CCDs",
                            "AVQELOW=0.95|%fccd QE low E correction in FI chips",
                            "S3TWEAK=yes|Applied tweak to s3 qe", "CCDQE=1|"}));
  // Read once: a second call says nothing and appends nothing.
  qe1(2.0f, 100, 100, 0, &o);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(registry().size(), 5u);
}

TEST(CcdQeSwitches, DefaultsAppendTheirEntries) {
  reset_all({"ccd_qe=1"});
  Outcome o;
  // Every factor is neutral by default, so unit QE comes through as exactly 1. The dead area and
  // low-energy entries are still appended, with 0 and 1, while CTI and S3 have none.
  EXPECT_EQ(qe1(1.0f, 100, 100, 0, &o), 1.0f);
  EXPECT_EQ(o.out, " S3_QE_TWEAK=OFF\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(registry(), (std::vector<std::string>{
                            "FIDEADAR=0|%fmax dead area correction in FI CCDs",
                            "AVQELOW=1|%fccd QE low E correction in FI chips", "CCDQE=1|"}));
  // With a factor of 1 the threshold stays at 0, so no positive energy falls below it.
  EXPECT_EQ(calib::ccd_qe_state().elowecor, 0.0f);
}

// ---- per-call factors ----

TEST(CcdQeFactors, DeadAreaOnFrontIlluminatedOnly) {
  // The divisor is 1 + 0.1 * (1024 + chipy) / 2048: at row 1024 it is 1.1, at row 0 it is 1.05.
  // CCDs 5 and 7 are not divided.
  reset_all({"ccd_qe=1", "dead_area_cor=0.1"});
  EXPECT_EQ(qe1(1.0f, 500, 1024, 0), 1.0f / 1.1f);
  EXPECT_EQ(qe1(1.0f, 500, 0, 3), 1.0f / 1.05f);
  EXPECT_EQ(qe1(1.0f, 500, 1024, 5), 1.0f);
  EXPECT_EQ(qe1(1.0f, 500, 1024, 7), 1.0f);
}

TEST(CcdQeFactors, LowEnergyFactorBelowTheThreshold) {
  reset_all({"ccd_qe=1", "ccd_qe_lowecor=0.9"});
  // The threshold belongs to the upper side: 1.832 keV itself keeps its QE and 1.8319 is scaled.
  // The energies need not ascend in the grid, as each entry is worked out by itself.
  const float grid[3] = {1.0f, 1.832f, 1.8319f};
  float a = 0, b = 0, c = 0, bi = 0;
  const Outcome o = capture([&] {
    a = calib::ccd_qe_(grid, 1, 3, 10, 10, 2);
    b = calib::ccd_qe_(grid, 2, 3, 10, 10, 2);
    c = calib::ccd_qe_(grid, 3, 3, 10, 10, 2);
    bi = calib::ccd_qe_(grid, 1, 3, 10, 10, 5);
  });
  EXPECT_EQ(a, 0.9f);
  EXPECT_EQ(b, 1.0f);
  EXPECT_EQ(c, 0.9f);
  EXPECT_EQ(bi, 1.0f);
  EXPECT_FLOAT_EQ(calib::ccd_qe_state().elowecor, 1.832f);
  reset_all({"ccd_qe=1", "ccd_qe_lowecor=0.9", "e_qe_lowecor=3"});
  Outcome p;
  // 2.5 keV is above the default 1.832 but under the 3 set by e_qe_lowecor, so the factor 0.9
  // shows that the parameter is in force.
  EXPECT_EQ(qe1(2.5f, 10, 10, 0, &p), 0.9f);
  EXPECT_EQ(p.out.rfind(" I WILL MULTIPLY QE in FI chips below 1.832 keV by 0.9\n", 0), 0u);
}

TEST(CcdQeS3Tweak, JumpAboveThreeAndAHalfKeV) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  reset_all({"ccd_qe=" + f, "tweak_s3_qe=yes"});
  const float grid[3] = {3.5f, 3.5001f, 6.0f};
  float at = 0, above = 0, six = 0, m35 = 0, mlow = 0, m6 = 0, other = 0;
  const Outcome o = capture([&] {
    // For CCD 7 above 3.5 keV the tweak reads the table at e / 1.05, while 3.5 itself is read
    // unchanged. So 3.5001 keV takes the value at 3.3334, about 0.337 against 0.345 at 3.5, and 6
    // keV takes the one at 5.714.
    at = calib::ccd_qe_(grid, 1, 3, 10, 10, 7);
    above = calib::ccd_qe_(grid, 2, 3, 10, 10, 7);
    six = calib::ccd_qe_(grid, 3, 3, 10, 10, 7);
    other = calib::ccd_qe_(grid, 3, 3, 10, 10, 5);
    // ccd_qe_main_ gives the table without the tweak, so it serves as the reference.
    m35 = calib::ccd_qe_main_(3.5f, 7);
    mlow = calib::ccd_qe_main_(3.5001f / 1.05f, 7);
    m6 = calib::ccd_qe_main_(6.0f / 1.05f, 7);
  });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(at, m35);
  EXPECT_EQ(above, mlow);
  EXPECT_LT(above, at);  // the table jumps at 3.5 keV
  EXPECT_EQ(six, m6);
  EXPECT_FLOAT_EQ(other, static_cast<float>(curve(5, 6)));
}

TEST(CcdQeS3Tweak, LowEnergyFactor) {
  reset_all({"ccd_qe=1", "tweak_s3_qe=yes"});
  // With unit QE the results are the S3 factor itself, 1.05 - 0.16 * log10(e) at low energies:
  // 1.05 at 1 keV and 1.21 at 0.1 keV. At 2.1 keV the formula would give 0.998, below 1, and the
  // factor is 1 instead.
  const float grid[5] = {1.0f, 0.1f, 2.1f, 3.0f, 0.5f};
  std::vector<float> q(5);
  capture([&] {
    for (int i = 0; i < 5; ++i) q[static_cast<std::size_t>(i)] = calib::ccd_qe_(grid, i + 1, 5, 1, 1, 7);
  });
  EXPECT_FLOAT_EQ(q[0], 1.05f);
  EXPECT_FLOAT_EQ(q[1], 1.21f);
  EXPECT_EQ(q[2], 1.0f);
  EXPECT_EQ(q[3], 1.0f);
  EXPECT_FLOAT_EQ(q[4], 1.05f - 0.16f * std::log10(0.5f));
}

// A grid that starts at 0 keV (as the stamping program's does): the S3 factor
// there is 1, so the entry is the table's value, not a not-a-number.
TEST(CcdQeS3Tweak, ZeroKeVIsNotANumber) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir, {0.0, 1.0, 5.0});
  reset_all({"ccd_qe=" + f, "tweak_s3_qe=yes"});
  // log10 has no finite value at either energy. At -1 keV it is a NaN, and 0 times a NaN is again
  // a NaN, so the exact 0 expected there shows that no such factor reaches the product.
  const float grid[2] = {0.0f, -1.0f};
  float q0 = -1, qneg = -1;
  capture([&] {
    q0 = calib::ccd_qe_(grid, 1, 2, 1, 1, 7);
    qneg = calib::ccd_qe_(grid, 2, 2, 1, 1, 7);
  });
  EXPECT_EQ(q0, static_cast<float>(curve(7, 0)));
  EXPECT_EQ(qneg, 0.0f);
  reset_all({"ccd_qe=1", "tweak_s3_qe=yes"});
  EXPECT_EQ(qe1(0.0f, 1, 1, 7), 1.0f);
}

// ---- the grid table ----

TEST(CcdQeGrid, FirstGridServesByIndex) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  reset_all({"ccd_qe=" + f});
  std::vector<float> g1(100), g2(100);
  // The grids run in opposite directions, so place 40 means 2.05 keV in the first and 7.05 keV in
  // the second.
  for (int i = 0; i < 100; ++i) {
    g1[static_cast<std::size_t>(i)] = 0.1f + 0.05f * i;
    g2[static_cast<std::size_t>(i)] = 9.0f - 0.05f * i;
  }
  float first = 0, later = 0, direct = 0;
  capture([&] {
    first = calib::ccd_qe_(g1.data(), 40, 100, 5, 5, 3);
    // The second grid's energies do not matter for the table part: a chip's table is filled from
    // the grid of its first call and read by place afterwards. A caller that changes grids between
    // calls still gets the table values of the first.
    later = calib::ccd_qe_(g2.data(), 40, 100, 5, 5, 3);
    direct = calib::ccd_qe_main_(g1[39], 3);
  });
  EXPECT_EQ(first, direct);
  EXPECT_EQ(later, first);
}

struct IndexCase {
  std::string name;
  int first_ie, first_ne;  // the tabulating call
  int ie, ne;              // the later call (0: none)
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class GridIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(GridIndex, BeyondTheTableIsAClearError) {
  const IndexCase c = GetParam();
  reset_all({"ccd_qe=1"});
  // 300 entries cover every positive index used by the cases, so the refusal must come from the
  // library's own check.
  std::vector<float> grid(300, 1.0f);
  const Outcome o = capture([&] {
    calib::ccd_qe_(grid.data(), c.first_ie, c.first_ne, 1, 1, 4);
    if (c.ne > 0) calib::ccd_qe_(grid.data(), c.ie, c.ne, 1, 1, 4);
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("ERROR: ccd_qe: energy index "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("is outside the grid of"), std::string::npos) << o.err;
}

// The place must fit both the table and the grid of the call: 101 of 200 is inside its own grid
// but past the 100 tabulated, and 60 of 50 is inside the table but past its own grid. Places start
// at 1, so 0 is refused.
INSTANTIATE_TEST_SUITE_P(Cases, GridIndex,
                         ::testing::Values(IndexCase{"later_beyond", 1, 100, 101, 200},
                                           IndexCase{"later_zero", 1, 100, 0, 100},
                                           IndexCase{"later_past_its_grid", 1, 100, 60, 50},
                                           IndexCase{"later_negative", 1, 100, -3, 100},
                                           IndexCase{"first_beyond", 11, 10, 0, 0},
                                           IndexCase{"first_zero", 0, 10, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(CcdQeGrid, TableIsSizedFromTheGrid) {
  reset_all({"ccd_qe=1"});
  std::vector<float> grid(25000, 1.0f);
  float q = 0;
  const Outcome o = capture([&] { q = calib::ccd_qe_(grid.data(), 25000, 25000, 1, 1, 7); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(q, 1.0f);
  // The table takes the length of the first grid, here 25000, with one entry per energy.
  EXPECT_EQ(calib::ccd_qe_state().grid[7].size(), 25000u);
}

}  // namespace

namespace {

// ---- the product with every correction ----

// Inputs of the QE-uniformity (Mn map) and contamination (mode ON) factors.
std::vector<std::string> correction_inputs(const testkit::TempDir& d) {
  testkit::ImageHdu mn;
  mn.axes = {1024, 64, 10};
  mn.data.resize(1024 * 64 * 10);
  // The map rises along the columns from 0.8 to nearly 1.0 and is the same in each row, so
  // neighbouring columns differ and the rounding of chipx shows in the product.
  for (std::size_t i = 0; i < mn.data.size(); ++i)
    mn.data[i] = 0.8 + 0.2 * static_cast<double>(i % 1024) / 1024.0;
  const std::string mnfile = d.file("qeumn.fits");
  testkit::write_fits(mnfile, mn, {});
  const std::string gtifile = d.file("gti.fits");
  testkit::gti::write_gti_file(gtifile, {117936000.0 - 5000}, {117936000.0 + 5000});
  const std::string cont =
      d.write("cont.txt", "0.1 0.2\n0.5 0.6\n0.67 0.7\n1.0 0.85\n3.0 0.98\n12.0 1.0\n");
  // exact_words picks words out of this list by their names, so a word renamed here must be
  // changed there as well.
  return {"correct_qeu=yes", "new_qeu=yes", "qeuMn=" + mnfile, "correct_acis_contamination=yes",
          "gtifile=" + gtifile, "qe_cont=" + cont};
}

// ie counts from 1, so on the grid of k / 1000 keV it stands for (ie - 1) / 1000 keV: ie 1833 is
// 1.832 keV.
struct Point {
  int ie, ccd;
  float chipx, chipy;
};

// Each of the ten chips appears. Pairs sit just below and at a threshold: 1832 and 1833 for the
// low-energy factor at 1.832 keV, 2700 and 2701 for the CTI drop at 2.7 keV. Fractional chipx
// values such as 1000.5 exercise the rounding to a column.
const std::vector<Point> kPoints = {
    {1, 0, 1, 1},       {2500, 0, 512, 1024}, {3000, 3, 100.4f, 700},  {6000, 4, 900, 335.5f},
    {8000, 7, 17, 999}, {500, 5, 1024, 1},    {1832, 2, 300, 300},     {1833, 2, 300, 300},
    {2700, 6, 600, 0},  {2701, 9, 600, 1024}, {11999, 1, 1000.5f, 3.25f}, {4000, 8, 1, 1024}};

TEST(CcdQeProduct, EveryCorrectionInTurn) {
  testkit::TempDir dir;
  const std::string f = qe_file(dir);
  std::vector<std::string> words = {"ccd_qe=" + f,        "correct_qe_cti=new",
                                    "dead_area_cor=0.1",  "ccd_qe_lowecor=0.9",
                                    "tweak_s3_qe=yes"};
  for (const std::string& w : correction_inputs(dir)) words.push_back(w);
  reset_all(words);
  std::vector<float> grid(12000);
  for (int k = 0; k < 12000; ++k) grid[static_cast<std::size_t>(k)] = k / 1000.0f;
  std::vector<std::pair<float, float>> got_want;
  const Outcome o = capture([&] {
    for (const Point& p : kPoints) {
      // The call comes first because it fills the chip's table, which the reference below reads
      // from the state.
      const float got = calib::ccd_qe_(grid.data(), p.ie, 12000, p.chipx, p.chipy, p.ccd);
      const float e = grid[static_cast<std::size_t>(p.ie - 1)];
      const bool fi = p.ccd != 5 && p.ccd != 7;
      // lround takes halves away from zero, so 335.5 becomes row 336. The map is looked up by
      // whole pixels, while the CTI and dead area terms use the unrounded row.
      const int ix = static_cast<int>(std::lround(p.chipx));
      const int iy = static_cast<int>(std::lround(p.chipy));
      float q = calib::ccd_qe_state().grid[static_cast<std::size_t>(p.ccd)]
                                          [static_cast<std::size_t>(p.ie - 1)];
      // Float products depend on their order, and the comparison below is exact, so the factors
      // must be applied in the library's own order: table, CTI, uniformity, low energy,
      // contamination, dead area. The S3 tweak is not among them, as the table entry already
      // contains it.
      q = q * calib::ccd_qe_corr_jul2000_(e, p.ccd, p.chipx, p.chipy);
      q = q * calib::ccd_qe_qeu_(e, p.ccd, ix, iy);
      if (fi && e < 1.832f) q = q * 0.9f;
      q = q * calib::corrarf_(e);
      if (fi) q = q / (1.0f + 0.1f * (1024.0f + p.chipy) / 2048.0f);
      got_want.emplace_back(got, q);
    }
  });
  EXPECT_EQ(o.status, -1) << o.err;
  // A run that stopped part way leaves fewer pairs; this ends the test before the loop reads past
  // them.
  ASSERT_EQ(got_want.size(), kPoints.size());
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    const Point& p = kPoints[i];
    EXPECT_EQ(got_want[i].first, got_want[i].second)
        << p.ie << " " << p.ccd << " " << p.chipx << " " << p.chipy;
  }
  // The table part of CCD 7 carries the S3 tweak; the others the file's table.
  EXPECT_EQ(calib::ccd_qe_state().grid[7][7000], calib::ccd_qe_main_(7.0f / 1.05f, 7));
  EXPECT_EQ(calib::ccd_qe_state().grid[3][7000], calib::ccd_qe_main_(7.0f, 3));
}

// The per-call CTI drop uses precomputed row and energy terms; it must be the
// factor computed afresh, for whole and fractional rows and for a grid that
// is not the tabulated one.
TEST(CcdQeProduct, CtiDropIsTheFactorComputedAfresh) {
  for (const char* relation : {"new", "old"}) {
    reset_all({"ccd_qe=1", std::string("correct_qe_cti=") + relation});
    const bool news = std::string(relation) == "new";
    std::vector<std::string> mismatches;
    std::vector<float> grid(12000), other(12000);
    for (int k = 0; k < 12000; ++k) {
      grid[static_cast<std::size_t>(k)] = k / 1000.0f;
      // Energies a little off the first grid's, so terms worked out beforehand for that grid would
      // be wrong here and must not be used.
      other[static_cast<std::size_t>(k)] = k / 997.0f;
    }
    capture([&] {
      // For each point the regular grid goes first, so it is the one each chip is tabulated from.
      // The rows cover whole and fractional values as well as -3, 1026 and 2000.5, which lie off
      // the chip's 1 to 1024.
      for (const Point& p : kPoints)
        for (const std::vector<float>* g : {&grid, &other})
          for (float y : {p.chipy, p.chipy + 0.5f, -3.0f, 1026.0f, 2000.5f}) {
            const float e = (*g)[static_cast<std::size_t>(p.ie - 1)];
            const float want = news ? calib::ccd_qe_corr_jul2000_(e, p.ccd, p.chipx, y)
                                    : calib::ccd_qe_corr_(e, p.ccd, p.chipx, y);
            // Unit QE and the default values of the other factors leave just the CTI drop, so the
            // result can be compared without a tolerance.
            const float got = calib::ccd_qe_(g->data(), p.ie, 12000, p.chipx, y, p.ccd);
            if (got != want) mismatches.push_back(std::string(relation) + " " +
                                                  std::to_string(e) + " " + std::to_string(y));
          }
    });
    // googletest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(mismatches.empty()) << mismatches.front();
  }
}

}  // namespace

namespace {

// ---- the kept per-energy terms against the product formed afresh ----

// A small deterministic generator, so every run checks the same calls.
struct Lcg {
  std::uint64_t s = 20261218;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, and 53 bits
    // fit a double exactly.
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

struct ExactCase {
  const char* name;
  bool news;        // July-2000 CTI relation, else the old one
  bool qeu;         // the Mn-map uniformity factor
  bool ascending;   // contamination curve with strictly ascending energies
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

struct CallIn {
  int ie, ccd;
  float chipx, chipy;
  bool other;  // on the second grid
};

// What a call leaves behind: the value's bits and the two kept brackets that
// later calls depend on.
struct CallOut {
  // Comparing bits tells 0 from -0, which are equal as floats.
  std::uint32_t bits;
  int lin_bracket;
  int bad_grade_bracket;
  // A NaN energy gives a NaN whose sign follows the order the compiler gave
  // a product's operands, not the source: any NaN matches any other.
  bool operator==(const CallOut& o) const {
    // Without its sign bit, a float whose bits exceed those of infinity, 0x7f800000, is a NaN.
    const bool nan = (bits & 0x7fffffffu) > 0x7f800000u;
    const bool onan = (o.bits & 0x7fffffffu) > 0x7f800000u;
    return (bits == o.bits || (nan && onan)) && lin_bracket == o.lin_bracket &&
           bad_grade_bracket == o.bad_grade_bracket;
  }
};

std::vector<CallIn> exact_calls() {
  Lcg r;
  std::vector<CallIn> calls;
  // Energies that are nodes of the contamination curve and of the FI
  // bad-grade table, whose bracket depends on the side the search comes from.
  const int nodes[] = {101, 251, 301, 401, 501, 671, 701, 901, 1001, 1201, 1501, 1801,
                       2001, 2601, 3001, 4001, 4931, 6001, 8001, 10001, 1, 2, 11999, 12000};
  for (int n = 0; n < 60000; ++n) {
    CallIn c;
    // Every seventh call goes to one of the nodes; the others are spread over the 12000 places.
    // Place 101 is 0.1 keV on the first grid.
    c.ie = n % 7 == 0 ? nodes[static_cast<std::size_t>(r.next() * 24) % 24]
                      : 1 + static_cast<int>(r.next() * 12000) % 12000;
    c.ccd = static_cast<int>(r.next() * 10) % 10;
    // One draw decides both shifts, so a call has a half column or a fractional row, not both. The
    // lowest results, 0.5 and 0.75, still round to pixel 1.
    const double u = r.next();
    c.chipx = static_cast<float>(1 + static_cast<int>(r.next() * 1024));
    c.chipy = static_cast<float>(1 + static_cast<int>(r.next() * 1024));
    if (u < 0.2) c.chipx -= 0.5f;   // halves: the rounding's own case
    if (u > 0.8) c.chipy -= 0.25f;  // a fractional row
    c.other = r.next() < 0.1;
    calls.push_back(c);
  }
  return calls;
}

std::vector<std::string> exact_words(const testkit::TempDir& d, const ExactCase& c) {
  std::vector<std::string> w = {"ccd_qe=" + qe_file(d), std::string("correct_qe_cti=") +
                                                            (c.news ? "new" : "yes"),
                                "dead_area_cor=0.07", "ccd_qe_lowecor=0.93", "tweak_s3_qe=yes"};
  for (const std::string& x : correction_inputs(d)) {
    // Dropping both switch words turns the uniformity factor off; the qeuMn word stays in the
    // list.
    if (!c.qeu && (x.rfind("correct_qeu=", 0) == 0 || x.rfind("new_qeu=", 0) == 0)) continue;
    if (!c.ascending && x.rfind("qe_cont=", 0) == 0) {
      // 0.4 after 0.5: the search's answer depends on where it starts.
      w.push_back("qe_cont=" + d.write("cont2.txt", "0.1 0.2\n0.5 0.6\n0.4 0.65\n0.67 0.7\n"
                                                    "1.0 0.85\n3.0 0.98\n0.8 0.9\n12.0 1.0\n"));
      continue;
    }
    w.push_back(x);
  }
  return w;
}

class CcdQeKeptTerms : public ::testing::TestWithParam<ExactCase> {};

// Every value, message, registry entry and kept bracket of a long run of
// calls is the one the product formed afresh term by term gives.
TEST_P(CcdQeKeptTerms, EqualTheProductFormedAfresh) {
  const ExactCase c = GetParam();
  testkit::TempDir dir;
  const std::vector<std::string> words = exact_words(dir, c);
  std::vector<float> grid(12000), other(12000);
  for (int k = 0; k < 12000; ++k) {
    grid[static_cast<std::size_t>(k)] = k / 1000.0f;
    other[static_cast<std::size_t>(k)] = k / 1003.0f;
  }
  // A NaN among the energies of the second grid, at place 4001, which is also one of the nodes and
  // so is more likely to be drawn.
  other[4000] = std::nanf("");
  const std::vector<CallIn> calls = exact_calls();

  // Runs the whole list once, through ccd_qe_ or through the separate factors, from the same fresh
  // start. Both ways must leave the same state behind, so the reference calls the factors in the
  // library's order and skips those that do not apply to the chip or energy.
  auto run = [&](bool afresh, std::vector<CallOut>& outs) {
    reset_all(words);
    return capture([&] {
      // The first call of each chip loads it, in both runs alike.
      for (int ccd = 0; ccd < 10; ++ccd) calib::ccd_qe_(grid.data(), 1, 12000, 512, 512, ccd);
      for (const CallIn& in : calls) {
        const std::vector<float>& g = in.other ? other : grid;
        float q;
        if (!afresh) {
          q = calib::ccd_qe_(g.data(), in.ie, 12000, in.chipx, in.chipy, in.ccd);
        } else {
          const float e = g[static_cast<std::size_t>(in.ie - 1)];
          const bool fi = in.ccd != 5 && in.ccd != 7;
          q = calib::ccd_qe_state().grid[static_cast<std::size_t>(in.ccd)]
                                        [static_cast<std::size_t>(in.ie - 1)];
          // This comparison and the one for the low-energy factor are false for a NaN energy, so
          // neither factor is applied to it.
          if (fi && e > 2.7f)
            q = q * (c.news ? calib::ccd_qe_corr_jul2000_(e, in.ccd, in.chipx, in.chipy)
                            : calib::ccd_qe_corr_(e, in.ccd, in.chipx, in.chipy));
          if (c.qeu)
            q = q * calib::ccd_qe_qeu_(e, in.ccd, static_cast<int>(std::lround(in.chipx)),
                                       static_cast<int>(std::lround(in.chipy)));
          if (fi && 1.832f > e) q = q * 0.93f;
          q = q * calib::corrarf_(e);
          if (fi) q = q / (1.0f + 0.07f * (1024.0f + in.chipy) / 2048.0f);
        }
        // The brackets are noted after every call: a search starts from the one kept by an earlier
        // call, so a wrong bracket can go unseen in this value and spoil a later one.
        outs.push_back({std::bit_cast<std::uint32_t>(q), util::lin_interpolate_state().kept_bracket,
                        calib::qeu_tables().ibin});
      }
    });
  };
  std::vector<CallOut> kept, fresh;
  const Outcome a = run(false, kept);
  // The entries of the first run must be copied now, before the second run starts the registry
  // afresh.
  const std::vector<std::string> reg_a = registry();
  const Outcome b = run(true, fresh);
  EXPECT_EQ(a.status, -1) << a.err;
  EXPECT_EQ(b.status, -1) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(reg_a, registry());
  ASSERT_EQ(kept.size(), calls.size());
  ASSERT_EQ(fresh.size(), calls.size());
  // At most five differences are written out, as one slip could otherwise fill the report with
  // thousands of lines.
  int shown = 0;
  for (std::size_t i = 0; i < calls.size() && shown < 5; ++i) {
    if (kept[i] == fresh[i]) continue;
    ++shown;
    const CallIn& in = calls[i];
    ADD_FAILURE() << "call " << i << ": ie " << in.ie << " ccd " << in.ccd << " at " << in.chipx
                  << "," << in.chipy << (in.other ? " (second grid)" : "") << ": " << std::hex
                  << kept[i].bits << " vs " << fresh[i].bits << std::dec << ", brackets "
                  << kept[i].lin_bracket << "/" << fresh[i].lin_bracket << " and "
                  << kept[i].bad_grade_bracket << "/" << fresh[i].bad_grade_bracket;
  }
}

// The newer relation runs with the ascending curve and the older one with the unordered curve,
// each with and without the map.
INSTANTIATE_TEST_SUITE_P(
    Runs, CcdQeKeptTerms,
    ::testing::Values(ExactCase{"NewCtiQeuAscendingCurve", true, true, true},
                      ExactCase{"OldCtiQeuUnorderedCurve", false, true, false},
                      ExactCase{"NewCtiNoQeu", true, false, true},
                      ExactCase{"OldCtiNoQeuUnorderedCurve", false, false, false}),
    [](const ::testing::TestParamInfo<ExactCase>& i) { return std::string(i.param.name); });

}  // namespace
