#pragma once
// The physics and geometry behind the synthetic data: CCD quantum efficiency,
// mirror on-axis area and vignetting curves, a chip <-> focal-plane model of
// the ACIS array, the sky <-> focal-plane relation with dither, and a
// portable random-number generator (the results must not depend on the C++
// library's distributions, so the data are the same on every machine).
#include <array>
#include <cstdint>

namespace demogen {

// ---- random numbers (xoshiro256**, seeded through splitmix64) ----
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next();
  double uniform();                       // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal();                        // mean 0, sigma 1 (Box-Muller)

 private:
  std::array<std::uint64_t, 4> s_{};
  bool have_spare_ = false;
  double spare_ = 0;
};

// ---- calibration curves ----
inline constexpr int kNumCcds = 10;
inline bool is_back_illuminated(int ccd) { return ccd == 5 || ccd == 7; }

// CCD quantum efficiency times optical-blocking-filter transmission (keV).
double ccd_qe(int ccd, double e_kev);
// Mirror on-axis effective area of all shells (cm^2).
double hrma_area(double e_kev);
// Fraction of the on-axis area carried by one of the four shells (1..4).
double shell_fraction(int shell, double e_kev);
// Vignetting relative to on-axis (theta arcmin, phi degrees); shell 0 = all.
double vignetting(double e_kev, double theta_arcmin, double phi_deg, int shell = 0);

// The detector's energy resolution for a line of ev eV on a CCD, at chip row
// chipy: the sigma (eV) of its main peak. It worsens towards the far rows
// (charge-transfer loss), by 5% a quarter of the chip, and the back-illuminated
// chips are broader. A small part of the events falls into a low-energy
// shoulder: a Gaussian at kShoulderEnergy x the line's energy, kShoulderWidth
// times as wide and kShoulderHeight times as high as the main peak.
double resolution_sigma_ev(int ccd, double chipy, double ev);
inline constexpr double kShoulderEnergy = 0.6;
inline constexpr double kShoulderWidth = 3.0;
inline constexpr double kShoulderHeight = 0.01;

// ---- geometry ----
inline constexpr double kFocalLengthMm = 10070.0;
inline constexpr double kDetPixelArcsec = 0.492;
inline constexpr double kDetCentre = 4096.5;

struct Sim {
  double x, y, z;  // SIM position (mm), the order of SIM_X, SIM_Y, SIM_Z
};
// The usual ACIS-S aim point (S3).
inline constexpr Sim kAimS3{-0.68426747, 0.0, -190.1325231};

// Chip position -> focal-plane DET position for the pointing.
void chip_to_det(const Sim& sim, int ccd, double chipx, double chipy, double& detx, double& dety);
// DET -> chip on one of the listed chips; false when the point is on none.
bool det_to_chip(const Sim& sim, const int* ccds, int nccd, double detx, double dety, int& ccd,
                 double& chipx, double& chipy);

// Sky pixel <-> DET: the detector turned by the roll angle about the centre,
// shifted by the dither offset (sky pixels) of the moment.
struct Pointing {
  double ra_nom, dec_nom, roll_deg;
  double dither_amp_x, dither_amp_y;      // sky pixels
  double dither_period_x, dither_period_y; // seconds
  double tstart;
};
void dither(const Pointing& p, double t, double& dx, double& dy);
void det_to_sky(const Pointing& p, double t, double detx, double dety, double& x, double& y);
void sky_to_det(const Pointing& p, double t, double x, double y, double& detx, double& dety);
// The same with a given dither offset instead of the one of a moment.
void sky_to_det_offset(const Pointing& p, double ox, double oy, double x, double y, double& detx,
                       double& dety);

// Off-axis angle (arcmin) and azimuth (degrees) of a DET position about the
// optical axis at the DET centre.
void det_to_polar(double detx, double dety, double& theta, double& phi);

}  // namespace demogen
