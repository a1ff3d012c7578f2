// areaforge run as a program: the ARF values on fixtures that can be worked
// out by hand, the registry keywords, ANCRFILE and every stop.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/areaforge/tests/areaforge_test_support.h"
#include "testing/fits_read.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_areaforge.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace {

namespace af = testkit::areaforge;
using Args = std::vector<std::string>;

// Expected ARF values are written as this area times the QE and the weights, so a wrong factor
// shows up as a simple ratio: 400 * 0.8 = 320 on S3 and 400 * 0.5 = 200 on S2.
constexpr double kArea = 400.0;

using aftest::Det;
using aftest::det_of;

// A fresh fixture object is built for each test, so each has its own directory and files. SetUp
// writes the calibration but only names the spectrum and the ARF: a test whose run reads the
// spectrum must write it first. A second run in the same test uses the same pha_ and out_.
class Areaforge : public ::testing::Test {
 protected:
  void SetUp() override {
    area_ = af::write_flat_onaxis_area(dir_, "area.rdb", kArea);
    vign_ = af::write_flat_vignetting(dir_, "vign.rdb");
    // Both QE tables are flat from 0.05 to 20 keV, so the grid's energies do not matter inside
    // that range. The two chips differ so that the result tells which chip a map pixel was
    // assigned to.
    qe_s2_ = dir_.write("qe_s2.qdp", testkit::qdp_qe_text({0.05, 20.0}, {0.5, 0.5}));
    qe_s3_ = dir_.write("qe_s3.qdp", testkit::qdp_qe_text({0.05, 20.0}, {0.8, 0.8}));
    pha_ = dir_.file("spec.pi");
    out_ = dir_.file("out.arf");
  }

  // The calibration: flat mirror area and vignetting, QE 0.5 on S2 and 0.8
  // on S3 (or unit QE), the S3 aim point.
  Args calib(bool unit_qe = false) const {
    // Some tests replace entries by position: a[0] must stay the mirror area and a[1] the
    // vignetting. New words belong at the end.
    Args a = {"hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign_, "aimpoint=as1",
              "fpsys=fp-1.1"};
    // Unit QE is given by one word for all chips, otherwise there is one table for each of the two
    // chips. A test that checks the choice of chip needs the tables, because with unit QE both
    // chips give the same ARF.
    if (unit_qe) {
      a.push_back("ccd_qe=1");
    } else {
      a.push_back("ccd_qe_S2=" + qe_s2_);
      a.push_back("ccd_qe_S3=" + qe_s3_);
    }
    return a;
  }

  // The program's own path comes first, as argv[0], and the words follow in the order given. A
  // failed run is not an error here: the caller checks status, out and err itself.
  testkit::RunResult run(const Args& args) const {
    Args argv = {testkit::program_path("programs/areaforge/areaforge")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv);
  }

  // The first list is taken by value, so the caller's list is left as it was and the extra words
  // come after its own.
  Args with(Args a, const Args& more) const {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  // The words naming the spectrum, the output ARF and the five-bin grid 0.5..1.5 keV, then
  // the more words.
  Args on_grid(const Args& more = {}) const {
    // The end of the range is itself the start of a bin: 0.5, 0.75, 1.0, 1.25 and 1.5 are five low
    // edges, and the last bin runs to 1.75. This is why the callers expect 5 values and not 4.
    return with({"phafile=" + pha_, "o=" + out_, "engrid=0.5:1.5:0.25"}, more);
  }

  // A spectrum whose map is one pixel of weight 1 at the centre of S3.
  void one_pixel_spectrum(const std::string& respfile = "", double weight = 1.0) {
    // The map position is derived from the chip position by det_of, so the pixel stays on S3
    // whatever the DET numbers of that point are.
    const Det d = det_of(7, 512, 512);
    testkit::spectrum::SpectrumFile s = testkit::spectrum::one_pixel(d.x, d.y, weight);
    s.respfile = respfile;
    // This writes to pha_, the file that on_grid() names. The respfile argument becomes the
    // spectrum's RESPFILE, which is the source of the grid when no word on the command line gives
    // one.
    testkit::spectrum::write_spectrum_with_map(pha_, s);
  }

  // A 2x2 map: pixel (1,1) at the centre of S2, (2,2) at the centre of S3.
  testkit::spectrum::SpectrumFile two_chip_map(double w_s2, double w_s3) const {
    const Det a = det_of(6, 512, 512), b = det_of(7, 512, 512);
    testkit::spectrum::SpectrumFile s;
    s.nx = s.ny = 2;
    // The first axis runs fastest, so index 0 is pixel (1,1) and index 3 is pixel (2,2). The two
    // other pixels weigh 0, so it does not matter where they fall.
    s.weights = {w_s2, 0.0, 0.0, w_s3};
    s.wcs.crval1 = a.x;
    s.wcs.crval2 = a.y;
    // With the whole distance between the chip centres as the step, one pixel along both axes
    // leads from the centre of S2 to the centre of S3.
    s.wcs.cdelt1 = b.x - a.x;
    s.wcs.cdelt2 = b.y - a.y;
    return s;
  }

  // This reads whatever out_ holds now, so the run's status should be asserted first. The column
  // comes back in single precision, hence the tolerance in expect_all_near.
  std::vector<float> arf() const { return testkit::read_float_column(out_, "SPECRESP", "SPECRESP"); }

  testkit::TempDir dir_;
  std::string area_, vign_, qe_s2_, qe_s3_, pha_, out_;
};

// The tolerance is 1e-4 of the expected value plus 1e-6. For 400 that is about 0.04; the absolute
// part keeps a margin when 0 is expected, and fabs keeps it positive for a negative ARF. A wrong
// length leaves only this helper, not the calling test.
void expect_all_near(const std::vector<float>& v, double expected, std::size_t n) {
  ASSERT_EQ(v.size(), n);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], expected, 1e-4 * std::fabs(expected) + 1e-6) << i;
}

