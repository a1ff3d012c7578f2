#pragma once
// The synthetic observation that several of demogen's files share: its
// pointing, times, good-time intervals, active chips and sources, the events
// with the model that draws them (demogen_events.cpp), and the keyword sets
// of the observation's files (demogen_observation.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "testing/demogen/demogen_fits.h"
#include "testing/demogen/demogen_model.h"

namespace demogen {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int kActiveCcds[] = {2, 3, 5, 6, 7, 8};  // I2 I3 S1 S2 S3 S4
inline constexpr int kNumActive = 6;
inline constexpr double kTstart = 300000000.0;            // mission seconds
inline constexpr double kDuration = 30000.0;
inline constexpr double kMjdRef = 50814.0;
inline constexpr double kFrameTime = 3.24104;
inline constexpr double kFlareStart = 19500.0, kFlarePeak = 21000.0, kFlareEnd = 24500.0;
inline constexpr double kFlareDecay = 900.0;
// Two good-time intervals with a telemetry gap between them (relative to TSTART).
inline constexpr double kGti[2][2] = {{0.0, 14000.0}, {14600.0, kDuration}};
inline constexpr double kDeadTimeFactor = 0.98704;

inline constexpr Pointing kPointing{187.2779154, 2.0523883, 35.0, 16.0, 16.0, 1000.0, 707.0, kTstart};

// Source positions on the sky (sky pixels): the point source close to the
// S3 aim point, the cluster about 2.4 arcmin away.
inline constexpr double kPointX = 4116.0, kPointY = 4081.0;
inline constexpr double kClusterX = 3860.0, kClusterY = 4230.0;
inline constexpr double kClusterCore = 40.0, kClusterBeta = 0.6, kClusterMax = 320.0;

// One detected event as the generator draws it.
struct Event {
  double time;
  int ccd;
  double chipx, chipy, detx, dety, x, y;
  double energy_ev;
  int grade;
  long order;  // generation order, a deterministic tie-break for the sort
};

// ---- the event model ----

// Detection efficiency used to shape the detected spectra.
double efficiency(int ccd, double e, double theta, double phi);
inline constexpr double kEffMax = 700.0;

// Draws a true photon energy from spectrum s over [lo, hi], weighted by the
// detection efficiency when folded (rejection sampling against smax).
template <typename Spectrum>
double draw_energy(Rng& r, Spectrum s, double smax, double lo, double hi, bool folded, int ccd,
                   double theta, double phi) {
  for (;;) {
    // Log-uniform proposal: spectra fall steeply.
    const double e = lo * std::pow(hi / lo, r.uniform());
    double w = s(e) * e / smax;  // e: the Jacobian of the log-uniform proposal
    if (folded) w *= efficiency(ccd, e, theta, phi) / kEffMax;
    if (r.uniform() < w) return e;
  }
}

template <typename Spectrum>
double spectrum_bound(Spectrum s, double lo, double hi) {
  double m = 0;
  for (int i = 0; i <= 4000; ++i) {
    const double e = lo * std::pow(hi / lo, i / 4000.0);
    m = std::max(m, s(e) * e);
  }
  return 1.05 * m;
}

// The measured energy (eV) of a photon of e_kev keV: the detector's
// resolution with its low-energy shoulder.
double measured_energy(Rng& r, int ccd, double chipy, double e_kev);
// An event grade, in the shares of a typical observation.
int draw_grade(Rng& r);
// A position drawn uniformly on the active chips, each chip weighted.
void place_chip(Rng& r, double rel, const double* chip_weights, Event& ev);

// The rows of each component of the observation.
struct Components {
  long point, extended, sky, particle, flare;
};
Components split_rows(long n);

// The observation's events, in time order.
std::vector<Event> make_events(long nrows, std::uint64_t seed);

// The PI and PHA channels of an event's energy (eV).
int pi_of(double ev);
long pha_of(double ev, int ccd);

// ---- keyword sets of the observation's files ----

// The good time of the observation (s).
double good_time();
void time_keys(Fits& f);
void pointing_keys(Fits& f);
// The sky WCS of the X and Y columns of an event list.
void sky_column_wcs(Fits& f, int xcol, int ycol);

}  // namespace demogen
