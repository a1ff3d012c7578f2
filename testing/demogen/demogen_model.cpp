#include "testing/demogen/demogen_model.h"

#include <algorithm>
#include <cmath>

namespace demogen {

// ---- random numbers ----

namespace {
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Rng::Rng(std::uint64_t seed) {
  for (auto& w : s_) w = splitmix64(seed);
}

std::uint64_t Rng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::normal() {
  if (have_spare_) {
    have_spare_ = false;
    return spare_;
  }
  double u1 = uniform();
  while (u1 <= 0) u1 = uniform();
  const double u2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(u1));
  spare_ = r * std::sin(2 * kPi * u2);
  have_spare_ = true;
  return r * std::cos(2 * kPi * u2);
}

// ---- calibration curves ----
//
// Absorption lengths follow the usual E^2.7 law between edges, with jumps at
// the K edges of Si (1.839 keV), Al (1.5596 keV), O (0.532 keV), N (0.41 keV)
// and C (0.284 keV). Good to ~20 %, which is all a demonstration needs.

namespace {
constexpr double kSiEdge = 1.839, kAlEdge = 1.5596, kOEdge = 0.532, kNEdge = 0.41, kCEdge = 0.284;

// Attenuation length of silicon, micrometres.
double si_length(double e) {
  return e < kSiEdge ? 12.0 * std::pow(e / kSiEdge, 2.7) : 1.2 * std::pow(e / kSiEdge, 2.7);
}
double al_length(double e) {
  return e < kAlEdge ? 9.0 * std::pow(e / kAlEdge, 2.7) : 0.85 * std::pow(e / kAlEdge, 2.7);
}
// Absorption coefficient of polyimide, per micrometre.
double polyimide_mu(double e) {
  double k = 0.04;
  if (e >= kOEdge) k = 0.7;
  else if (e >= kNEdge) k = 0.55;
  else if (e >= kCEdge) k = 0.5;
  return k * std::pow(e / 0.5, -2.7);
}
// Optical depth of the oxide in the FI gate structure.
double oxide_tau(double e) { return (e >= kOEdge ? 0.10 : 0.02) * std::pow(e / kOEdge, -2.7); }

struct CcdModel {
  double depletion_um;  // sensitive depth
  double dead_um;       // Si-equivalent dead layer in front
  double oxide;         // scale of the gate oxide's O-edge absorption
  double al_um;         // filter aluminium
  double poly_um;       // filter polyimide
  double gain;          // grade/branching losses
};

CcdModel model_of(int ccd) {
  // I-array filter: 0.12 um Al; S-array: 0.10 um Al. Chip-to-chip spread of a
  // few per cent in depth and losses, as flight chips show.
  static constexpr double kDepthSpread[kNumCcds] = {0, 3, -2, 1, -4, 0, 2, 0, -1, 4};
  static constexpr double kGain[kNumCcds] = {0.985, 0.99, 0.98, 0.995, 0.975,
                                             0.97,  0.985, 0.98, 0.99, 0.975};
  const bool bi = is_back_illuminated(ccd);
  const bool iarray = ccd < 4;
  CcdModel m;
  m.depletion_um = (bi ? 45.0 : 76.0) + kDepthSpread[ccd];
  m.dead_um = bi ? 0.04 : 0.35;
  m.oxide = bi ? 0.05 : 1.0;
  m.al_um = iarray ? 0.12 : 0.10;
  m.poly_um = 0.20;
  m.gain = kGain[ccd];
  return m;
}

double edge_drop(double e, double edge, double depth, double recover) {
  return e < edge ? 1.0 : 1.0 - depth * std::exp(-(e - edge) / recover);
}
}  // namespace

double ccd_qe(int ccd, double e) {
  if (e <= 0) return 0;
  const CcdModel m = model_of(ccd);
  const double filter = std::exp(-m.al_um / al_length(e) - m.poly_um * polyimide_mu(e));
  const double dead = std::exp(-m.dead_um / si_length(e) - m.oxide * oxide_tau(e));
  const double absorbed = 1.0 - std::exp(-m.depletion_um / si_length(e));
  return m.gain * filter * dead * absorbed;
}

double hrma_area(double e) {
  if (e <= 0) return 0;
  // Flat-ish at low energies, a maximum near 1.5 keV, the iridium M edges
  // near 2 keV and the grazing-angle cut-off above ~5 keV.
  double a;
  if (e < 1.5) {
    const double d = (e - 1.5) / 0.9;
    a = 0.80 + 0.20 * std::exp(-d * d);
  } else {
    a = std::exp(-std::pow((e - 1.5) / 5.0, 2.4));
  }
  a *= edge_drop(e, 2.04, 0.10, 0.6) * edge_drop(e, 2.11, 0.05, 0.5) *
       edge_drop(e, 2.55, 0.06, 0.8);
  return 700.0 * a;
}

double shell_fraction(int shell, double e) {
  // The outer shells collect most at low energies and cut off first.
  static constexpr double kLow[4] = {0.36, 0.28, 0.21, 0.15};
  static constexpr double kCut[4] = {6.5, 7.5, 8.5, 10.0};
  double w[4], sum = 0;
  for (int s = 0; s < 4; ++s) {
    w[s] = kLow[s] / (1.0 + std::pow(e / kCut[s], 6.0));
    sum += w[s];
  }
  return w[shell - 1] / sum;
}

double vignetting(double e, double theta, double phi, int shell) {
  const double c = 0.12 + 0.045 * e;
  const double t = theta / 10.0;
  double v = 1.0 / (1.0 + c * t * t) * (1.0 + 0.015 * t * std::cos(phi * kPi / 180.0));
  if (shell > 0) v = std::pow(v, 0.85 + 0.15 * shell);
  return v;
}

// ---- geometry ----

namespace {
// Chip corners LL, LR, UR, UL in LSI (Y, Z), mm.
struct Corners {
  double y[4], z[4];
};
constexpr Corners kCorners[kNumCcds] = {
    {{-26.483000, -26.545000, -2.013000, -1.951000}, {23.076000, -1.456000, -1.456000, 23.076000}},
    {{23.078000, 23.016000, -1.515000, -1.453000}, {-1.446000, 23.086000, 23.086000, -1.446000}},
    {{-26.550000, -26.488000, -1.956000, -2.018000}, {-1.992000, -26.525000, -26.525000, -1.992000}},
    {{23.011000, 23.073000, -1.458000, -1.520000}, {-26.530000, -1.997000, -1.997000, -26.530000}},
    {{-81.113570, -56.554569, -56.566750, -81.125751}, {-59.207992, -59.195811, -34.632810, -34.644991}},
    {{-56.089635, -31.529639, -31.550143, -56.110138}, {-59.195896, -59.176393, -34.613398, -34.633901}},
    {{-31.076006, -6.514011, -6.534453, -31.096448}, {-59.183099, -59.163656, -34.600662, -34.621104}},
    {{-6.025991, 18.535009, 18.521991, -6.039009}, {-59.166009, -59.152991, -34.590991, -34.604009}},
    {{18.962836, 43.523837, 43.511930, 18.950929}, {-59.152812, -59.140905, -34.578905, -34.590812}},
    {{43.958381, 68.518383, 68.508405, 43.948404}, {-59.138456, -59.128478, -34.566477, -34.575454}},
};
constexpr double kOriginY = 0.75, kOriginZ = 236.552;
const double kPixRad = kDetPixelArcsec / 206264.80624709636;

void bilinear(const Corners& c, double u, double v, double& y, double& z) {
  const double w0 = (1 - u) * (1 - v), w1 = u * (1 - v), w2 = u * v, w3 = (1 - u) * v;
  y = w0 * c.y[0] + w1 * c.y[1] + w2 * c.y[2] + w3 * c.y[3];
  z = w0 * c.z[0] + w1 * c.z[1] + w2 * c.z[2] + w3 * c.z[3];
}
}  // namespace

void chip_to_det(const Sim& sim, int ccd, double chipx, double chipy, double& detx, double& dety) {
  double y, z;
  bilinear(kCorners[ccd], (chipx - 0.5) / 1024.0, (chipy - 0.5) / 1024.0, y, z);
  const double ys = y + kOriginY + sim.y, zs = z + kOriginZ + sim.z;
  detx = kDetCentre + std::atan(ys / kFocalLengthMm) / kPixRad;
  dety = kDetCentre - std::atan(zs / kFocalLengthMm) / kPixRad;
}

bool det_to_chip(const Sim& sim, const int* ccds, int nccd, double detx, double dety, int& ccd,
                 double& chipx, double& chipy) {
  const double ys = kFocalLengthMm * std::tan((detx - kDetCentre) * kPixRad);
  const double zs = -kFocalLengthMm * std::tan((dety - kDetCentre) * kPixRad);
  const double py = ys - kOriginY - sim.y, pz = zs - kOriginZ - sim.z;
  for (int k = 0; k < nccd; ++k) {
    const Corners& c = kCorners[ccds[k]];
    const double ylo = std::min({c.y[0], c.y[1], c.y[2], c.y[3]}) - 0.1;
    const double yhi = std::max({c.y[0], c.y[1], c.y[2], c.y[3]}) + 0.1;
    const double zlo = std::min({c.z[0], c.z[1], c.z[2], c.z[3]}) - 0.1;
    const double zhi = std::max({c.z[0], c.z[1], c.z[2], c.z[3]}) + 0.1;
    if (py < ylo || py > yhi || pz < zlo || pz > zhi) continue;
    // Newton's method on the bilinear map; the chips are nearly parallelograms.
    double u = 0.5, v = 0.5;
    for (int it = 0; it < 8; ++it) {
      double y, z;
      bilinear(c, u, v, y, z);
      const double dyu = (1 - v) * (c.y[1] - c.y[0]) + v * (c.y[2] - c.y[3]);
      const double dzu = (1 - v) * (c.z[1] - c.z[0]) + v * (c.z[2] - c.z[3]);
      const double dyv = (1 - u) * (c.y[3] - c.y[0]) + u * (c.y[2] - c.y[1]);
      const double dzv = (1 - u) * (c.z[3] - c.z[0]) + u * (c.z[2] - c.z[1]);
      const double det = dyu * dzv - dyv * dzu;
      const double ry = py - y, rz = pz - z;
      const double du = (ry * dzv - rz * dyv) / det, dv = (dyu * rz - dzu * ry) / det;
      u += du;
      v += dv;
      if (std::fabs(du) < 1e-12 && std::fabs(dv) < 1e-12) break;
    }
    if (u >= 0 && u < 1 && v >= 0 && v < 1) {
      ccd = ccds[k];
      chipx = 0.5 + 1024.0 * u;
      chipy = 0.5 + 1024.0 * v;
      return true;
    }
  }
  return false;
}

double resolution_sigma_ev(int ccd, double chipy, double ev) {
  // Fano-limited resolution plus read noise.
  double sigma = 3.65 * std::sqrt(0.115 * ev / 3.65 + 9.0);
  if (is_back_illuminated(ccd)) sigma *= 1.3;
  const int quarter = std::clamp(static_cast<int>((chipy - 0.5) / 256.0), 0, 3);
  return sigma * (1.0 + 0.05 * quarter);
}

void dither(const Pointing& p, double t, double& dx, double& dy) {
  const double s = t - p.tstart;
  dx = p.dither_amp_x * std::sin(2 * kPi * s / p.dither_period_x);
  dy = p.dither_amp_y * std::sin(2 * kPi * s / p.dither_period_y + 0.7);
}

// The detector turned by minus the roll angle about the centre, then shifted
// by the dither: the relation the background maker uses for its re-projection.
void det_to_sky(const Pointing& p, double t, double detx, double dety, double& x, double& y) {
  const double a = p.roll_deg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  const double u = detx - kDetCentre, v = dety - kDetCentre;
  double ox, oy;
  dither(p, t, ox, oy);
  x = kDetCentre + u * c + v * s + ox;
  y = kDetCentre - u * s + v * c + oy;
}

void sky_to_det_offset(const Pointing& p, double ox, double oy, double x, double y, double& detx,
                       double& dety) {
  const double a = p.roll_deg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  const double u = x - kDetCentre - ox, v = y - kDetCentre - oy;
  detx = kDetCentre + u * c - v * s;
  dety = kDetCentre + u * s + v * c;
}

void sky_to_det(const Pointing& p, double t, double x, double y, double& detx, double& dety) {
  double ox, oy;
  dither(p, t, ox, oy);
  sky_to_det_offset(p, ox, oy, x, y, detx, dety);
}

void det_to_polar(double detx, double dety, double& theta, double& phi) {
  const double dx = detx - kDetCentre, dy = dety - kDetCentre;
  theta = std::sqrt(dx * dx + dy * dy) * kDetPixelArcsec / 60.0;
  phi = theta < 0.001 ? 90.0 : std::atan2(dy, dx) * 180.0 / kPi;
  if (phi < 0) phi += 360.0;
}

}  // namespace demogen
