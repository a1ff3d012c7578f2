#pragma once
// The mirror's vignetting (area relative to on-axis) over energy, off-axis
// angle and azimuth, from an AXAF_VIGNET file (SHELL '1111') or an RDB text
// table named by the parameter hrma_vignetting.
#include <cstddef>
#include <string>
#include <vector>

namespace calib {

inline constexpr int kMaxVignEnergies = 500;
inline constexpr int kMaxVignThetas = 40;
inline constexpr int kMaxVignPhis = 24;  // with the azimuth 360 added
inline constexpr int kMaxVignValues = 96000;

// Vignetting at e (keV), theta (arcmin), phi (degrees); the first call loads
// the grid. Interpolates trilinearly: linear in energy and azimuth, and in the
// transformed angle 1 / (1 + (theta / theta_half(E))^2) across theta.
float hrma_vignetting_(float e, float theta, float phi);

// The grid: values V(it, ip, ie) at v[(it-1) + ntheta * ((ip-1) + nphi * (ie-1))].
struct VignettingGrid {
  int ne = 0, ntheta = 0, nphi = 0;
  std::vector<float> v;
  std::vector<float> e0, theta0, phi0;
  float at(int it, int ip, int ie) const {
    return v[static_cast<std::size_t>((it - 1) + ntheta * ((ip - 1) + nphi * (ie - 1)))];
  }
};

// Loads the grid (FITS or RDB) named by hrma_vignetting.
void read_hrma_vignetting_(VignettingGrid& grid);

// 1 when read as FITS, 0 when the file does not open as FITS.
int read_hrma_vignetting_fits_(const std::string& file, VignettingGrid& grid);

// How the bracket of a value is found on one grid axis: a strictly ascending
// axis by a branch-free bisection, an evenly spaced one from its step first.
struct VignAxisSearch {
  bool ascending = false;
  bool even = false;
  double origin = 0.0, inv_step = 0.0;
};

struct HrmaVignettingState {
  bool loaded = false;
  VignettingGrid grid;
  std::vector<float> thetahalf0;  // per energy
  std::vector<float> x0;          // x(ie, it) at x0[(ie-1) * ntheta + (it-1)]
  VignAxisSearch e_axis, theta_axis, phi_axis;
  // The last value on each axis, with its bracket and weights.
  bool have_e = false, have_theta = false, have_phi = false;
  float eold = -1.0f, thetaold = -1.0f, phiold = -1.0f;
  int ie1 = 1, ie2 = 2, it1 = 1, it2 = 2, ip1 = 1, ip2 = 2;
  float we1 = 1.0f, we2 = 0.0f, wp1 = 1.0f, wp2 = 0.0f;
};

HrmaVignettingState& hrma_vignetting_state();

// hrma_vignetting_ at a fixed list of energies for one position after
// another: evaluate(theta, phi, out) gives out[k] equal, bit for bit, to what
// hrma_vignetting_(e[k], theta, phi) returns when called for e[0], e[1], ...
// in turn, and leaves the routine's state as those calls would. The energy
// brackets and weights, and the grid values each energy reads, are found
// once and serve every position; at a position the angle brackets are found
// once. The grid values are copied energy by energy for each angle cell, 2 x
// (number of energies) values a cell; when all the cells would hold more than
// max_cached values, evaluate makes the calls one by one instead.
inline constexpr std::size_t kMaxVignBandCache = std::size_t{1} << 24;  // 64 MB of values

class VignettingBand {
 public:
  explicit VignettingBand(std::vector<float> energies,
                          std::size_t max_cached = kMaxVignBandCache);
  void evaluate(float theta, float phi, float* out);

 private:
  void prepare(const HrmaVignettingState& s);
  const float* cell(const HrmaVignettingState& s, int it, int ip);

  std::vector<float> e_;
  std::size_t max_cached_;
  // The brackets and weights of e[1..] as the calls after the one for e[0]
  // find them, valid while that call leaves the bracket key_ie1_; the
  // angle-half-width of each lower end.
  std::vector<int> ie1_, ie2_;
  std::vector<float> we1_, we2_, th_;
  std::vector<float> xt_;     // transformed grid angle it at energy k: xt_[(it-1) * n + k]
  std::vector<float> cells_;  // grid values per angle cell (see cell())
  std::vector<bool> cell_ready_;
  int key_ie1_ = -1;
};

void reset_hrma_vignetting_for_tests();

}  // namespace calib
