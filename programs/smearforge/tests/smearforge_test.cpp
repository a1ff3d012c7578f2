// smearforge run as a program: RMFs from single Gaussians that can be worked
// out by hand, the region lines, RESPFILE, the ready-made-matrix mode through
// addrmf, and the stops.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/pixlib/pixlib.h"
#include "respio/rmf_read.h"
#include "testing/fits_read.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_response.h"
#include "testing/fixtures_smearforge.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

namespace sf = testkit::smearforge;
using Args = std::vector<std::string>;

struct Det {
  double x, y;
};

Det det_of(int ccd, double chipx, double chipy) {
  EXPECT_EQ(pixlib::pix_init_pixlib("chandra", "geom"), 0);
  EXPECT_EQ(pixlib::pix_set_detector("ACIS"), 0);
  EXPECT_EQ(pixlib::pix_set_fpsys("fp-1.1"), 0);
  EXPECT_EQ(pixlib::pix_set_aimpoint("as1"), 0);
  const double chip[2] = {chipx, chipy};
  double fpc[2] = {0, 0};
  EXPECT_EQ(pixlib::pix_chip_to_fpc(static_cast<short>(ccd), chip, fpc), 0);
  return {fpc[0], fpc[1]};
}

// A written RMF as a full matrix.
struct Rmf {
  int nchan = 0, nenerg = 0, fchan = 1;
  std::vector<float> m;
  float at(int ch, int e) const {
    return m[static_cast<std::size_t>(ch - 1) + static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(nchan)];
  }
  double row_sum(int e) const {
    double s = 0;
    for (int ch = 1; ch <= nchan; ++ch) s += at(ch, e);
    return s;
  }
  int peak(int e) const {
    int p = 1;
    for (int ch = 1; ch <= nchan; ++ch)
      if (at(ch, e) > at(p, e)) p = ch;
    return p;
  }
};

Rmf read_rmf(const std::string& path) {
  Rmf r;
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  EXPECT_EQ(status, 0) << path;
  if (status != 0) return r;
  char ebounds[] = "EBOUNDS", matrix[] = "MATRIX";
  fits_movnam_hdu(f, ANY_HDU, ebounds, 0, &status);
  EXPECT_EQ(status, 0);
  std::string tel, ins, det, fil, ver, cls, chantype;
  float area = 1;
  int ierr = 0;
  std::vector<int> channel(4096);
  std::vector<float> emin(4096), emax(4096);
  respio::rdebd3_(f, 0, 4096, tel, ins, det, fil, area, chantype, r.fchan, r.nchan, channel.data(), emin.data(),
                  emax.data(), ver, ierr);
  EXPECT_EQ(ierr, 0);
  fits_movnam_hdu(f, ANY_HDU, matrix, 0, &status);
  EXPECT_EQ(status, 0);
  long rows = 0;
  fits_get_num_rows(f, &rows, &status);
  std::vector<float> elo(static_cast<std::size_t>(rows)), ehi(static_cast<std::size_t>(rows));
  int nchan = 0;
  respio::rdrmf3_info_(f, 0, "", tel, ins, det, fil, area, chantype, 1, nchan, static_cast<int>(rows), r.nenerg,
                       elo.data(), ehi.data(), ver, cls, ierr);
  EXPECT_EQ(ierr, 0);
  const int maxgrp = 200;
  r.m.assign(static_cast<std::size_t>(r.nchan) * static_cast<std::size_t>(r.nenerg), 0);
  std::vector<int> ngrp(static_cast<std::size_t>(r.nenerg)), fch(static_cast<std::size_t>(r.nenerg) * maxgrp),
      nch(fch.size());
  int ne = 0;
  respio::read_rmf_matrix(f, 0, r.fchan, r.nchan, r.nchan, r.nenerg, maxgrp, ne, ngrp.data(), fch.data(), nch.data(),
                          r.m.data(), ierr);
  EXPECT_EQ(ierr, 0);
  return r;
}

constexpr int kChannels = 1024;
const std::vector<double> kElo = {0.5, 1.0, 1.5}, kEhi = {1.0, 1.5, 2.0};

class Smearforge : public ::testing::Test {
 protected:
  void SetUp() override {
    pha_ = dir_.file("spec.pi");
    out_ = dir_.file("out.rmf");
    ref_ = dir_.file("ref.rmf");
    testkit::response::write_reference(ref_, kElo, kEhi, kChannels);
  }

  testkit::RunResult run(const Args& args, testkit::RunOptions o = {}) const {
    Args argv = {testkit::program_path("programs/smearforge/smearforge")};
    argv.insert(argv.end(), pointing_.begin(), pointing_.end());
    argv.push_back("ref_pi_rmf=" + ref_);
    argv.insert(argv.end(), args.begin(), args.end());
    const char* path = std::getenv("PATH");
    o.env["PATH"] = testkit::program_path("platform/addrmf") + ":" + (path ? path : "/usr/bin:/bin");
    return testkit::run(argv, o);
  }

  // A map of weight on chip positions of CCD 7: pixel (1,1) at the first
  // position, (2,2) at the second (a 2x2 map with the other pixels 0).
  void map_spectrum(double x1, double y1, double w1, double x2 = -1, double y2 = -1, double w2 = 0,
                    const std::string& path = "") {
    map_on_ccds(7, x1, y1, w1, 7, x2, y2, w2, path);
  }
  // The same with the two positions on CCDs of their own.
  void map_on_ccds(int ccd1, double x1, double y1, double w1, int ccd2, double x2 = -1, double y2 = -1,
                   double w2 = 0, const std::string& path = "") {
    testkit::spectrum::SpectrumFile s;
    const Det a = det_of(ccd1, x1, y1);
    s.wcs.crval1 = a.x;
    s.wcs.crval2 = a.y;
    if (x2 < 0) {
      s.nx = s.ny = 1;
      s.weights = {w1};
    } else {
      const Det b = det_of(ccd2, x2, y2);
      s.nx = s.ny = 2;
      s.weights = {w1, 0.0, 0.0, w2};
      s.wcs.cdelt1 = b.x - a.x;
      s.wcs.cdelt2 = b.y - a.y;
    }
    testkit::spectrum::write_spectrum_with_map(path.empty() ? pha_ : path, s);
  }

  // A multi-region FEF of two regions on CCD 7 (columns 1..512 and
  // 513..1024), one Gaussian each at two energies.
  std::string two_region_fef(double pos0 = 100, double pos1 = 200) const {
    const std::string path = dir_.file("multi.fef");
    sf::write_multi_fef(path, {{0, 7, 1, 512, 1, 1024, 0.2, {{2.35482, pos0, 1}}},
                               {0, 7, 1, 512, 1, 1024, 12.0, {{2.35482, pos0, 1}}},
                               {1, 7, 513, 1024, 1, 1024, 0.2, {{2.35482, pos1, 1}}},
                               {1, 7, 513, 1024, 1, 1024, 12.0, {{2.35482, pos1, 1}}}});
    return path;
  }