TEST_F(Areaforge, UsageWhenPhafileOrOutputIsMissing) {
  // The last case shows that updateheader=no with a map replaces the need for phafile, but not the
  // need for o. The usage text goes to stderr and stdout stays empty.
  for (const Args& a : {Args{}, Args{"phafile=" + pha_}, Args{"o=" + out_},
                        Args{"updateheader=no", "wmap=" + pha_}}) {
    const auto r = run(a);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: areaforge phafile=phafile o=arffile\n");
  }
}

TEST_F(Areaforge, UnitQeFlatVignettingConstantAreaGivesTheArea) {
  one_pixel_spectrum();
  // Low edges run from 0.3 to 2.0 in steps of 0.1, which is 17 steps and 18 bins; the last bin
  // ends at 2.1. All other factors are 1, so each bin must hold the bare area.
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=0.3:2:0.1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea, 18);
  const auto lo = testkit::read_float_column(out_, "SPECRESP", "ENERG_LO");
  EXPECT_FLOAT_EQ(lo.front(), 0.3f);
  EXPECT_FLOAT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_HI").back(), 2.1f);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
  EXPECT_NE(r.out.find(" UPDATING PHA HEADER KEYWORD ANCRFILE\n"), std::string::npos) << r.out;
  // The link is written both ways: the spectrum names the ARF in ANCRFILE and the ARF names the
  // spectrum in PHAFILE.
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "ANCRFILE"), out_);
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "PHAFILE"), pha_);
  const auto cards = testkit::header_cards(pha_, "SPECTRUM");
  bool found = false;
  // rfind with position 0 is a test for a prefix. It picks the ANCRFILE card itself and not a card
  // that mentions the word further on, and then looks at its comment field.
  for (const auto& c : cards)
    if (c.rfind("ANCRFILE", 0) == 0) found = c.find("/ ARF") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(Areaforge, TwoPixelMapOnTwoChipsGivesTheWeightedMean) {
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(1.0, 3.0));
  const auto r = run(with(calib(), on_grid()));
  ASSERT_EQ(r.status, 0) << r.err;
  // (1 * 0.5 + 3 * 0.8) / 4 = 0.725, so the ARF is 290. A plain mean of the two chips would give
  // 260, which separates the two.
  expect_all_near(arf(), kArea * (1.0 * 0.5 + 3.0 * 0.8) / 4.0, 5);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

