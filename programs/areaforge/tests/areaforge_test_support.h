#pragma once
// Shared pieces of the areaforge program tests: DET positions of chip
// positions for the S3 aim point, flat QE curves, a two-energy vignetting
// grid, and a fixture with a flat mirror, a spectrum file and the output's
// name in a fresh folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pixlib/pixlib.h"
#include "testing/fixtures_areaforge.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace aftest {

namespace af = testkit::areaforge;
using Args = std::vector<std::string>;

struct Det {
  double x, y;
};

// DET position of a chip position for the S3 aim point.
inline Det det_of(int ccd, double chipx, double chipy) {
  EXPECT_EQ(pixlib::pix_init_pixlib("chandra", "geom"), 0);
  EXPECT_EQ(pixlib::pix_set_detector("ACIS"), 0);
  EXPECT_EQ(pixlib::pix_set_fpsys("fp-1.1"), 0);
  EXPECT_EQ(pixlib::pix_set_aimpoint("as1"), 0);
  const double chip[2] = {chipx, chipy};
  double fpc[2] = {0, 0};
  EXPECT_EQ(pixlib::pix_chip_to_fpc(static_cast<short>(ccd), chip, fpc), 0);
  return {fpc[0], fpc[1]};
}

inline testkit::QeCurve flat_curve(int ccd, double qe, int points = 2) {
  testkit::QeCurve c;
  c.ccd_id = ccd;
  for (int i = 0; i < points; ++i) {
    c.energy.push_back(0.05 + 19.95 * i / (points - 1));
    c.qe.push_back(qe);
  }
  return c;
}

// A vignetting grid of the energy bins 0.05..0.15 and 10..20 keV, the
// angles theta and the azimuths 0 and 180, every value 1.
inline testkit::VignetBlock two_energy_vignet(const std::vector<double>& theta) {
  testkit::VignetBlock b;
  b.energ_lo = {0.05, 10.0};
  b.energ_hi = {0.15, 20.0};
  b.theta = theta;
  b.phi = {0, 180};
  b.vignet.assign(2 * theta.size() * 2, 1.0);
  return b;
}

class AreaforgeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    area_ = af::write_flat_onaxis_area(dir_, "area.rdb", 400.0);
    vign_ = af::write_flat_vignetting(dir_, "vign.rdb");
    pha_ = dir_.file("spec.pi");
    out_ = dir_.file("out.arf");
  }

  Args pointing() const {
    return {"hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign_, "aimpoint=as1",
            "fpsys=fp-1.1"};
  }

  testkit::RunResult run(const Args& args, const testkit::RunOptions& o = {}) const {
    Args argv = {testkit::program_path("programs/areaforge/areaforge")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, o);
  }

  static Args with(Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  // A spectrum whose map is one pixel of that weight at the centre of S3.
  void one_pixel_spectrum(double weight = 1.0) {
    const Det d = det_of(7, 512, 512);
    testkit::spectrum::SpectrumFile s;
    s.nx = s.ny = 1;
    s.weights = {weight};
    s.wcs.crval1 = d.x;
    s.wcs.crval2 = d.y;
    testkit::spectrum::write_spectrum_with_map(pha_, s);
  }

  // A map whose first pixel (in the order the map is read) lies on S2 and
  // whose last lies on S3.
  void s2_then_s3_spectrum() {
    const Det a = det_of(6, 512, 512), b = det_of(7, 512, 512);
    testkit::spectrum::SpectrumFile s;
    s.nx = s.ny = 2;
    s.weights = {1.0, 0.0, 0.0, 3.0};
    s.wcs.crval1 = a.x;
    s.wcs.crval2 = a.y;
    s.wcs.cdelt1 = b.x - a.x;
    s.wcs.cdelt2 = b.y - a.y;
    testkit::spectrum::write_spectrum_with_map(pha_, s);
  }

  // An ARF of an earlier run under the output's name.
  void earlier_arf() { dir_.write("out.arf", "an earlier ARF\n"); }

  // The run failed, every file is as it was and nothing was left beside them.
  void expect_untouched(const testkit::RunResult& r, const testkit::FileSnapshot& before,
                        const std::vector<std::string>& names) const {
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir_.path()), names);
    EXPECT_EQ(r.out.find("UPDATING"), std::string::npos) << r.out;
  }

  // Runs on the spectrum and the output with the words, expecting a refusal
  // that leaves every file as it was.
  testkit::RunResult run_refused(Args args) const {
    args.push_back("phafile=" + pha_);
    args.push_back("o=" + out_);
    const testkit::FileSnapshot before({pha_, out_});
    const auto names = testkit::folder_names(dir_.path());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    expect_untouched(r, before, names);
    return r;
  }

  testkit::TempDir dir_;
  std::string area_, vign_, pha_, out_;
};

}  // namespace aftest