  // The FEF file and reference response of the main job (1070 energies,
  // 1024 channels of 14.6 eV), made by the test kit's generator.
  struct Generated {
    std::string fef, ref;
  };
  Generated fefgen() const {
    const auto r = testkit::run({testkit::program_path("testing/fefgen/fefgen"), dir_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    return {dir_.file("acis_fef.fits"), dir_.file("ref_pi.rmf")};
  }

  testkit::TempDir dir_;
  std::string pha_, out_, ref_;
  Args pointing_ = {"aimpoint=as1", "fpsys=fp-1.1"};
};

// Overwrites the value of a header card of the first HDU that has it, in
// place (the card keeps its length), so a header can declare what the file
// does not hold.
void patch_card(const std::string& path, const std::string& key, const std::string& value) {
  std::string bytes = testkit::read_file(path);
  std::string name = key;
  name.resize(8, ' ');
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    if (bytes.compare(at, 8, name) != 0 || bytes.compare(at + 8, 2, "= ") != 0) continue;
    std::string v = value;
    v.insert(v.begin(), 20 - std::min<std::size_t>(20, v.size()), ' ');
    bytes.replace(at + 10, 20, v);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return;
  }
  FAIL() << "no card " << key << " in " << path;
}

void expect_gaussian_row(const Rmf& r, int e, int centre) {
  EXPECT_EQ(r.peak(e), centre);
  EXPECT_NEAR(r.row_sum(e), 1.0, 1e-5);
  // The centre interpolated between two equal values may differ from them
  // in the last bit.
  EXPECT_NEAR(r.at(centre + 1, e), r.at(centre, e) * std::exp(-0.5), 1e-5);
  EXPECT_NEAR(r.at(centre - 1, e), r.at(centre + 1, e), 1e-5);
  EXPECT_NEAR(r.at(centre, e), 1.0 / std::sqrt(2.0 * M_PI), 1e-4);
}

TEST_F(Smearforge, UsageWhenPhafileOrOutputIsMissing) {
  map_spectrum(512, 512, 1);
  for (const Args& a : {Args{}, Args{"phafile=" + pha_}, Args{"o=" + out_}}) {
    const auto r = run(a);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: smearforge phafile=phafile o=rmffile fptemp=focal_plane_T\n");
    EXPECT_FALSE(testkit::file_exists(out_));
  }
}

TEST_F(Smearforge, SingleFefOneGaussianGivesNormalisedGaussianRows) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Weight   Ireg   Done\n1.0000      0  100.0%\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updating pha header keyword RESPFILE\n"), std::string::npos);
  EXPECT_NE(r.err.find("LOAD FEF file: " + dir_.file("multi.fef") + "\n"), std::string::npos) << r.err;
  const Rmf m = read_rmf(out_);
  ASSERT_EQ(m.nchan, kChannels);
  ASSERT_EQ(m.nenerg, 3);
  for (int e = 1; e <= 3; ++e) expect_gaussian_row(m, e, 100);
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out_);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

TEST_F(Smearforge, SingleFefTwoRegionsWeightedSevenToThree) {
  map_spectrum(256, 512, 0.7, 768, 512, 0.3);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Weight   Ireg   Done\n0.7000      0   70.0%\n0.3000      1  100.0%\n"), std::string::npos)
      << r.out;
  const Rmf m = read_rmf(out_);
  EXPECT_NEAR(m.at(100, 2) / m.at(200, 2), 0.7 / 0.3, 1e-4);
  EXPECT_NEAR(m.row_sum(2), 1.0, 1e-5);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Smearforge, BinfefHalvesWidthsAndPositions) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(200, 400), "binfef=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Rmf m = read_rmf(out_);
  EXPECT_EQ(m.peak(2), 100);
  EXPECT_NEAR(m.at(101, 2), m.at(100, 2) * std::exp(-2.0), 1e-6);
}

TEST_F(Smearforge, PhaToPiThroughTheGainCurve) {
  map_spectrum(256, 512, 1);
  const std::string gain = dir_.file("gain.fits");
  // E = 14.6 x PHA eV: PI equals PHA shifted by half a channel.
  sf::write_gain(gain, {{7, 1, 1024, 1, 1024, {0, 4096}, {0, 14.6 * 4096}}});
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "pha_fef_to_pi_rmf=yes",
                      "gainfile=" + gain, "printgain=yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Load GAIN file: " + gain + " OK\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" gainreg= 7 1\n 7 1 1024 1 1024\n 0.000     0.0\n59.802  4096.0\n"), std::string::npos)
      << r.out;
  const Rmf m = read_rmf(out_);
  EXPECT_NEAR(m.row_sum(2), 1.0, 1e-5);
  // PHA i spans PI positions i - 0.5 .. i + 0.5: channels i and i + 1 share
  // it equally, so PI k = (PHA k - 1 + PHA k) / 2.
  const double g0 = 1.0 / std::sqrt(2.0 * M_PI), g1 = g0 * std::exp(-0.5);
  EXPECT_NEAR(m.at(100, 2), (g0 + g1) / 2.0, 1e-4);
  EXPECT_NEAR(m.at(101, 2), (g0 + g1) / 2.0, 1e-4);
  EXPECT_NEAR(m.at(99, 2), (g1 + g0 * std::exp(-2.0)) / 2.0, 1e-4);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Smearforge, GainRegionNotFound) {
  map_spectrum(256, 512, 1);
  const std::string gain = dir_.file("gain.fits");
  sf::write_gain(gain, {{7, 600, 1024, 1, 1024, {0, 4096}, {0, 14.6 * 4096}}});
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "pha_fef_to_pi_rmf=yes",
                      "gainfile=" + gain});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: gain region not found\n"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::file_exists(out_));
}

TEST_F(Smearforge, MapInChipCoordinatesUsesNoGeometry) {
  // Pixel (1,1) at chip (700, 300) of CCD 7: region 1.
  testkit::spectrum::write_spectrum_with_map(pha_, testkit::spectrum::one_pixel(700, 300));
  Args argv = {testkit::program_path("programs/smearforge/smearforge"), "ref_pi_rmf=" + ref_, "phafile=" + pha_,
               "o=" + out_, "fef=" + two_region_fef(), "wmap_in_chip=yes", "ccd_id=7", "aimpoint=nonsense"};
  const auto r = testkit::run(argv);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("1.0000      1  100.0%\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_rmf(out_).peak(1), 200);
}

TEST_F(Smearforge, SeparateWeightMapFile) {
  map_spectrum(256, 512, 0.0);
  const std::string wmap = dir_.file("map.fits");
  map_spectrum(768, 512, 1.0, -1, -1, 0, wmap);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "wmap=" + wmap});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("1.0000      1  100.0%\n"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out_);
  const auto again = run({"phafile=" + pha_, "o=" + wmap, "fef=" + two_region_fef(), "wmap=" + wmap});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(testkit::FitsVerifies(wmap));
}

TEST_F(Smearforge, UpdateheaderNoLeavesTheSpectrumAlone) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "updateheader=no"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Updating"), std::string::npos);
  EXPECT_FALSE(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE").has_value());
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Smearforge, DebugNoStillCountsAsPresentForTheDriver) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "debug=no"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" WMAP contains 1 by 1 image\n"), std::string::npos) << r.out;
}

TEST_F(Smearforge, ExistingOutputIsReplaced) {
  map_spectrum(256, 512, 1);
  dir_.write("out.rmf", "not a FITS file");
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Smearforge, SpectrumWithoutSpectrumExtensionFailsWithoutRmf) {
  testkit::spectrum::write_weight_map(pha_, 1, 1, {1.0}, [] {
    testkit::spectrum::MapWcs w;
    const Det d = det_of(7, 256, 512);
    w.crval1 = d.x;
    w.crval2 = d.y;
    return w;
  }());
  for (const char* update : {"yes", "no"}) {
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), std::string("updateheader=") + update});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SPECTRUM, " + pha_), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::file_exists(out_));
  }
}

TEST_F(Smearforge, MapsThatAreNotTwoDimensionalAreRejected) {
  struct Case {
    std::vector<long> axes;
  } cases[] = {{{2, 2, 2}}, {{3, 0}}, {{4}}};
  for (const Case& c : cases) {
    testkit::ImageHdu img;
    img.axes = c.axes;
    long n = 1;
    for (long a : c.axes) n *= a;
    img.data.assign(static_cast<std::size_t>(n), 1.0);
    testkit::TableHdu spec;
    spec.extname = "SPECTRUM";
    spec.cols = {{"CHANNEL", "1J", "", {1}, {}}};
    testkit::write_fits(pha_, img, {spec});
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nERROR: no 2d image in " + pha_ + "\n");
  }
}

TEST_F(Smearforge, AllZeroMapHasNoWeight) {
  map_spectrum(256, 512, 0.0);
  for (const Args& a : {Args{"fef=" + two_region_fef()}, Args{"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"}}) {
    Args args = {"phafile=" + pha_, "o=" + out_};
    args.insert(args.end(), a.begin(), a.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nERROR: total weight = 0\n"), std::string::npos) << r.err;
  }
}

TEST_F(Smearforge, PerRegionOneGaussianGivesNormalisedGaussianRows) {
  map_spectrum(512, 512, 1);
  // Chip (512, 512) of CCD 7 at -120: column 16, row 16.
  const std::string fef = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(fef, "(b1*(g1+g2))", 2,
                       {{0.2, {{2.35482, 300, 1}, {2, 50, 0}}}, {12.0, {{2.35482, 300, 1}, {2, 50, 0}}}});
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("  Weight      File  \n1.00000  " + fef + "\nNGAUSS: 2\n"), std::string::npos) << r.out;
  const Rmf m = read_rmf(out_);
  for (int e = 1; e <= 3; ++e) expect_gaussian_row(m, e, 300);
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out_);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