// A map whose weights sum to a negative total is returned as accumulated,
// not divided by the total, and the run says so.
TEST_F(Areaforge, NegativeTotalIsReturnedUnnormalisedWithAWarning) {
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(-1.0, -3.0));
  const auto r = run(with(calib(), on_grid()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The accumulated sum is 400 * -(0.5 + 2.4) = -1160. Dividing by the total of -4 would give
  // +290, so both the sign and the size show whether the division was left out.
  expect_all_near(arf(), -kArea * (1.0 * 0.5 + 3.0 * 0.8), 5);
  EXPECT_NE(r.err.find(" WARNING: the weights of the map sum to a negative total (-4); the ARF is "
                       "not normalised\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Areaforge, MixedWeightsSubtract) {
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(-1.0, 3.0));
  const auto r = run(with(calib(), on_grid()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The weights total 2, and (-0.5 + 2.4) / 2 = 0.95 gives 380. This lies above the 320 of S3
  // alone, which a mean with positive weights could never reach.
  expect_all_near(arf(), kArea * (-1.0 * 0.5 + 3.0 * 0.8) / 2.0, 5);
}

TEST_F(Areaforge, MapOfZerosGivesZeroWithAWarning) {
  // A total of 0 cannot be divided by: 0/0 would put NaN in the ARF. The run still succeeds, with
  // zeros and a warning whose words differ from those for a negative total.
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(0.0, 0.0));
  const auto r = run(with(calib(), on_grid()));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), 0.0, 5);
  EXPECT_NE(r.err.find(" WARNING: the weights of the map sum to 0; the ARF is not normalised\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Areaforge, PixelOnNoChipLowersTheArfByItsShare) {
  testkit::spectrum::SpectrumFile s;
  const Det d = det_of(7, 512, 512);
  s.nx = 2;
  s.ny = 1;
  s.weights = {1.0, 3.0};
  // Pixel 1 lies at the centre of S3 with weight 1. Pixel 2 carries weight 3 and is moved off the
  // chips by the step along the first axis.
  s.wcs.crval1 = d.x;
  s.wcs.crval2 = d.y;
  s.wcs.cdelt1 = 40000.0;  // pixel 2 and all its retries lie far off the array
  testkit::spectrum::write_spectrum_with_map(pha_, s);
  const auto r = run(with(calib(), on_grid()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The lost pixel adds nothing to the sum but its weight stays in the total: 1 * 0.8 / 4 = 0.2,
  // so 80 is expected. Dropping it from the total as well would give 320.
  expect_all_near(arf(), kArea * 0.8 / 4.0, 5);
  EXPECT_NE(r.err.find("  ! detx,dety,i,j,size="), std::string::npos) << r.err;
}

TEST_F(Areaforge, AllFactorsOffGiveOne) {
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(2.0, 5.0));
  // No calibration file is named here, so the run must manage without any of them. With all three
  // factors at 1 the mean is (2 + 5) / 7 = 1, whatever the weights are.
  const auto r = run(
      on_grid({"nomirror=yes", "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), 1.0, 5);
  // The three notices are matched as one string, which fixes their order and lets nothing come
  // between them.
  EXPECT_NE(r.err.find(" I WILL NOT USE VIGNETTING!\n I WILL NOT USE CCD QE!\n I WILL NOT USE HRMA AREA!\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Areaforge, RegistryKeywordsInOrder) {
  one_pixel_spectrum();
  // The redshift moves the energies at which the area is taken, but the area is flat, so the
  // values checked at the end remain 400. Both words are given so that their optional keywords
  // appear in the registry.
  const auto r = run(with(calib(true), on_grid({"shift_from_zd=0.5", "unabsorb=1e10"})));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto keys = testkit::header_keys(out_, "SPECRESP");
  // LONGSTRN marks where the registry begins. It must be found before the iterator is used, so its
  // absence ends the test here.
  const auto start = std::find(keys.begin(), keys.end(), "LONGSTRN");
  ASSERT_NE(start, keys.end());
  // The registry follows the writer's keywords and its HISTORY record.
  EXPECT_EQ(*(start - 1), "HISTORY");
  // COMMENT cards are left out because they are not entries of the registry. The remaining names
  // are compared as a whole list, so an added, missing or moved keyword fails.
  std::vector<std::string> reg;
  for (auto it = start + 1; it != keys.end(); ++it)
    if (*it != "COMMENT") reg.push_back(*it);
  EXPECT_EQ(reg, (std::vector<std::string>{"CREATOR", "ARF_Z", "ARF_NH", "HRMA_A", "FIDEADAR",
                                           "AVQELOW", "CCDQE", "HRMAVIGN"}));
  const auto cards = testkit::header_cards(out_, "SPECRESP");
  // The name is padded to the eight columns of a FITS keyword and followed by '=', so a longer
  // keyword with the same beginning does not match. The name must not be longer than 8 characters,
  // or the subtraction wraps round. An absent keyword gives an empty string, which then fails the
  // comparisons.
  auto card = [&](const std::string& k) {
    for (const auto& c : cards)
      if (c.rfind(k + std::string(8 - k.size(), ' ') + "=", 0) == 0) return c;
    return std::string();
  };
  EXPECT_EQ(card("CREATOR").substr(0, 21), "CREATOR = 'areaforge'");
  // Thirty characters cover the name, the value indicator and a right-justified number, so this
  // fixes the number's format and not just its value.
  EXPECT_EQ(card("ARF_Z").substr(0, 30), "ARF_Z   =           0.50000000");
  EXPECT_NE(card("ARF_Z").find("/ un-redshift from this z"), std::string::npos);
  EXPECT_EQ(card("ARF_NH").substr(0, 30), "ARF_NH  =         1.000000E+10");
  EXPECT_NE(card("ARF_NH").find("/ un-absorb from this nH"), std::string::npos);
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMA_A"), area_);
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMAVIGN"), vign_);
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "CCDQE"), "1");
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  // nH = 1e10 applies no absorption.
  expect_all_near(arf(), kArea, 5);
}

TEST_F(Areaforge, SwitchEntriesAndSavecalNo) {
  one_pixel_spectrum();
  auto r = run(
      on_grid({"nomirror=yes", "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // A switched-off factor still has its entry. The words differ: "no" for the mirror and the
  // vignetting, "none" for the QE.
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMAVIGN"), "no");
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "CCDQE"), "none");
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMA_A"), "no");

  // The second run writes to the same out_ as the first and must replace it; otherwise the
  // registry of the first run would still be found below.
  r = run(on_grid({"nomirror=yes", "noqe=yes", "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1",
                   "savecal=no"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto keys = testkit::header_keys(out_, "SPECRESP");
  // Without the registry the writer's HISTORY record is the last card, so nothing was appended
  // after it.
  EXPECT_EQ(keys.back(), "HISTORY");
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "CREATOR"), keys.end());
}

TEST_F(Areaforge, MirrorAverageUsesFivePointsWithBothEdges) {
  // a(1.0) = a(1.05) = a(1.1) = 100, a(1.15) = 150, a(1.2) = 200: mean 130.
  const std::string area = af::write_onaxis_area(dir_, "kink.rdb", {{0.5, 100}, {1.1, 100}, {1.2, 200}});
  one_pixel_spectrum();
  Args a = calib(true);
  a[0] = "hrma_onaxis_area=" + area;
  // The next low edge, 1.2, is beyond the end at 1.1, so there is just one bin, from 1.0 to 1.2.
  const auto r = run(with(a, {"phafile=" + pha_, "o=" + out_, "engrid=1.0:1.1:0.2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), 130.0, 1);
}

TEST_F(Areaforge, RedshiftHalvesTheEnergiesButNotTheGrid) {
  const std::string area = af::write_onaxis_area(dir_, "lin.rdb", {{0.1, 10}, {10, 1000}});
  one_pixel_spectrum();
  Args a = calib(true);
  a[0] = "hrma_onaxis_area=" + area;
  // The single bin is 2.0 to 2.2 keV. With z = 1 its energies are divided by 2, so the area is
  // averaged over 1.0 to 1.1 keV, which gives 105; unshifted it would be 210. The energy columns
  // must still hold the unshifted edges.
  const auto r = run(with(a, {"phafile=" + pha_, "o=" + out_, "engrid=2.0:2.1:0.2", "shift_from_zd=1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), 105.0, 1);  // a(E) = 100 E at 1.0 .. 1.1 keV
  EXPECT_FLOAT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_LO")[0], 2.0f);
  EXPECT_FLOAT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_HI")[0], 2.2f);
}

TEST_F(Areaforge, RedshiftOfMinusOneOrLessStops) {
  one_pixel_spectrum();
  // The energies are divided by 1 + z, which is 0 for -1 and negative for -2.5. The value -1 tests
  // the limit itself.
  for (const char* z : {"-1", "-2.5"}) {
    const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5",
                                          std::string("shift_from_zd=") + z}));
    EXPECT_EQ(r.status, 1);
    // All of stderr is compared, so the run must stop before it prints any notice about its
    // factors.
    EXPECT_EQ(r.err, "\nERROR: shift_from_zd must be greater than -1\n");
    EXPECT_FALSE(testkit::file_exists(out_));
  }
}

TEST_F(Areaforge, OpaqueAbsorptionGivesZero) {
  one_pixel_spectrum();
  // A range whose start equals its end gives one bin, 0.3 to 0.4 keV. At such low energies this
  // column density leaves a transmission too small to tell from 0.
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=0.3:0.3:0.1",
                                        "unabsorb=1e26"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), 0.0, 1);
  EXPECT_NE(r.err.find(" Multiply Area by Galactic absorption with nH= 1e+26\n"), std::string::npos)
      << r.err;
}

TEST_F(Areaforge, MirrorContaminationMultipliesTheArea) {
  // The factor is the same at both ends of the table, so interpolation plays no part here and the
  // area is simply halved to 200.
  const std::string cont = af::write_hrmacont(dir_, "cont.txt", {{0.1, 0.5}, {20.0, 0.5}});
  one_pixel_spectrum();
  const auto r = run(with(calib(true), on_grid({"hrmacont=" + cont})));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.5, 5);
  EXPECT_NE(r.err.find(" HRMA CONTAMINATION CORRECTION:" + cont + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMACONT"), cont);
}

// The factor is interpolated at each of the five energies of the mirror
// average; the table ends at the first line that is not two numbers.
TEST_F(Areaforge, MirrorContaminationIsInterpolatedAtTheFiveEnergies) {
  // At 1.0, 1.05, 1.1, 1.15 and 1.2 keV the line from (0, 0) to (10, 5) gives 0.5, 0.525, 0.55,
  // 0.575 and 0.6. Their mean is 0.55, so the ARF is 220.
  const std::string cont = dir_.write("cont.txt", "0 0\n10 5\nnot numbers\n20 100\n");
  one_pixel_spectrum();
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1.0:1.1:0.2",
                                        "hrmacont=" + cont}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.55, 1);  // factor E/2 at 1.0 .. 1.2 keV
}

// With the mirror off the contamination file is neither read nor recorded.
TEST_F(Areaforge, MirrorContaminationNeedsTheMirror) {
  one_pixel_spectrum();
  // The file does not exist, so an attempt to open it would stop the run. The mirror area is still
  // named among the words, but nomirror=yes sets that factor to 1.
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "nomirror=yes",
                                        "hrmacont=" + dir_.file("absent.txt")}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("HRMA CONTAMINATION"), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "HRMACONT"), std::nullopt);
  // Low edges 1.0, 1.5 and 2.0 make three bins, and each remaining factor is 1.
  expect_all_near(arf(), 1.0, 3);
}

// A table that cannot be interpolated (fewer than two points) and a file
// that cannot be opened stop the run.
TEST_F(Areaforge, UnusableContaminationTablesStop) {
  one_pixel_spectrum();
  // One point and no point share the message about fewer than 2 points, while a file that cannot
  // be opened has its own.
  const std::string one = af::write_hrmacont(dir_, "one.txt", {{1.0, 0.5}});
  const std::string none = dir_.write("none.txt", "");
  const std::string absent = dir_.file("absent.txt");
  struct Case {
    std::string file, err;
  } cases[] = {
      {one, "\nERROR: fewer than 2 points in the HRMA contamination file " + one + "\n"},
      {none, "\nERROR: fewer than 2 points in the HRMA contamination file " + none + "\n"},
      {absent, "\nERROR: cannot open the HRMA contamination file " + absent + "\n"},
  };
  for (const Case& c : cases) {
    const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5",
                                          "hrmacont=" + c.file}));
    EXPECT_EQ(r.status, 1) << c.file;
    // Notices come first on stderr, so only the text from the last "\nERROR" on is compared. If
    // there is no such text, substr throws and the test fails as well.
    EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")), c.err);
    EXPECT_FALSE(testkit::file_exists(out_));
  }
}

TEST_F(Areaforge, TooManyContaminationPointsStop) {
  std::vector<std::pair<double, double>> pts;
  // The loop includes 10000, which makes 10001 points, one more than the limit. The energies
  // ascend and the factors are 1, so the count alone can stop the run.
  for (int i = 0; i <= 10000; ++i) pts.emplace_back(0.01 * (i + 1), 1.0);
  const std::string cont = af::write_hrmacont(dir_, "cont.txt", pts);
  one_pixel_spectrum();
  const auto r = run(with(calib(true), on_grid({"hrmacont=" + cont})));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: more than 10000 points in the HRMA contamination file " + cont + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(testkit::file_exists(out_));
}

TEST_F(Areaforge, ExplicitPosition) {
  // The optical axis at DET (4000, 4100): the five-number form is on axis.
  const std::string vign = dir_.write(
      "slope.rdb", testkit::rdb_vignet_text(testkit::rdb_vignet_grid(
                       120, [](double, double theta, double) { return 1.0 - 0.03 * theta; })));
  // Both chips have equal weight in the map, so using the map would mix in the QE of S2. Getting
  // the 0.8 of S3 shows that the explicit position took its place.
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(1, 1));
  Args a = calib();
  // Index 1 is the vignetting word in the list that calib() builds.
  a[1] = "hrma_vignetting=" + vign;
  a.push_back("optaxis_detx=4000");
  a.push_back("optaxis_dety=4100");
  // The last two numbers are the DET position and equal the optical axis given above, so theta is
  // 0 and the ARF is the full 320.
  auto r = run(with(a, on_grid({"rmfpos=7,512,512,4000,4100"})));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.8, 5);
  // The short form has no DET position, so it follows from the chip coordinates and lies off the
  // axis. Spaces separate the items here, commas in the long form; both are accepted.
  r = run(with(a, on_grid({"rmfpos=7 512 512"})));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto v = arf();
  ASSERT_EQ(v.size(), 5u);
  for (float x : v) {
    // The bounds, 319.68 and 288, ask for a small but real loss without fixing the exact angle.
    EXPECT_LT(x, kArea * 0.8 * 0.999);  // DET (4096, 4096) is off axis
    EXPECT_GT(x, kArea * 0.8 * 0.9);
  }
  r = run(with(a, on_grid({"rmfpos=seven"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")), "\nERROR: cannot read the position rmfpos=seven\n");
}

TEST_F(Areaforge, CcdOutside0To9Stops) {
  one_pixel_spectrum();
  auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "rmfpos=12 512 512"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")), "\nERROR: rmfpos: the CCD must be an integer 0..9 in 12 512 512\n");
  // The same range holds for ccd_id in chip mode. Vignetting must be switched off here, because
  // chip mode would otherwise stop with a different error.
  r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "wmap_in_chip=yes",
                             "novignetting=yes", "ccd_id=10"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")), "\nERROR: ccd_id must be 0..9, not 10\n");
  EXPECT_FALSE(testkit::file_exists(out_));
}

// The CCD of an explicit position is an integer item: a real number there
// does not read, even when its value is whole.
TEST_F(Areaforge, ExplicitPositionCcdThatIsNoIntegerStops) {
  one_pixel_spectrum();
  // A fraction, a decimal point and an exponent are each refused, in the short and in the long
  // form. The message repeats the position just as it was given.
  for (const char* pos : {"7.0 512 512", "7.5,512,512,4000,4100", "7e0 512 512"}) {
    const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5",
                                          std::string("rmfpos=") + pos}));
    EXPECT_EQ(r.status, 1) << pos;
    EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")),
              std::string("\nERROR: cannot read the position rmfpos=") + pos + "\n");
    EXPECT_FALSE(testkit::file_exists(out_));
  }
  // A sign before the CCD is allowed, and the chip coordinates may be real numbers: the integer
  // rule applies to the first item only.
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5",
                                        "rmfpos=+7 512.0 5.12e2"}));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Areaforge, ChipModeNeedsNoVignettingAndACcd) {
  // In chip mode the map's coordinates are chip pixels, so 512, 512 is used directly and not
  // passed through det_of. The map cannot tell the chip, which is why ccd_id is needed.
  testkit::spectrum::write_spectrum_with_map(pha_, testkit::spectrum::one_pixel(512, 512));
  // ccd_id is given here so that vignetting is the only thing wrong; the next run switches
  // vignetting off and leaves out ccd_id.
  auto r = run(with(calib(), on_grid({"wmap_in_chip=yes", "ccd_id=7"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: vignetting and wmap in chip are incompatible\n");
  r = run(with(calib(), on_grid({"wmap_in_chip=yes", "novignetting=yes"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " ccd_id=?\n");
  r = run(with(calib(), on_grid({"wmap_in_chip=yes", "novignetting=yes", "ccd_id=6"})));
  ASSERT_EQ(r.status, 0) << r.err;
  // The chip comes from ccd_id alone: 6 selects the QE of S2, so 200 is expected.
  expect_all_near(arf(), kArea * 0.5, 5);
}

// The STF offsets shift every map position, the first to DETX and the second
// to DETY: a map pixel at the centre of S2 moved by the DET step from S2 to S3
// takes the QE of S3.
TEST_F(Areaforge, StfOffsetsShiftTheMapInDet) {
  const Det a = det_of(6, 512, 512), b = det_of(7, 512, 512);
  testkit::spectrum::write_spectrum_with_map(pha_, testkit::spectrum::one_pixel(a.x, a.y));
  // The run without offsets shows that the pixel starts on S2, with 400 * 0.5 = 200. Only then
  // does 320 in the second run prove that the offsets moved it.
  auto r = run(with(calib(), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.5, 3);
  r = run(with(calib(), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5",
                         "stf_shift_y=" + std::to_string(b.x - a.x), "stf_shift_z=" + std::to_string(b.y - a.y)}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.8, 3);
}

// In chip mode the offsets are not even looked for: an aspect file that does
// not exist is never opened.
TEST_F(Areaforge, ChipModeTakesNoStfOffsets) {
  testkit::spectrum::write_spectrum_with_map(pha_, testkit::spectrum::one_pixel(512, 512));
  const auto r = run(with(calib(), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5", "wmap_in_chip=yes",
                                    "novignetting=yes", "ccd_id=7", "aspfile=" + dir_.file("absent.fits")}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Besides the status, the value shows that the map position was not shifted: chip 7 still gives
  // 320.
  expect_all_near(arf(), kArea * 0.8, 3);
}

TEST_F(Areaforge, NoPhafileNeededWithUpdateheaderNo) {
  const std::string map = dir_.file("map.fits");
  const Det d = det_of(7, 512, 512);
  testkit::spectrum::MapWcs w;
  w.crval1 = d.x;
  w.crval2 = d.y;
  // The map stands in a file of its own, with one pixel of weight 1 at the centre of S3, so no
  // spectrum is needed for the position.
  testkit::spectrum::write_weight_map(map, 1, 1, {1.0}, w);
  // No phafile word is given at all, so the ARF records "none" as its spectrum and there is
  // nothing to update.
  auto r = run(with(calib(true), {"updateheader=no", "wmap=" + map, "o=" + out_, "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "PHAFILE"), "none");
  EXPECT_EQ(r.out.find("UPDATING"), std::string::npos);
  // A phafile that does not exist is not even opened.
  r = run(with(calib(true), {"updateheader=no", "wmap=" + map, "phafile=" + dir_.file("absent.pi"),
                             "o=" + out_, "engrid=1:2:0.5", "debug=yes"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" WMAP contains 1 by 1 image\n"), std::string::npos) << r.out;
}

TEST_F(Areaforge, UpdateheaderNoLeavesTheSpectrumAlone) {
  one_pixel_spectrum();
  const auto r = run(with(calib(true), {"phafile=" + pha_, "updateheader=no", "o=" + out_,
                                        "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the link from the spectrum to the ARF is left out. The ARF still records the spectrum's
  // name, because phafile was given.
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "ANCRFILE"), std::nullopt);
  EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", "PHAFILE"), pha_);
}

TEST_F(Areaforge, MapPixelsComeFromTheHduOfItsSizeAndWcs) {
  // The primary holds a 1x1 map on S2; the WMAP extension a 2x2 map whose
  // one non-zero pixel lies on S3.
  const Det a = det_of(6, 512, 512), b = det_of(7, 512, 512);
  const std::string map = dir_.file("map.fits");
  // The primary is a usable map too: taking it by mistake would succeed and give the 200 of S2 in
  // place of the expected 320.
  testkit::ImageHdu primary;
  primary.axes = {1, 1};
  primary.data = {1.0};
  primary.keys = testkit::linear_wcs_keys(1, "DETX-LIN", a.x, 1, 1);
  for (auto& k : testkit::linear_wcs_keys(2, "DETY-LIN", a.y, 1, 1)) primary.keys.push_back(k);
  testkit::ImageHdu ext;
  ext.extname = "WMAP";
  ext.axes = {2, 2};
  ext.data = {0.0, 0.0, 0.0, 2.0};
  // The reference value is one below the centre of S3 and the step is 1, so the second pixel along
  // each axis falls on the centre. That is the pixel holding the weight of 2.
  ext.keys = testkit::linear_wcs_keys(1, "DETX-LIN", b.x - 1, 1, 1);
  for (auto& k : testkit::linear_wcs_keys(2, "DETY-LIN", b.y - 1, 1, 1)) ext.keys.push_back(k);
  testkit::write_fits(map, primary, {ext});
  const auto r = run(with(calib(), {"updateheader=no", "wmap=" + map + "[WMAP]", "o=" + out_,
                                    "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_near(arf(), kArea * 0.8, 3);
}

TEST_F(Areaforge, NoTwoDimensionalImage) {
  // The lambda is called at once: it takes the usual map and changes one setting, so that the
  // primary does not hold the map. No extension is named in phafile, and the run finds no image.
  testkit::spectrum::write_spectrum_with_map(pha_, [&] {
    testkit::spectrum::SpectrumFile s = two_chip_map(1, 1);
    s.map_in_primary = false;
    return s;
  }());
  const auto r = run(with(calib(), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: no 2d image in " + pha_ + "\n");
}

TEST_F(Areaforge, GridSourcesInOrder) {
  // The three responses have 2, 3 and 4 rows, so the length of the ARF tells which one supplied
  // the grid.
  const std::string r1 = dir_.file("r1.rmf"), r2 = dir_.file("r2.rmf"), r3 = dir_.file("r3.rmf");
  af::write_response(r1, {1.0, 2.0}, {2.0, 3.0});
  af::write_response(r2, {1.0, 2.0, 3.0}, {2.0, 3.0, 4.0}, "SPECRESP MATRIX");
  // This response spells its energy columns in a different case, so the columns must be found
  // without regard to case.
  af::write_response(r3, {1.0, 2.0, 3.0, 4.0}, {2.0, 3.0, 4.0, 5.0}, "MATRIX", "energ_lo", "Energ_Hi");
  one_pixel_spectrum(r1);
  // The lambda returns a value, so it uses EXPECT: an ASSERT contains a bare return and compiles
  // only in a function returning void.
  auto count = [&](const Args& more) {
    const auto r = run(with(calib(true), with({"phafile=" + pha_, "o=" + out_}, more)));
    EXPECT_EQ(r.status, 0) << r.err;
    return arf().size();
  };
  EXPECT_EQ(count({}), 2u);                                      // RESPFILE
  EXPECT_EQ(count({"ref_pi_rmf=" + r3}), 4u);                    // over RESPFILE
  EXPECT_EQ(count({"respfile=" + r2, "ref_pi_rmf=" + r3}), 3u);  // respfile first
  EXPECT_EQ(count({"respfile=" + r2, "engrid=1:2:0.5"}), 3u - 0u);
  // The low edges 1.0, 1.5, 2.0, 2.5 and 3.0 make five bins, so the grid cannot have come from the
  // three rows of r2: egrid goes before respfile.
  EXPECT_EQ(count({"respfile=" + r2, "egrid=1:3:0.5"}), 5u);
  // engrid gives three bins and egrid five, so a count of 3 shows that engrid is taken first.
  EXPECT_EQ(count({"engrid=1:2:0.5", "egrid=1:3:0.5"}), 3u);
}

TEST_F(Areaforge, SpecrespMatrixIsPreferredOverMatrix) {
  const std::string r = dir_.file("both.rmf");
  testkit::TableHdu m1, m2;
  m1.extname = "MATRIX";
  m1.cols = {testkit::Col{"ENERG_LO", "1E", "keV", {1.0}, {}}, testkit::Col{"ENERG_HI", "1E", "keV", {2.0}, {}}};
  m2.extname = "SPECRESP MATRIX";
  m2.cols = {testkit::Col{"ENERG_LO", "1E", "keV", {5.0, 6.0}, {}},
             testkit::Col{"ENERG_HI", "1E", "keV", {6.0, 7.0}, {}}};
  // MATRIX stands first in the file, so taking the first match in file order would give the single
  // row at 1.0 keV. The expected edges 5 and 6 exist only in the other table.
  testkit::write_fits(r, testkit::ImageHdu{}, {m1, m2});
  one_pixel_spectrum(r);
  const auto res = run(with(calib(true), {"phafile=" + pha_, "o=" + out_}));
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_LO"), (std::vector<float>{5.0f, 6.0f}));
}

TEST_F(Areaforge, GridFromTheRealResponse) {
  // The test needs a file from the real data set and is skipped where that file is not present.
  SKIP_WITHOUT_REALDATA("3c273.rmf");
  one_pixel_spectrum(testkit::realdata_dir() + "/3c273.rmf");
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lo = testkit::read_float_column(out_, "SPECRESP", "ENERG_LO");
  const auto hi = testkit::read_float_column(out_, "SPECRESP", "ENERG_HI");
  ASSERT_EQ(lo.size(), 1090u);
  EXPECT_NEAR(lo.front(), 0.1, 1e-6);
  EXPECT_NEAR(hi.back(), 11.0, 1e-5);
  expect_all_near(arf(), kArea, 1090);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
  // The real ARF is a further optional file. Where it exists, the structural keywords must agree
  // with it, and the low edges must agree exactly, not just within a tolerance.
  if (testkit::file_exists(testkit::realdata_dir() + "/3c273.arf")) {
    const std::string real = testkit::realdata_dir() + "/3c273.arf";
    for (const char* key : {"EXTNAME", "TTYPE1", "TTYPE2", "TTYPE3", "TUNIT1", "TUNIT2", "TUNIT3",
                            "HDUCLASS", "HDUCLAS1", "HDUCLAS2", "HDUVERS1", "HDUVERS2", "ARFVERSN",
                            "TELESCOP", "INSTRUME", "FILTER"})
      EXPECT_EQ(testkit::read_string_key(out_, "SPECRESP", key), testkit::read_string_key(real, "SPECRESP", key))
          << key;
    EXPECT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_LO"),
              testkit::read_float_column(real, "SPECRESP", "ENERG_LO"));
  }
}

TEST_F(Areaforge, RespfileNoneStops) {
  // The value NONE counts as no response set, so the run reports that it has no grid and does not
  // try to open a file of that name.
  one_pixel_spectrum("NONE");
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: no engrid nor respfile is set either in the command line or in " + pha_ + "\n");
}

TEST_F(Areaforge, NoGridSourceWithoutSpectrumStops) {
  const std::string map = dir_.file("map.fits");
  testkit::spectrum::write_weight_map(map, 1, 1, {1.0}, testkit::spectrum::MapWcs{});
  // Without a spectrum there is no RESPFILE to fall back on, so the message names the command line
  // alone as the place to set a grid.
  const auto r = run(with(calib(true), {"updateheader=no", "wmap=" + map, "o=" + out_}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: no engrid nor respfile is set in the command line\n");
}

TEST_F(Areaforge, MissingRespfileKeywordStops) {
  one_pixel_spectrum();
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_}));
  EXPECT_EQ(r.status, 1);
  // Only the beginning of the message is compared: the keyword and the file. A missing keyword is
  // reported as a failed read, unlike the value NONE.
  EXPECT_EQ(r.err.rfind("RESPFILE, " + pha_ + ": ", 0), 0u) << r.err;
}

TEST_F(Areaforge, BadResponsesStop) {
  const std::string empty = dir_.file("empty.rmf"), noext = dir_.file("noext.fits");
  // The table exists but has no rows, which is a different stop from a file without any such
  // table.
  af::write_response(empty, {}, {});
  testkit::write_fits(noext, testkit::ImageHdu{}, {});
  one_pixel_spectrum();
  auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "respfile=" + empty}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: no energy grid in the response " + empty + ": it has no rows\n");
  // This file has only a primary, so neither extension name can be found. As the rest of the
  // message is not fixed here, just its beginning is tested.
  r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "respfile=" + noext}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("SPECRESP, " + noext + ": ", 0), 0u) << r.err;
  r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "respfile=" + dir_.file("absent.rmf")}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(dir_.file("absent.rmf") + ": ", 0), 0u) << r.err;
  const std::string down = dir_.file("down.rmf");
  // Each bin is valid by itself, but the second lies below the first, and the order of the rows is
  // what must be refused.
  af::write_response(down, {2.0, 1.0}, {3.0, 2.0});
  r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "respfile=" + down}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: the energy grid is not ascending in " + down + "\n");
  EXPECT_FALSE(testkit::file_exists(out_));
}

TEST_F(Areaforge, BadGridSpecificationsStop) {
  one_pixel_spectrum();
  const std::string down = af::write_edges(dir_, "down.txt", {1.0, 3.0, 2.0});
  // A list of n edges makes n - 1 bins, so a single edge makes none.
  const std::string one = af::write_edges(dir_, "one.txt", {1.0});
  // The third case asks for (300 - 0.001) / 0.001 + 1 = 300000 bins and exceeds the limit on their
  // number. The edges 1, 3, 2 go down at the end, and the last case adds a modifier after the file
  // name, which the message must leave out.
  struct Case {
    std::string spec, err;
  } cases[] = {
      {"1:2:0", "\nERROR: the energy grid step must be a positive number in 1:2:0\n"},
      {"1:2:-1", "\nERROR: the energy grid step must be a positive number in 1:2:-1\n"},
      {"0.001:300:0.001", "\nERROR: increase nechanmax\n"},
      {down, "\nERROR: the energy grid is not ascending in " + down + "\n"},
      {one + ",emin=0.5", "\nERROR: no energy grid in " + one + "\n"},
  };
  for (const Case& c : cases) {
    const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=" + c.spec}));
    EXPECT_EQ(r.status, 1) << c.spec;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Areaforge, ResponseOfMoreThan200000RowsStops) {
  const std::string big = dir_.file("big.rmf");
  std::vector<double> lo, hi;
  // The loop makes 200001 rows, one above the limit. Each high edge is the next low edge and the
  // energies ascend, so the number of rows is the only reason to stop.
  for (int i = 0; i < 200001; ++i) {
    lo.push_back(0.1 + 0.0001 * i);
    hi.push_back(0.1 + 0.0001 * (i + 1));
  }
  af::write_response(big, lo, hi);
  one_pixel_spectrum(big);
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: too large nchan in calc_arf\n");
}

TEST_F(Areaforge, GridFileNameLongerThan80CharactersIsKeptWhole) {
  // The directory name alone has 90 characters, so the path exceeds 80 wherever the temporary
  // directory lies.
  const std::string sub = dir_.file(std::string(90, 'g'));
  std::filesystem::create_directory(sub);
  const std::string edges = sub + "/edges.txt";
  std::FILE* f = std::fopen(edges.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("1.0\n2.0\n4.0\n", f);
  std::fclose(f);
  ASSERT_GT(edges.size(), 80u);
  one_pixel_spectrum();
  // emax=5 is above the last edge and removes nothing. It is there so that the long name has to be
  // separated from a modifier; the edges 1, 2, 4 then give two bins.
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=" + edges + ",emax=5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_float_column(out_, "SPECRESP", "ENERG_HI"), (std::vector<float>{2.0f, 4.0f}));
}

TEST_F(Areaforge, GridOfMoreThan20000BinsWithTheQe) {
  testkit::spectrum::write_spectrum_with_map(pha_, two_chip_map(1.0, 3.0));
  // This makes about 24990 bins. Index 15000 starts at 0.5 + 15000 * 0.001 = 15.5 keV, inside the
  // QE tables, while the last bin lies above 20 keV, where the QE counts as 0.
  const auto r = run(with(calib(), {"phafile=" + pha_, "o=" + out_, "engrid=0.5:25.49:0.001"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto v = arf();
  ASSERT_GT(v.size(), 20000u);
  EXPECT_NEAR(v.front(), kArea * 0.725, 1e-2);
  EXPECT_NEAR(v[15000], kArea * 0.725, 1e-2);  // 15.5 keV
  EXPECT_NEAR(v.back(), 0.0, 1e-6);  // beyond the QE tables' 20 keV
}

TEST_F(Areaforge, OutputOverAnInputIsRefused) {
  one_pixel_spectrum();
  // The content is kept from before the run, because refusing is not enough: the check must come
  // before the output is opened for writing.
  const std::string before = testkit::read_file(pha_);
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + pha_, "engrid=1:2:0.5"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("\nERROR")),
            "\nERROR: output file " + pha_ + " is the same file as the input " + pha_ + "\n");
  EXPECT_EQ(testkit::read_file(pha_), before);
}

// The calibration files and the aspect-offset table are inputs of the run as
// well: an output named like one of them would destroy it.
TEST_F(Areaforge, OutputOverACalibrationInputIsRefused) {
  one_pixel_spectrum();
  const std::string asp = dir_.file("asp.fits");
  testkit::AspoffTable t;
  // The offsets are 0 and the interval from 0 to 1e10 holds the three times, so the aspect input
  // is valid and the name of the output is the one thing to refuse.
  t.time = {1, 2, 3};
  t.stf_y = {0, 0, 0};
  t.stf_z = {0, 0, 0};
  testkit::write_aspoff(asp, t);
  // The GTI file of the aspect filter is opened by cfitsio inside the filter.
  const std::string gti = dir_.file("gti.fits");
  testkit::gti::write_gti(gti, {0}, {1e10});
  // Each target is named as an input in the same command line that names it as the output. All
  // runs share the same files, so a run that damaged one would also spoil the later cases.
  for (const std::string& target : {area_, vign_, qe_s3_, asp, gti}) {
    const std::string before = testkit::read_file(target);
    const auto r = run(with(calib(), {"phafile=" + pha_, "o=" + target, "engrid=1:2:0.5", "aspfile=" + asp,
                                      "gtifile=" + gti}));
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(r.err.find("\nERROR: output file " + target + " is the same file as the input "),
              std::string::npos)
        << r.err;
    // The comparison is made inside EXPECT_TRUE, so a mismatch prints the file's name and not the
    // contents of two binary files.
    EXPECT_TRUE(testkit::read_file(target) == before) << target;
  }
}

TEST_F(Areaforge, LongNamesAreKeptWhole) {
  // A FITS card holds at most 68 characters of a string value. With 70 in the directory name
  // alone, both paths must be continued over several cards, in the spectrum and in the ARF.
  const std::string sub = dir_.file(std::string(70, 'd'));
  std::filesystem::create_directory(sub);
  const std::string pha = sub + "/spec.pi", out = sub + "/out.arf";
  const Det d = det_of(7, 512, 512);
  testkit::spectrum::write_spectrum_with_map(pha, testkit::spectrum::one_pixel(d.x, d.y));
  const auto r = run(with(calib(true), {"phafile=" + pha, "o=" + out, "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_string_key(pha, "SPECTRUM", "ANCRFILE"), out);
  EXPECT_EQ(testkit::read_string_key(out, "SPECRESP", "PHAFILE"), pha);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  EXPECT_TRUE(testkit::FitsVerifies(pha));
}

// The spectrum's header changes: a checksum it carries is brought up to date.
TEST_F(Areaforge, ChecksumOfTheUpdatedSpectrumStaysValid) {
  one_pixel_spectrum();
  // The spectrum must carry a checksum before the run, or there would be nothing to keep valid.
  ASSERT_TRUE(testkit::read_string_key(pha_, "SPECTRUM", "CHECKSUM").has_value());
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  fitsfile* f = nullptr;
  int status = 0, dataok = 0, hduok = 0;
  // Checksums belong to a single HDU, so the file is opened at SPECTRUM, where ANCRFILE was
  // written. The cfitsio calls do nothing once status is set, so one check of status after closing
  // covers all three.
  fits_open_file(&f, (pha_ + "[SPECTRUM]").c_str(), READONLY, &status);
  fits_verify_chksum(f, &dataok, &hduok, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  // A result of 1 means present and correct. An absent checksum gives 0, so removing the keywords
  // would not pass either.
  EXPECT_EQ(dataok, 1);
  EXPECT_EQ(hduok, 1);
  const std::string v = testkit::run({"fitsverify", pha_}).out;
  EXPECT_NE(v.find("0 warning(s) and 0 error(s)"), std::string::npos) << v;
}

TEST_F(Areaforge, ExistingAncrfileIsOverwritten) {
  const Det d = det_of(7, 512, 512);
  testkit::spectrum::SpectrumFile s = testkit::spectrum::one_pixel(d.x, d.y);
  // The old value is put in by the fixture, so the run meets a keyword that already exists.
  s.spectrum_keys = {{"ANCRFILE", std::string("old.arf"), "old"}};
  testkit::spectrum::write_spectrum_with_map(pha_, s);
  const auto r = run(with(calib(true), {"phafile=" + pha_, "o=" + out_, "engrid=1:2:0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "ANCRFILE"), out_);
  int count = 0;
  // Each comparison adds 0 or 1. A count of 1 shows that the old card was replaced and no second
  // one was appended.
  for (const auto& k : testkit::header_keys(pha_, "SPECTRUM")) count += k == "ANCRFILE";
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

// The ARF cannot be written in full (the file may not grow beyond a limit):
// the run fails, leaves no ARF and does not touch the spectrum.
TEST_F(Areaforge, FailedArfIsRemovedAndTheSpectrumUntouched) {
  one_pixel_spectrum();
  const std::string before = testkit::read_file(pha_);
  // The limit on file size belongs to the process and is inherited by its children, so setting it
  // here also applies to the program under test.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, saved {};
  // Exceeding the limit raises SIGXFSZ, which by default kills the process. An ignored signal
  // stays ignored in the started program, so its write fails with an error that it can report and
  // clean up after.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit is copied from the old values, so the soft one
  // can be raised again without special rights.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The grid has (999 - 0.005) / 0.005 + 1 = 199800 bins. Three columns of four-byte values would
  // take about 2.4 MB, far over the 100000 bytes allowed. With all factors off, no calibration
  // file is needed.
  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=0.005:999:0.005", "nomirror=yes", "noqe=yes",
                      "novignetting=yes", "aimpoint=as1", "fpsys=fp-1.1"});
  // The limit and the signal handling are restored before any check, since they affect this test
  // process as well and would otherwise reach the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(out_ + ": "), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::file_exists(out_));
  // An unchanged spectrum and no UPDATING line show that ANCRFILE is written only after the ARF is
  // complete, so a spectrum never names an ARF that failed.
  EXPECT_EQ(testkit::read_file(pha_), before);
  EXPECT_EQ(r.out.find("UPDATING"), std::string::npos);
}

}  // namespace
