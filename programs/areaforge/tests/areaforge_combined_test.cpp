// One areaforge run in which every factor varies: a weight map turned by
// CROTA2 and shifted by STF offsets, a QE that depends on the chip row (the
// July-2000 CTI drop of a front-illuminated chip), a vignetting that varies
// with energy, angle and azimuth, and interstellar absorption. The ARF is
// worked out here, pixel by pixel, by a computation of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/sigism.h"
#include "programs/areaforge/tests/areaforge_test_support.h"
#include "testing/fits_read.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace {

using namespace aftest;

// The vignetting grid: energies 1 and 9 keV, angles 0..20', azimuths
// 0..270 (the reader adds 360 from 0).
const std::vector<double> kVE = {1.0, 9.0}, kVTheta = {0, 5, 10, 20}, kVPhi = {0, 90, 180, 270};
double vign_node(double e, double theta, double phi) {
  return 1.0 - theta * (0.015 + 0.002 * e) - 0.00003 * phi * theta;
}

// Linear weights of x between a and b (extrapolating outside).
double w_low(double x, double a, double b) { return (b - x) / (b - a); }

// The vignetting as the mirror model defines it: linear in energy and
// azimuth, and across angles linear in 1 / (1 + (theta / theta_half)^2) with
// theta_half taken at the lower energy of the bracket.
double vignetting(double e, double theta, double phi) {
  std::vector<double> phis = kVPhi;
  phis.push_back(360.0);
  auto node = [&](int ie, int it, int ip) {
    return vign_node(kVE[ie], kVTheta[it], phis[ip] == 360.0 ? 0.0 : phis[ip]);
  };
  auto bracket = [](const std::vector<double>& g, double x) {
    int i = 0;
    while (i + 2 < static_cast<int>(g.size()) && x > g[i + 1]) ++i;
    return i;
  };
  const int ie = 0;  // 1..9 keV: one bracket
  const int it = bracket(kVTheta, theta), ip = bracket(phis, phi);
  const double we = w_low(e, kVE[0], kVE[1]);
  const double half = std::max(3.5, 16.0 * (1.0 - std::pow(kVE[ie] / 8.5, 4) / 2.0));
  auto x = [&](double t) { return 1.0 / (1.0 + (t / half) * (t / half)); };
  const double wt = w_low(x(theta), x(kVTheta[it]), x(kVTheta[it + 1]));
  const double wp = w_low(phi, phis[ip], phis[ip + 1]);
  double sum = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c)
        sum += (a ? 1 - we : we) * (b ? 1 - wp : wp) * (c ? 1 - wt : wt) *
               node(ie + a, it + c, ip + b);
  return sum;
}

// The tabulated QE of S2 and its July-2000 CTI drop at chip row y.
double qe_s2(double e) { return 0.4 + 0.03 * e; }
double cti(double e, double y) {
  if (e <= 2.7) return 1.0;
  return 1.0 - std::log(e / 2.7) * (0.155 * (1.0 + std::erf((y - 335.0) / 200.0))) / std::log(6.0 / 2.7);
}