TEST_F(Smearforge, PerRegionWeightsAboveTheThresholdAndTheLowerFef) {
  // Two pixels in two rows of one column of CCD 7 at -90 (3 : 1), rows 16 and 17.
  map_spectrum(512, 512, 3.0, 512, 560, 1.0);
  const std::string a = dir_.file("acis7c_x00_y16_FP-90.fef"), b = dir_.file("acis7c_x00_y17_FP-90.fef"),
                    low = dir_.file("acis7c_x00_y00_FP-90.fef");
  // Region 16 has a component at position -3 which the row-0 FEF replaces.
  sf::write_region_fef(a, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}, {2, -3, 1}}}, {12.0, {{2.35482, 300, 1}, {2, -3, 1}}}});
  sf::write_region_fef(b, "(g1+g2)", 2, {{0.2, {{2.35482, 400, 1}, {2, 0, 0}}}, {12.0, {{2.35482, 400, 1}, {2, 0, 0}}}});
  sf::write_region_fef(low, "(g1+g2)", 2,
                       {{0.2, {{2.35482, 500, 1}, {2.35482, 600, 1}}}, {12.0, {{2.35482, 500, 1}, {2.35482, 600, 1}}}});
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-90", "fefdir=" + dir_.path(), "fefaffix=.fef",
                      "fixlowermf=yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("0.75000  " + a + "\nNGAUSS: 2\nNGAUSS: 2\n0.25000  " + b + "\nNGAUSS: 2\n"), std::string::npos)
      << r.out;
  const Rmf m = read_rmf(out_);
  // Region 16: G1 at 300 and the replaced G2 at 600, equal halves; region 17: 400.
  EXPECT_NEAR(m.at(300, 2), 0.75 * 0.5 / std::sqrt(2 * M_PI), 1e-4);
  EXPECT_NEAR(m.at(600, 2), 0.75 * 0.5 / std::sqrt(2 * M_PI), 1e-4);
  EXPECT_NEAR(m.at(400, 2), 0.25 / std::sqrt(2 * M_PI), 1e-4);
  EXPECT_NEAR(m.row_sum(2), 1.0, 1e-5);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

TEST_F(Smearforge, PerRegionOneFefInRegionUsesTheMeanPosition) {
  map_spectrum(512, 500, 1.0, 512, 530, 1.0);
  const std::string a = dir_.file("acis7c_x00_y16_FP-90.fef");
  sf::write_region_fef(a, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-90", "fefdir=" + dir_.path(), "fefaffix=.fef",
                      "one_fef_in_reg=yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("1.00000  " + a + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_rmf(out_).peak(1), 300);
}

TEST_F(Smearforge, WeightOutsideEveryRegionStopsInsteadOfDividingByZero) {
  // Rounded chipx 1024 on CCD 7 is column 32, beyond its 32 columns.
  map_spectrum(1024, 512, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-90", "fefdir=" + dir_.path(), "fefaffix=.fef"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: no weight in any response region\n"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::file_exists(out_));
}

TEST_F(Smearforge, OutputOverTheSpectrumIsRefused) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + pha_, "fef=" + two_region_fef()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testkit::FitsVerifies(pha_));
}

TEST_F(Smearforge, PerRegionMissingParametersAndTemperatures) {
  map_spectrum(512, 512, 1);
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{}, "\nERROR: fptemp=? (focal plane temperature)\n"},
      {{"fptemp=-120"}, "\nERROR: fefdir=?\n"},
      {{"fptemp=-120", "fefdir=/x"}, "\nERROR: fefaffix=?\n"},
      {{"fptemp=-95", "fefdir=/x", "fefaffix=.fits"},
       " Only focal plane temperatures -90,-100, -110, and -120 are supported\n"},
  };
  for (const Case& c : cases) {
    Args a = {"phafile=" + pha_, "o=" + out_};
    a.insert(a.end(), c.args.begin(), c.args.end());
    const auto r = run(a);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  Args a = {"o=" + out_, "phafile=" + pha_, "fptemp=-120", "fefdir=/x", "fefaffix=.fits"};
  Args argv = {testkit::program_path("programs/smearforge/smearforge"), "aimpoint=as1"};
  argv.insert(argv.end(), a.begin(), a.end());
  const auto r = testkit::run(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: ref_pi_rmf=?\n");
}

// fptemp and print_fef_reg are integers read in free format: the first
// item, an optional sign and digits; a value that is not one stops the run
// with the parameter library's message, and one that begins with a comma
// holds no number (fptemp is then no temperature, print_fef_reg absent).
TEST_F(Smearforge, IntegerParametersAreReadInFreeFormat) {
  map_spectrum(512, 512, 1);
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string multi = two_region_fef();
  const std::string bad_int = "  (attempt to read as an integer) \n";
  const Args per_region = {"fefdir=" + dir_.path(), "fefaffix=.fits"};
  struct Case {
    Args args;
    int status;
    std::string err;  // the whole of standard error, or (status 0) a part of standard output
  } cases[] = {
      {{"fptemp=abc"}, 1, " Bad value of parameter fptemp: abc\n" + bad_int},
      {{"fptemp=-120.0"}, 1, " Bad value of parameter fptemp: -120.0\n" + bad_int},
      {{"fptemp=99999999999"}, 1, " Bad value of parameter fptemp: 99999999999\n" + bad_int},
      {{"fptemp=,-120"}, 1, " Only focal plane temperatures -90,-100, -110, and -120 are supported\n"},
      {{"fptemp=-120 K"}, 0, "1.00000  " + region + "\n"},
      {{"fptemp=-120,-90"}, 0, "1.00000  " + region + "\n"},
      {{"fef=" + multi, "print_fef_reg=abc"}, 1, " Bad value of parameter print_fef_reg: abc\n" + bad_int},
      {{"fef=" + multi, "print_fef_reg=1.0"}, 1, " Bad value of parameter print_fef_reg: 1.0\n" + bad_int},
      {{"fef=" + multi, "print_fef_reg=,1"}, 0, "Weight   Ireg   Done\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out_);
    Args a = {"phafile=" + pha_, "o=" + out_};
    a.insert(a.end(), c.args.begin(), c.args.end());
    if (c.args[0].rfind("fptemp=", 0) == 0) a.insert(a.end(), per_region.begin(), per_region.end());
    const testkit::FileSnapshot before({pha_, ref_});
    const auto r = run(a);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.err), std::string::npos) << c.args.back() << r.out;
      // Nothing of a region table printed when print_fef_reg holds no number.
      EXPECT_EQ(r.out.find("    0.20000"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_FALSE(testkit::file_exists(out_));
    EXPECT_TRUE(before.Unchanged());
  }
}

// The RMF is renamed into place only once it is whole: a write that fails
// at any point (a full disk) leaves the earlier file of that name, every
// input and the folder as they were.
TEST_F(Smearforge, RmfWriteThatFailsLeavesTheEarlierFileAndTheInputs) {
  const Generated g = fefgen();
  ref_ = g.ref;
  map_spectrum(512, 512, 1);
  const std::string whole = dir_.file("whole.rmf");
  const auto ok = run({"phafile=" + pha_, "o=" + whole, "fef=" + g.fef, "updateheader=no"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const long long size = static_cast<long long>(std::filesystem::file_size(whole));
  ASSERT_GT(size, 200000);
  dir_.write("out.rmf", "the earlier RMF");
  for (long long limit : {40000LL, size / 2, size - 3000, size - 1}) {
    const testkit::FileSnapshot before({out_, pha_, g.fef, g.ref});
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    testkit::RunOptions o;
    o.file_size_limit = limit;
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + g.fef}, o);
    EXPECT_EQ(r.status, 1) << limit << "\n" << r.err;
    EXPECT_TRUE(before.Unchanged()) << limit;
    EXPECT_EQ(testkit::folder_names(dir_.path()), names) << limit;
  }
}

// The spectrum is changed only on a copy that replaces it once the RMF is
// whole: when the copy cannot be written, neither the RMF nor the spectrum
// changes.
TEST_F(Smearforge, RespfileUpdateThatFailsLeavesTheEarlierRmfAndTheSpectrum) {
  testkit::spectrum::SpectrumFile s;
  s.nx = s.ny = 300;
  s.weights.assign(300 * 300, 0.0);
  s.weights[0] = 1.0;
  const Det a = det_of(7, 256, 512);
  s.wcs.crval1 = a.x;
  s.wcs.crval2 = a.y;
  testkit::spectrum::write_spectrum_with_map(pha_, s);
  ASSERT_GT(std::filesystem::file_size(pha_), 300000u);
  const std::string fef = two_region_fef();
  dir_.write("out.rmf", "the earlier RMF");
  const testkit::FileSnapshot before({out_, pha_, fef, ref_});
  const std::vector<std::string> names = testkit::folder_names(dir_.path());
  testkit::RunOptions o;
  o.file_size_limit = 100000;
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + fef}, o);
  EXPECT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
}

// A FEF file that cannot be read late in the run (the second region's)
// stops it before anything is written.
TEST_F(Smearforge, BadFefOfALaterRegionChangesNothing) {
  map_spectrum(512, 512, 3.0, 512, 560, 1.0);
  const std::string a = dir_.file("acis7c_x00_y16_FP-90.fef"), b = dir_.file("acis7c_x00_y17_FP-90.fef");
  sf::write_region_fef(a, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  sf::write_region_fef(b, "(G1+G2)", 2, {{0.2, {{2.35482, 400, 1}}}, {12.0, {{2.35482, 400, 1}}}});
  dir_.write("out.rmf", "the earlier RMF");
  const testkit::FileSnapshot before({out_, pha_, a, b, ref_});
  const std::vector<std::string> names = testkit::folder_names(dir_.path());
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-90", "fefdir=" + dir_.path(), "fefaffix=.fef"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: nnknown function: (G1+G2)"), std::string::npos) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
}

// A calibration table that is missing or lacks what a later region needs
// (the second region's gain rectangle, the second region's FEF file) stops
// the run half-way through the rows: the earlier RMF, every input and the
// folder stay as they were.
TEST_F(Smearforge, CalibrationMissingForALaterRegionChangesNothing) {
  const std::string gain = dir_.file("gain.fits");
  sf::write_gain(gain, {{7, 1, 512, 1, 1024, {0, 4096}, {0, 14.6 * 4096}}});
  const std::string a = dir_.file("acis7c_x00_y16_FP-90.fef");
  sf::write_region_fef(a, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string multi = two_region_fef();
  struct Case {
    double x2, y2;
    Args args;
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {768, 512, {"fef=" + multi, "pha_fef_to_pi_rmf=yes", "gainfile=" + gain}, {multi, gain},
       "\nERROR: gain region not found\n"},
      {512, 560, {"fptemp=-90", "fefdir=" + dir_.path(), "fefaffix=.fef"}, {a},
       dir_.file("acis7c_x00_y17_FP-90.fef")},
  };
  dir_.write("out.rmf", "the earlier RMF");
  for (const Case& c : cases) {
    map_spectrum(c.x2 == 768 ? 256 : 512, 512, 3.0, c.x2, c.y2, 1.0);
    std::vector<std::string> files = {out_, pha_, ref_};
    files.insert(files.end(), c.inputs.begin(), c.inputs.end());
    const testkit::FileSnapshot before(files);
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    Args args = {"phafile=" + pha_, "o=" + out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.args[0] << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first region's rows were made before the stop.
    EXPECT_NE(r.out.find(c.x2 == 768 ? "0.7500      0   75.0%" : "0.75000  " + a), std::string::npos) << r.out;
    EXPECT_TRUE(before.Unchanged()) << c.args[0];
    EXPECT_EQ(testkit::folder_names(dir_.path()), names);
  }
}

// A spectrum cut short whose header declares a 4000 x 4000 map: refused
// before anything is sized by it, and the file is neither grown nor changed.
TEST_F(Smearforge, TruncatedSpectrumIsRefusedAndNotGrown) {
  map_spectrum(256, 512, 1);
  patch_card(pha_, "NAXIS1", "4000");
  patch_card(pha_, "NAXIS2", "4000");
  const testkit::FileSnapshot before({pha_});
  const auto size = std::filesystem::file_size(pha_);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(pha_), std::string::npos) << r.err;
  EXPECT_EQ(std::filesystem::file_size(pha_), size);
  EXPECT_TRUE(before.Unchanged());
  EXPECT_FALSE(testkit::file_exists(out_));
}

// Every file the run reads is an input that the RMF may not replace.
TEST_F(Smearforge, OutputOverAnyInputIsRefused) {
  map_spectrum(512, 512, 1);
  const std::string multi = two_region_fef();
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string gain = dir_.file("gain.fits");
  sf::write_gain(gain, {{7, 1, 1024, 1, 1024, {0, 4096}, {0, 14.6 * 4096}}});
  const std::string events = dir_.file("events.fits");
  testkit::PointingKeys p;
  p.acsys3 = "DET:ASC-FP-1.1";
  testkit::write_pointed_event_list(events, p);
  const std::string asp = dir_.file("asp.fits"), gti = dir_.file("gti.fits");
  testkit::AspoffTable t;
  t.time = {1, 2, 3};
  t.stf_y = {0, 0, 0};
  t.stf_z = {0, 0, 0};
  testkit::write_aspoff(asp, t);
  testkit::gti::write_gti(gti, {0}, {10});
  const Args per_region = {"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"};
  struct Case {
    std::string target;
    Args args;
    Args pointing;
  } cases[] = {
      {ref_, {"fef=" + multi}, pointing_},
      {multi, {"fef=" + multi}, pointing_},
      {region, per_region, pointing_},
      {gain, {"fef=" + multi, "pha_fef_to_pi_rmf=yes", "gainfile=" + gain}, pointing_},
      {events, {"fef=" + multi, "evtfile=" + events}, {"aimpoint=as1"}},
      {asp, {"fef=" + multi, "aspfile=" + asp}, pointing_},
      {gti, {"fef=" + multi, "aspfile=" + asp, "gtifile=" + gti}, pointing_},
  };
  for (const Case& c : cases) {
    pointing_ = c.pointing;
    Args args = {"phafile=" + pha_, "o=" + c.target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testkit::FileSnapshot before({c.target, pha_});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.target << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: output file " + c.target + " is the same file as the input "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(before.Unchanged()) << c.target;
  }
}

// A run that might not end is given this long before it counts as hung.
Args within_a_minute(Args argv) {
  argv.insert(argv.begin(), {"timeout", "60"});
  return argv;
}

// An infinite weight is refused where the map is read (naming the file,
// the pixel and the value); a NaN pixel is undefined and carries no weight.
TEST_F(Smearforge, InfiniteWeightIsRefusedInBothAssemblies) {
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string multi = two_region_fef();
  for (double w : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    map_spectrum(256, 512, w, 512, 512, 1.0);
    for (const Args& mode : {Args{"fef=" + multi}, Args{"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"}}) {
      Args argv = {testkit::program_path("programs/smearforge/smearforge"), "aimpoint=as1", "fpsys=fp-1.1",
                   "ref_pi_rmf=" + ref_, "phafile=" + pha_, "o=" + out_};
      argv.insert(argv.end(), mode.begin(), mode.end());
      const auto r = testkit::run(within_a_minute(argv));
      EXPECT_EQ(r.status, 1) << mode[0] << r.err;
      EXPECT_NE(r.err.find("\nERROR: weight map " + pha_ + ", pixel (1, 1): " + (w > 0 ? "inf" : "-inf")),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(testkit::file_exists(out_));
    }
  }
  map_spectrum(256, 512, std::numeric_limits<double>::quiet_NaN(), 768, 512, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + multi});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_rmf(out_).peak(2), 200);
}

// Finite weights whose sum lies beyond the range of 32-bit reals are summed
// in 64 bits: the heaviest regions are found and the rows sum to 1.
TEST_F(Smearforge, WeightsBeyondThirtyTwoBitsAreSummedInBothAssemblies) {
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  struct Case {
    double x1, x2;
    Args mode;
    int peak;
  } cases[] = {{256, 300, {"fef=" + two_region_fef()}, 100},
               {512, 520, {"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"}, 300}};
  for (const Case& c : cases) {
    map_spectrum(c.x1, 512, 3e38, c.x2, 512, 3e38);
    Args argv = {testkit::program_path("programs/smearforge/smearforge"), "aimpoint=as1", "fpsys=fp-1.1",
                 "ref_pi_rmf=" + ref_, "phafile=" + pha_, "o=" + out_};
    argv.insert(argv.end(), c.mode.begin(), c.mode.end());
    const auto r = testkit::run(within_a_minute(argv));
    ASSERT_EQ(r.status, 0) << c.mode[0] << r.err;
    const Rmf m = read_rmf(out_);
    for (int e = 1; e <= 3; ++e) expect_gaussian_row(m, e, c.peak);
  }
}

// Parameters under which no response could come out are refused before
// anything is written.
TEST_F(Smearforge, ParametersThatLeaveNoResponseAreRefused) {
  map_spectrum(512, 512, 1);
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string multi = two_region_fef();
  const Args per_region = {"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"};
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"fef=" + multi, "binfef=-1"}, "\nERROR: binfef"},
      {{"fef=" + multi, "binfef=0"}, "\nERROR: binfef"},
      {{"fef=" + multi, "eminrmf=1e9"}, "\nERROR: eminrmf"},
      {{"fef=" + multi, "eminrmf=1024"}, "\nERROR: eminrmf"},
      {{"fef=" + multi, "eminrmf=nan"}, "eminrmf"},
      {{per_region[0], per_region[1], per_region[2], "eminrmf=5000"}, "\nERROR: eminrmf"},
      {{"fef=" + multi, "PSUcorrRMF=yes"}, "\nERROR: fef and PSUcorrRMF=yes"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out_);
    Args args = {"phafile=" + pha_, "o=" + out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testkit::FileSnapshot before({pha_});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.args.back() << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::file_exists(out_)) << c.args.back();
    EXPECT_TRUE(before.Unchanged());
  }
  // Just below the last channel the line is still in the matrix.
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + multi, "eminrmf=99"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A reference response whose EBOUNDS cannot give the channels and their
// energies stops the run (it would give an RMF whose channel energies are
// all 0).
TEST_F(Smearforge, ReferenceWithoutChannelEnergiesIsRefused) {
  map_spectrum(512, 512, 1);
  const std::string multi = two_region_fef();
  struct Case {
    std::function<void(testkit::response::EboundsHdu&)> edit;
    std::string column;
  } cases[] = {
      {[](testkit::response::EboundsHdu& e) { e.emin_name = "E_LOW"; }, "E_MIN"},
      {[](testkit::response::EboundsHdu& e) { e.with_emax = false; }, "E_MAX"},
      {[](testkit::response::EboundsHdu& e) { e.channel_name = "PHA_CHAN"; }, "CHANNEL"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out_);
    testkit::response::write_reference(ref_, kElo, kEhi, kChannels, c.edit);
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + multi});
    EXPECT_EQ(r.status, 1) << c.column << r.out;
    EXPECT_NE(r.err.find("EBOUNDS, " + ref_), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("column: " + c.column), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::file_exists(out_));
  }
}