TEST_F(AreaforgeRun, TurnedShiftedMapWithEveryFactor) {
  // The QE: S2 linear in energy.
  testkit::QeCurve s2;
  s2.ccd_id = 6;
  for (int i = 0; i <= 24; ++i) {
    s2.energy.push_back(0.5 * i);
    s2.qe.push_back(qe_s2(0.5 * i));
  }
  const std::string qe = dir_.file("qe.fits");
  testkit::write_axaf_qe(qe, {s2});
  // The vignetting.
  testkit::VignetBlock b;
  for (double e : kVE) {
    b.energ_lo.push_back(e - 0.5);
    b.energ_hi.push_back(e + 0.5);
  }
  b.theta = kVTheta;
  b.phi = kVPhi;
  for (double p : kVPhi)
    for (double t : kVTheta)
      for (double e : kVE) b.vignet.push_back(vign_node(e, t, p));
  const std::string vign = dir_.file("vign.fits");
  testkit::write_axaf_vignet(vign, {b});

  // A 3 x 2 map of 60-pixel steps on S2, turned by 30 degrees.
  const Det centre = det_of(6, 500, 420);
  testkit::spectrum::SpectrumFile s;
  s.nx = 3;
  s.ny = 2;
  s.weights = {1.0, 2.0, 0.5, 3.0, 0.0, 1.5};
  s.wcs.crval1 = centre.x;
  s.wcs.crval2 = centre.y;
  s.wcs.crpix1 = 2.0;
  s.wcs.crpix2 = 1.5;
  s.wcs.cdelt1 = 60.0;
  s.wcs.cdelt2 = 60.0;
  s.wcs.with_crota2 = true;
  s.wcs.crota2 = 30.0;
  testkit::spectrum::write_spectrum_with_map(pha_, s);
  const double dy = 12.5, dz = -7.25, nh = 3e21;

  const auto r = run({"phafile=" + pha_, "o=" + out_, "engrid=1:7:1.5", "ccd_qe=" + qe,
                      "correct_qe_cti=new", "hrma_onaxis_area=" + area_, "hrma_vignetting=" + vign,
                      "aimpoint=as1", "fpsys=fp-1.1", "stf_shift_y=12.5", "stf_shift_z=-7.25",
                      "unabsorb=3e21"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto arf = testkit::read_float_column(out_, "SPECRESP", "SPECRESP");
  ASSERT_EQ(arf.size(), 5u);

  // Each pixel's DET position, turned about the reference pixel and shifted,
  // its chip row and its off-axis angles.
  struct Pixel {
    double w, chipy, theta, phi;
  };
  std::vector<Pixel> pixels;
  const double a = 30.0 * M_PI / 180.0;
  double total = 0;
  for (int j = 1; j <= s.ny; ++j)
    for (int i = 1; i <= s.nx; ++i) {
      const double w = s.weights[static_cast<std::size_t>((j - 1) * s.nx + (i - 1))];
      if (w == 0) continue;
      total += w;
      const double u = (i - s.wcs.crpix1) * s.wcs.cdelt1, v = (j - s.wcs.crpix2) * s.wcs.cdelt2;
      const double det[2] = {u * std::cos(a) - v * std::sin(a) + s.wcs.crval1 + dy,
                             u * std::sin(a) + v * std::cos(a) + s.wcs.crval2 + dz};
      short ccd = -1;
      double chip[2] = {0, 0};
      ASSERT_EQ(pixlib::pix_fpc_to_chip(det, &ccd, chip), 0);
      ASSERT_EQ(ccd, 6) << "pixel " << i << "," << j << " lies on S2";
      const double ddx = det[0] - 4096.5, ddy = det[1] - 4096.5;
      double phi = std::atan2(ddy, ddx) * 180.0 / M_PI;
      if (phi < 0) phi += 360.0;
      pixels.push_back({w, chip[1], std::hypot(ddx, ddy) * 0.4912 / 60.0, phi});
    }
  for (int k = 0; k < 5; ++k) {
    const double e = 1.0 + 1.5 * k + 0.75;
    const double absorb = std::exp(-static_cast<double>(calib::sigism_(static_cast<float>(1000.0 * e))) * nh);
    double sum = 0;
    for (const Pixel& p : pixels)
      sum += p.w * 400.0 * absorb * qe_s2(e) * cti(e, p.chipy) * vignetting(e, p.theta, p.phi);
    const double want = sum / total;
    EXPECT_NEAR(arf[static_cast<std::size_t>(k)], want, 2e-4 * want) << e << " keV";
  }
  // The factors did vary: the absorption, the drop and the vignetting.
  EXPECT_LT(arf[4] / arf[1], 0.95 * qe_s2(7.75) / qe_s2(3.25));
  EXPECT_TRUE(testkit::FitsVerifies(out_));
}

}  // namespace