// Weight that lies on no region (rounded chip column 1024 on CCD 7, or a
// CCD without FEF regions) is no part of the kept fraction, and the summed
// rows are divided by that fraction: they sum to 1.
TEST_F(Smearforge, RowsAreDividedByTheKeptFractionInBothAssemblies) {
  const std::string region = dir_.file("acis7c_x00_y16_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  map_spectrum(512, 512, 3.0, 1024, 512, 1.0);
  {
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0.75000  " + region + "\n"), std::string::npos) << r.out;
    const Rmf m = read_rmf(out_);
    for (int e = 1; e <= 3; ++e) expect_gaussian_row(m, e, 300);
  }
  map_on_ccds(7, 256, 512, 3.0, 6, 512, 512, 1.0);
  {
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0.7500      0   75.0%\n"), std::string::npos) << r.out;
    const Rmf m = read_rmf(out_);
    for (int e = 1; e <= 3; ++e) expect_gaussian_row(m, e, 100);
  }
}

// The RMF's EBOUNDS is the reference's: its channel numbers (from its first
// channel) and each channel's lower and upper energy.
TEST_F(Smearforge, EboundsOfTheRmfIsTheReferences) {
  map_spectrum(256, 512, 1);
  for (int fchan : {1, 0}) {
    testkit::response::write_reference(ref_, kElo, kEhi, kChannels, [fchan](testkit::response::EboundsHdu& e) {
      e.fchan = fchan;
      e.tlmin = fchan;
    });
    const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* column : {"CHANNEL", "E_MIN", "E_MAX"})
      EXPECT_EQ(testkit::read_float_column(out_, "EBOUNDS", column), testkit::read_float_column(ref_, "EBOUNDS", column))
          << column << " " << fchan;
    EXPECT_EQ(testkit::read_float_column(out_, "EBOUNDS", "CHANNEL").front(), static_cast<float>(fchan));
    const Rmf m = read_rmf(out_);
    EXPECT_EQ(m.fchan, fchan);
    // Channel index 100 is channel number 100 + fchan - 1.
    EXPECT_EQ(m.peak(2), 100);
    EXPECT_TRUE(testkit::FitsVerifies(out_));
  }
}

// The RMF's channel type is the one of its reference's EBOUNDS, which is
// read after the matrix extension.
TEST_F(Smearforge, ChannelTypeOfTheRmfIsTheReferencesEbounds) {
  map_spectrum(256, 512, 1);
  testkit::response::write_reference(ref_, kElo, kEhi, kChannels, [](testkit::response::EboundsHdu& e) {
    for (testkit::Key& k : e.keys)
      if (k.name == "CHANTYPE") k.value = std::string("PHA");
  });
  ASSERT_EQ(testkit::read_string_key(ref_, "MATRIX", "CHANTYPE"), "PI");
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* ext : {"MATRIX", "EBOUNDS"}) EXPECT_EQ(testkit::read_string_key(out_, ext, "CHANTYPE"), "PHA") << ext;
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

// binfef divides the Gaussians' widths and positions, not the channel
// window: a line at 1800 in the file's channels lands at 900 of 1024.
TEST_F(Smearforge, BinfefLeavesTheChannelWindowAlone) {
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(1800, 1900), "binfef=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Rmf m = read_rmf(out_);
  EXPECT_EQ(m.peak(2), 900);
  EXPECT_NEAR(m.row_sum(2), 1.0, 1e-5);
  // The interpolated centre may sit a little off 900: the mean of the two
  // neighbours does not move with it.
  EXPECT_NEAR((m.at(899, 2) + m.at(901, 2)) / 2, m.at(900, 2) * std::exp(-2.0), 1e-6);
}

// With one_fef_in_reg only the region of the weighted mean position is
// used, with weight 1: here region 1, though half the weight lies in 0.
TEST_F(Smearforge, SingleFefOneRegionUsesTheMeanPosition) {
  map_spectrum(400, 512, 1.0, 700, 512, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef(), "one_fef_in_reg=yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Weight   Ireg   Done\n1.0000      1  100.0%\nUpdating"), std::string::npos) << r.out;
  const Rmf m = read_rmf(out_);
  for (int e = 1; e <= 3; ++e) {
    expect_gaussian_row(m, e, 200);
    EXPECT_EQ(m.at(100, e), 0.0f);
  }
}

// A matrix extension the reader cannot use is a FITS failure of the
// reference: its text and the library's messages, no "ERROR: " line.
TEST_F(Smearforge, ReferenceMatrixThatCannotBeReadIsAFitsFailure) {
  map_spectrum(256, 512, 1);
  testkit::response::MatrixHdu mh;
  testkit::response::MatrixRow row;
  row.elo = 1;
  row.ehi = 2;
  row.ngrp = 1;
  row.fchan = {1};
  row.nchan = {1};
  row.values = {1};
  mh.rows = {row};
  mh.keys = testkit::response::without(testkit::response::matrix_keys(kChannels), {"DETCHANS"});
  testkit::response::EboundsHdu eh;
  eh.nchan = kChannels;
  eh.keys = testkit::response::ebounds_keys(kChannels);
  testkit::response::write_response_file(ref_, &mh, &eh);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  const std::size_t at = r.err.find("MATRIX, " + ref_ + ": ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
  EXPECT_FALSE(testkit::file_exists(out_));
}

// The test kit's FEF file and reference response agree: the line of each
// energy bin peaks in the channel whose EBOUNDS range holds the bin's
// energy.
TEST_F(Smearforge, GeneratedFefPeaksInTheChannelOfEachEnergy) {
  const Generated g = fefgen();
  ref_ = g.ref;
  map_spectrum(512, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + g.fef, "updateheader=no"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Rmf m = read_rmf(out_);
  const std::vector<float> elo = testkit::read_float_column(out_, "MATRIX", "ENERG_LO"),
                           ehi = testkit::read_float_column(out_, "MATRIX", "ENERG_HI"),
                           emin = testkit::read_float_column(out_, "EBOUNDS", "E_MIN"),
                           emax = testkit::read_float_column(out_, "EBOUNDS", "E_MAX");
  ASSERT_EQ(m.nenerg, 1070);
  int held = 0;
  double offset = 0.0;
  for (int e = 1; e <= m.nenerg; ++e) {
    const float energy = 0.5f * (elo[static_cast<std::size_t>(e - 1)] + ehi[static_cast<std::size_t>(e - 1)]);
    const int p = m.peak(e);
    // An energy on the boundary of two channels is in both (their values tie).
    if (emin[static_cast<std::size_t>(p - 1)] - 1e-6f <= energy && energy <= emax[static_cast<std::size_t>(p - 1)] + 1e-6f)
      ++held;
    // Where the energy falls within its channel, in channels from the peak's centre.
    const float lo = emin[static_cast<std::size_t>(p - 1)], hi = emax[static_cast<std::size_t>(p - 1)];
    offset += (energy - 0.5 * (lo + hi)) / (hi - lo);
  }
  EXPECT_EQ(held, m.nenerg);
  EXPECT_LT(std::fabs(offset / m.nenerg), 0.05);
}

// A real response as the reference (1090 energies, an EBOUNDS whose
// CHANNEL column is stored as 32-bit reals): the RMF has its grid and its
// channel table.
TEST_F(Smearforge, RealResponseAsTheReference) {
  SKIP_WITHOUT_REALDATA("3c273.rmf");
  ref_ = testkit::realdata_dir() + "/3c273.rmf";
  map_spectrum(256, 512, 1);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [ext, column] : {std::pair{"MATRIX", "ENERG_LO"}, std::pair{"MATRIX", "ENERG_HI"},
                                    std::pair{"EBOUNDS", "CHANNEL"}, std::pair{"EBOUNDS", "E_MIN"},
                                    std::pair{"EBOUNDS", "E_MAX"}})
    EXPECT_EQ(testkit::read_float_column(out_, ext, column), testkit::read_float_column(ref_, ext, column)) << column;
  const Rmf m = read_rmf(out_);
  EXPECT_EQ(m.nenerg, 1090);
  EXPECT_EQ(m.peak(500), 100);
  EXPECT_NEAR(m.row_sum(500), 1.0, 1e-5);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

// ---- the reference response's energies ----

using RefEnergyCase = testkit::response::EnergyCell;


class ReferenceEnergies : public Smearforge, public ::testing::WithParamInterface<RefEnergyCase> {};

// An energy of the reference that no response can hold is refused where it
// is read, naming the file, the extension, the column and the row: no RMF,
// and every input as it was.
TEST_P(ReferenceEnergies, AreRefusedWhereTheyAreRead) {
  const RefEnergyCase& c = GetParam();
  map_spectrum(256, 512, 1);
  const std::string fef = two_region_fef();
  testkit::set_float_cell(ref_, c.ext, c.column, c.row, c.value);
  const testkit::FileSnapshot before({pha_, ref_, fef});
  const std::vector<std::string> names = testkit::folder_names(dir_.path());
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + fef});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "\nERROR: " + c.ext + ", " + ref_ + ": " + c.fault + "\n");
  EXPECT_FALSE(testkit::file_exists(out_));
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir_.path()), names);
}

std::vector<RefEnergyCase> ref_energy_cases() {
  // The reference of the fixture: 3 energy bins, 1024 channels.
  std::vector<RefEnergyCase> cases = testkit::response::bad_energy_cells(
      {{"MATRIX", "ENERG_LO", 2, 3}, {"MATRIX", "ENERG_HI", 2, 3}, {"EBOUNDS", "E_MIN", 512, 1024},
       {"EBOUNDS", "E_MAX", 512, 1024}},
      false);
  cases.push_back({"MATRIX_ENERG_LO_Falls", "MATRIX", "ENERG_LO", 3, 0.75f,
                   "column ENERG_LO, row 3: 0.75 is below the 1 of row 2: the energy bins must rise"});
  cases.push_back({"MATRIX_ENERG_HI_BelowItsLow", "MATRIX", "ENERG_HI", 2, 0.75f,
                   "column ENERG_HI, row 2: 0.75 is below the row's ENERG_LO 1"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Smearforge, ReferenceEnergies, ::testing::ValuesIn(ref_energy_cases()), testkit::response::energy_cell_name);

// Every mode reads the reference the same way: the per-region files, the
// ready-made matrices, and the main job's own reference (1070 energies).
TEST_F(Smearforge, ReferenceEnergiesAreCheckedInEveryMode) {
  map_spectrum(512, 64, 1);
  const std::string region = dir_.file("acis7c_x00_y02_FP-120.fits");
  sf::write_region_fef(region, "(g1+g2)", 2, {{0.2, {{2.35482, 300, 1}}}, {12.0, {{2.35482, 300, 1}}}});
  const std::string psu = dir_.path() + "/psu";
  std::filesystem::create_directory(psu);
  testkit::response::write_ready_made(psu + "/ccd7_y1-128.rmf", kElo, kEhi, kChannels, 10, 1.0);
  const Generated g = fefgen();
  const std::string fixture_ref = ref_;
  struct Case {
    std::string name, ref;
    Args args;
    std::string ext, column;
    long row;
  } cases[] = {
      {"per-region", fixture_ref, {"fptemp=-120", "fefdir=" + dir_.path(), "fefaffix=.fits"}, "MATRIX", "ENERG_HI", 1},
      {"ready-made", fixture_ref, {"PSUcorrRMF=yes", "PSUpath=" + psu}, "EBOUNDS", "E_MAX", 7},
      {"ready-made, one region", fixture_ref, {"PSUcorrRMF=yes", "PSUpath=" + psu, "one_fef_in_reg=yes"}, "MATRIX",
       "ENERG_LO", 3},
      {"main job's reference", g.ref, {"fef=" + g.fef}, "MATRIX", "ENERG_HI", 500},
  };
  for (const Case& c : cases) {
    ref_ = c.ref;
    if (c.ref != g.ref) testkit::response::write_reference(ref_, kElo, kEhi, kChannels);
    testkit::set_float_cell(c.ref, c.ext, c.column, c.row, std::numeric_limits<float>::infinity());
    const testkit::FileSnapshot before({pha_, c.ref, region, psu + "/ccd7_y1-128.rmf", g.fef});
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    Args args = {"phafile=" + pha_, "o=" + out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.name << r.out;
    EXPECT_NE(r.err.find("\nERROR: " + c.ext + ", " + c.ref + ": column " + c.column + ", row " +
                         std::to_string(c.row) + ": inf is not an energy from 0 to below 1000 keV\n"),
              std::string::npos)
        << c.name << r.err;
    EXPECT_FALSE(testkit::file_exists(out_)) << c.name;
    EXPECT_TRUE(before.Unchanged()) << c.name;
    EXPECT_EQ(testkit::folder_names(dir_.path()), names) << c.name;
  }
}

// What real responses hold is taken: a first channel from 0 keV, an energy
// grid from 0 keV, bins of no width.
TEST_F(Smearforge, ReferenceEnergiesFromZeroAreTaken) {
  map_spectrum(256, 512, 1);
  testkit::response::write_reference(ref_, {0.0, 1.0, 1.5}, {1.0, 1.0, 2.0}, kChannels);
  testkit::set_float_cell(ref_, "EBOUNDS", "E_MIN", 1, 0.0f);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "fef=" + two_region_fef()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_float_column(out_, "MATRIX", "ENERG_LO"), testkit::read_float_column(ref_, "MATRIX", "ENERG_LO"));
  EXPECT_EQ(testkit::read_float_column(out_, "EBOUNDS", "E_MIN").front(), 0.0f);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

class ReadyMade : public Smearforge {
 protected:
  void SetUp() override {
    Smearforge::SetUp();
    psu_ = dir_.path() + "/psu";
    std::filesystem::create_directory(psu_);
    testkit::response::write_ready_made(psu_ + "/ccd7_y1-128.rmf", kElo, kEhi, kChannels, 10, 1.0);
    testkit::response::write_ready_made(psu_ + "/ccd7_y129-256.rmf", kElo, kEhi, kChannels, 20, 1.0);
    tmp_ = dir_.path() + "/tmp";
    std::filesystem::create_directory(tmp_);
    opts_.env["TMPDIR"] = tmp_;
  }
  std::string psu_, tmp_;
  testkit::RunOptions opts_;
};

TEST_F(ReadyMade, SumsTheBandsWithTheMapsWeights) {
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find(" addrmf @" + tmp_ + "/psumatr."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" rmffile=" + out_ + "\nUpdating pha header keyword RESPFILE\n"), std::string::npos) << r.out;
  const Rmf m = read_rmf(out_);
  for (int e = 1; e <= 3; ++e) {
    EXPECT_NEAR(m.at(10, e), 0.75, 1e-6);
    EXPECT_NEAR(m.at(20, e), 0.25, 1e-6);
  }
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out_);
  EXPECT_TRUE(testkit::FitsVerifies(out_));
  // The list file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(ReadyMade, ListFileLinesAndTheArgumentsAddrmfReceives) {
  // An addrmf of the test's own that keeps its arguments and the list.
  const std::string bin = dir_.path() + "/bin";
  std::filesystem::create_directory(bin);
  const std::string keep = dir_.file("kept");
  // It writes the first band's matrix as its sum.
  dir_.write("bin/addrmf", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + keep + ".args\ncat \"${1#@}\" > " + keep +
                               ".list\ncp " + psu_ + "/ccd7_y1-128.rmf \"${2#rmffile=}\"\n");
  std::filesystem::permissions(bin + "/addrmf", std::filesystem::perms::owner_all);
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  Args argv = {testkit::program_path("programs/smearforge/smearforge"), "aimpoint=as1", "fpsys=fp-1.1",
               "ref_pi_rmf=" + ref_, "phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=/data/psu"};
  testkit::RunOptions o = opts_;
  const char* path = std::getenv("PATH");
  o.env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  const auto r = testkit::run(argv, o);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(testkit::read_file(keep + ".list"), "/data/psu/ccd7_y1-128.rmf  0.75\n/data/psu/ccd7_y129-256.rmf  0.25\n");
  const std::string args = testkit::read_file(keep + ".args");
  EXPECT_EQ(args.rfind("@" + tmp_ + "/psumatr.", 0), 0u) << args;
  EXPECT_NE(args.find("\nrmffile=" + out_ + "\n"), std::string::npos) << args;
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(ReadyMade, FailingAddrmfFailsTheRun) {
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  std::filesystem::remove(psu_ + "/ccd7_y129-256.rmf");
  const auto r = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("addrmf: cannot open " + psu_ + "/ccd7_y129-256.rmf"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: addrmf failed with exit status 1"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(ReadyMade, OneRegionCopiesTheBandsMatrixFromThePath) {
  map_spectrum(512, 192, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_, "one_fef_in_reg=yes"},
                     opts_);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find(" PSUcorrRMF: use ccd7_y129-256.rmf\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("addrmf"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_file(out_), testkit::read_file(psu_ + "/ccd7_y129-256.rmf"));
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out_);
}

// A ready-made matrix whose energies no response can hold is refused,
// naming it, whether it is summed by addrmf or copied alone: the RMF would
// carry them.
TEST_F(ReadyMade, EnergiesNoResponseCanHoldAreRefused) {
  map_spectrum(512, 192, 1.0);
  const std::string ready = psu_ + "/ccd7_y129-256.rmf";
  const testkit::response::EnergyCell cases[] = {
      {"ENERG_LO", "MATRIX", "ENERG_LO", 1, -std::numeric_limits<float>::infinity(),
       "column ENERG_LO, row 1: -inf is not an energy from 0 to below 1000 keV"},
      {"ENERG_HI", "MATRIX", "ENERG_HI", 3, 1.25f, "column ENERG_HI, row 3: 1.25 is below the row's ENERG_LO 1.5"},
      {"E_MAX", "EBOUNDS", "E_MAX", 0, std::numeric_limits<float>::quiet_NaN(),
       "column E_MAX, row 1024: nan is not an energy from 0 to below 1000 keV"},
      {"E_MIN", "EBOUNDS", "E_MIN", 512, 1e38f, "column E_MIN, row 512: 1e+38 is not an energy from 0 to below 1000 keV"},
  };
  for (const testkit::response::EnergyCell& c : cases)
    for (const Args& extra : {Args{}, Args{"one_fef_in_reg=yes"}}) {
      testkit::response::write_ready_made(ready, kElo, kEhi, kChannels, 20, 1.0);
      testkit::set_float_cell(ready, c.ext, c.column, c.row, c.value);
      const testkit::FileSnapshot before({pha_, ref_, ready});
      const std::vector<std::string> names = testkit::folder_names(dir_.path());
      Args args = {"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto r = run(args, opts_);
      const std::string form = extra.empty() ? "sum" : "copy";
      EXPECT_EQ(r.status, 1) << form << " " << c.column << r.out;
      const std::string fault = c.ext + ", " + ready + ": " + c.fault + "\n";
      EXPECT_NE(r.err.find(extra.empty() ? "addrmf: " + fault : "\nERROR: " + fault), std::string::npos)
          << form << r.err;
      EXPECT_FALSE(testkit::file_exists(out_)) << form;
      EXPECT_TRUE(before.Unchanged()) << form;
      EXPECT_EQ(testkit::folder_names(dir_.path()), names) << form;
      EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << form;
    }
}

TEST_F(ReadyMade, NoWeight) {
  map_spectrum(512, 64, 0.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: totweight <= 0\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// An outside program that reports success without a whole matrix to show
// for it has failed: no RESPFILE names what it left.
TEST_F(ReadyMade, AddrmfThatLeavesNoWholeMatrixFailsTheRun) {
  const std::string bin = dir_.path() + "/bin";
  std::filesystem::create_directory(bin);
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  const std::string part = dir_.file("part.rmf");
  {
    const std::string whole = testkit::read_file(psu_ + "/ccd7_y1-128.rmf");
    FILE* f = std::fopen(part.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(whole.data(), 1, whole.size() - 2880, f);
    std::fclose(f);
  }
  for (const std::string& body : {std::string("exit 0\n"), "cp " + part + " \"${2#rmffile=}\"\n"}) {
    dir_.write("bin/addrmf", "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin + "/addrmf", std::filesystem::perms::owner_all);
    Args argv = {testkit::program_path("programs/smearforge/smearforge"), "aimpoint=as1", "fpsys=fp-1.1",
                 "ref_pi_rmf=" + ref_, "phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_};
    testkit::RunOptions o = opts_;
    const char* path = std::getenv("PATH");
    o.env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    const auto r = testkit::run(argv, o);
    EXPECT_EQ(r.status, 1) << body << r.err;
    EXPECT_NE(r.err.find(out_), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE").has_value());
    std::filesystem::remove(out_);
  }
}

// The ready-made matrices are inputs too, in either form of the mode.
TEST_F(ReadyMade, OutputOverAReadyMadeMatrixIsRefused) {
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  // The sum reads both bands; the copy (mean position in rows 1..128) the first.
  struct Case {
    std::string target;
    Args extra;
  } cases[] = {{psu_ + "/ccd7_y1-128.rmf", {}},
               {psu_ + "/ccd7_y129-256.rmf", {}},
               {psu_ + "/ccd7_y1-128.rmf", {"one_fef_in_reg=yes"}}};
  for (const Case& c : cases) {
    Args args = {"phafile=" + pha_, "o=" + c.target, "PSUcorrRMF=yes", "PSUpath=" + psu_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const testkit::FileSnapshot before({psu_ + "/ccd7_y1-128.rmf", psu_ + "/ccd7_y129-256.rmf", pha_});
    const auto r = run(args, opts_);
    EXPECT_EQ(r.status, 1) << c.target << r.err;
    EXPECT_NE(r.err.find("ERROR: output file " + c.target + " is the same file as the input "), std::string::npos)
        << r.err;
    EXPECT_TRUE(before.Unchanged()) << c.target;
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
}

// A sum or a copy that fails half-way (a full disk) leaves the earlier file
// of the output's name, the inputs and the folders as they were.
TEST_F(ReadyMade, SumOrCopyThatFailsLeavesTheEarlierFile) {
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  dir_.write("out.rmf", "the earlier RMF");
  for (const Args& extra : {Args{}, Args{"one_fef_in_reg=yes"}}) {
    Args args = {"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_};
    args.insert(args.end(), extra.begin(), extra.end());
    const testkit::FileSnapshot before({out_, pha_, psu_ + "/ccd7_y1-128.rmf", psu_ + "/ccd7_y129-256.rmf"});
    const std::vector<std::string> names = testkit::folder_names(dir_.path());
    testkit::RunOptions o = opts_;
    o.file_size_limit = 5000;
    const auto r = run(args, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir_.path()), names);
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
}

}  // namespace

namespace {

// The ready-made matrix is whole but the spectrum cannot take its RESPFILE (a
// long output name needs another header block, past the file-size limit):
// neither file changes, since the spectrum's copy is made whole first.
TEST_F(ReadyMade, SpectrumThatCannotTakeItsRespfileLeavesNoNewRmf) {
  std::string folder = dir_.path();
  for (int i = 0; i < 4; ++i) {
    folder += "/" + std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directory(folder);
  }
  const std::string out = folder + "/out.rmf";
  testkit::spectrum::SpectrumFile s;
  // A map larger than a ready-made matrix; its corners lie in two bands.
  s.nx = s.ny = 100;
  s.weights.assign(100 * 100, 0.0);
  s.weights[0] = 3.0;
  s.weights[99 * 100 + 99] = 1.0;
  const Det a = det_of(7, 512, 64), b = det_of(7, 512, 192);
  s.wcs.crval1 = a.x;
  s.wcs.crval2 = a.y;
  s.wcs.cdelt1 = (b.x - a.x) / 99.0;
  s.wcs.cdelt2 = (b.y - a.y) / 99.0;
  testkit::spectrum::write_spectrum_with_full_header(pha_, s, 8);
  for (const Args& extra : {Args{}, Args{"one_fef_in_reg=yes"}}) {
    Args args = {"phafile=" + pha_, "o=" + out, "PSUcorrRMF=yes", "PSUpath=" + psu_};
    args.insert(args.end(), extra.begin(), extra.end());
    const testkit::FileSnapshot before({pha_, out});
    testkit::RunOptions o = opts_;
    o.file_size_limit = static_cast<long long>(std::filesystem::file_size(pha_)) + 10;
    ASSERT_LT(std::filesystem::file_size(psu_ + "/ccd7_y1-128.rmf"), std::filesystem::file_size(pha_));
    const auto r = run(args, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
  const auto ok = run({"phafile=" + pha_, "o=" + out, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(testkit::read_string_key(pha_, "SPECTRUM", "RESPFILE"), out);
}

// Weight on CCD 8, which has no ready-made matrix, is left out of the sum
// with a warning that gives its fraction; the listed weights sum to 1.
TEST_F(ReadyMade, WeightWithoutAReadyMadeMatrixIsLeftOutWithAWarning) {
  map_on_ccds(7, 512, 64, 1.0, 8, 512, 512, 1.0);
  const auto r = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.err.find("Warning from calc_rmf:  0.5 of the weight lies on no CCD with a ready-made matrix"),
            std::string::npos)
      << r.err;
  const Rmf m = read_rmf(out_);
  for (int e = 1; e <= 3; ++e) {
    EXPECT_NEAR(m.at(10, e), 1.0, 1e-6);
    EXPECT_NEAR(m.row_sum(e), 1.0, 1e-6);
  }
  // All of it there: nothing to sum.
  map_on_ccds(8, 512, 64, 1.0, 9, 512, 512, 1.0);
  std::filesystem::remove(out_);
  const auto none = run({"phafile=" + pha_, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_}, opts_);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("\nERROR: "), std::string::npos) << none.err;
  EXPECT_FALSE(testkit::file_exists(out_));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace

namespace {

// In this mode the matrix takes its name inside the assembly (the copy, or
// addrmf's sum): a spectrum without its SPECTRUM extension, even one that is
// not updated, is refused before that, and the earlier file stays.
TEST_F(ReadyMade, SpectrumWithoutSpectrumExtensionLeavesTheEarlierFile) {
  const std::string wmap = dir_.file("map.fits");
  map_spectrum(512, 64, 3.0, 512, 192, 1.0, wmap);
  testkit::spectrum::write_weight_map(pha_, 1, 1, {1.0}, testkit::spectrum::MapWcs{});
  dir_.write("out.rmf", "the earlier RMF");
  for (const Args& extra : {Args{}, Args{"one_fef_in_reg=yes"}}) {
    for (const char* update : {"yes", "no"}) {
      Args args = {"phafile=" + pha_, "wmap=" + wmap, "o=" + out_, "PSUcorrRMF=yes", "PSUpath=" + psu_,
                   std::string("updateheader=") + update};
      args.insert(args.end(), extra.begin(), extra.end());
      const testkit::FileSnapshot before({out_, pha_, wmap, psu_ + "/ccd7_y1-128.rmf", psu_ + "/ccd7_y129-256.rmf"});
      const std::vector<std::string> names = testkit::folder_names(dir_.path());
      const auto r = run(args, opts_);
      EXPECT_EQ(r.status, 1) << update << r.err;
      EXPECT_NE(r.err.find("SPECTRUM, " + pha_), std::string::npos) << r.err;
      EXPECT_TRUE(before.Unchanged()) << update << (extra.empty() ? "" : " one region");
      EXPECT_EQ(testkit::folder_names(dir_.path()), names);
      EXPECT_TRUE(std::filesystem::is_empty(tmp_));
    }
  }
}

// A directory named as the output is refused in either form of the mode,
// and stays as it was.
TEST_F(ReadyMade, DirectoryAsTheOutputIsRefused) {
  map_spectrum(512, 64, 3.0, 512, 192, 1.0);
  const std::string folder = dir_.path() + "/out.rmf.d";
  std::filesystem::create_directory(folder);
  dir_.write("out.rmf.d/kept", "kept");
  for (const Args& extra : {Args{}, Args{"one_fef_in_reg=yes"}}) {
    Args args = {"phafile=" + pha_, "o=" + folder, "PSUcorrRMF=yes", "PSUpath=" + psu_};
    args.insert(args.end(), extra.begin(), extra.end());
    const testkit::FileSnapshot before({pha_, folder + "/kept"});
    const auto r = run(args, opts_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(folder), std::vector<std::string>{"kept"});
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
}

}  // namespace
