// The event model of the synthetic observation: the sources, the background
// and the flare, their spectra, positions and times.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/sigism.h"
#include "testing/demogen/demogen_observation.h"

namespace demogen {
namespace {

// Good time of the observation (relative), for the uniform parts.
double draw_good_time(Rng& r) {
  const double total = (kGti[0][1] - kGti[0][0]) + (kGti[1][1] - kGti[1][0]);
  double u = r.uniform() * total;
  for (const auto& g : kGti) {
    const double len = g[1] - g[0];
    if (u < len) return g[0] + u;
    u -= len;
  }
  return kGti[1][1] - 1e-3;
}

// Time within the flare: linear rise, exponential decay.
double draw_flare_time(Rng& r) {
  const double rise = kFlarePeak - kFlareStart;
  const double decay_area = kFlareDecay * (1 - std::exp(-(kFlareEnd - kFlarePeak) / kFlareDecay));
  const double rise_area = 0.5 * rise;
  for (;;) {
    double t;
    if (r.uniform() * (rise_area + decay_area) < rise_area)
      t = kFlareStart + rise * std::sqrt(r.uniform());
    else
      t = kFlarePeak - kFlareDecay * std::log(1 - r.uniform() * (1 - std::exp(-(kFlareEnd - kFlarePeak) / kFlareDecay)));
    for (const auto& g : kGti)
      if (t >= g[0] && t < g[1]) return t;
  }
}

bool in_gti(double rel) {
  for (const auto& g : kGti)
    if (rel >= g[0] && rel < g[1]) return true;
  return false;
}

// Frame-quantised mission time (mid-frame), and its frame number.
bool quantise(double rel, double& t, long& expno) {
  expno = static_cast<long>(std::floor(rel / kFrameTime));
  const double q = (static_cast<double>(expno) + 0.5) * kFrameTime;
  if (!in_gti(q)) return false;
  t = kTstart + q;
  return true;
}

// Interstellar absorption through a column of nh22 x 1e22 H atoms per cm^2,
// with the calibration library's cross-section (the Morrison & McCammon fit
// that fitting packages use), so that their usual absorption model finds the
// stated column.
double absorption(double e, double nh22) {
  return std::exp(-nh22 * 1e22 * static_cast<double>(calib::sigism_(static_cast<float>(1000.0 * e))));
}

// Photon spectra (shapes only; the counts are fixed by the caller).
double absorbed_power_law(double e, double index, double nh22) {
  return std::pow(e, -index) * absorption(e, nh22);
}
double thermal(double e) {
  // 3 keV bremsstrahlung with Si, S and Fe lines, lightly absorbed.
  auto line = [e](double c, double w, double a) {
    const double d = (e - c) / w;
    return a * std::exp(-0.5 * d * d);
  };
  return (std::pow(e, -0.4) * std::exp(-e / 3.0) + line(1.86, 0.02, 0.5) + line(2.45, 0.02, 0.25) +
          line(6.70, 0.03, 0.08)) *
         absorption(e, 0.2);
}
double particle(double e) {
  // Flat with instrumental fluorescence lines (Au M, Ni K, Au L).
  auto line = [e](double c, double w, double a) {
    const double d = (e - c) / w;
    return a * std::exp(-0.5 * d * d);
  };
  return 0.4 + 1.5 * std::exp(-e / 0.4) + line(2.12, 0.05, 0.6) + line(7.47, 0.07, 1.2) +
         line(9.71, 0.08, 0.9);
}

bool place_sky(double rel, double x, double y, Event& ev) {
  double detx, dety;
  sky_to_det(kPointing, kTstart + rel, x, y, detx, dety);
  int ccd;
  double cx, cy;
  if (!det_to_chip(kAimS3, kActiveCcds, kNumActive, detx, dety, ccd, cx, cy)) return false;
  ev.ccd = ccd;
  ev.chipx = cx;
  ev.chipy = cy;
  ev.detx = detx;
  ev.dety = dety;
  ev.x = x;
  ev.y = y;
  return true;
}

}  // namespace

// Detection efficiency used to shape the detected spectra.
double efficiency(int ccd, double e, double theta, double phi) {
  return ccd_qe(ccd, e) * hrma_area(e) * vignetting(e, theta, phi);
}

double measured_energy(Rng& r, int ccd, double chipy, double e_kev) {
  const double ev = e_kev * 1000.0;
  const double sigma = resolution_sigma_ev(ccd, chipy, ev);
  // The shoulder's share of the events is its share of the profile's area.
  const double shoulder = kShoulderHeight * kShoulderWidth / (1.0 + kShoulderHeight * kShoulderWidth);
  if (r.uniform() < shoulder) return kShoulderEnergy * ev + kShoulderWidth * sigma * r.normal();
  return ev + sigma * r.normal();
}

int draw_grade(Rng& r) {
  const double u = r.uniform();
  if (u < 0.55) return 0;
  if (u < 0.70) return 2;
  if (u < 0.78) return 3;
  if (u < 0.86) return 4;
  return 6;
}

Components split_rows(long n) {
  Components c;
  c.point = std::lround(0.25 * n);
  c.extended = std::lround(0.20 * n);
  c.sky = std::lround(0.08 * n);
  c.flare = std::lround(0.17 * n);
  c.particle = n - c.point - c.extended - c.sky - c.flare;
  return c;
}

void place_chip(Rng& r, double rel, const double* chip_weights, Event& ev) {
  double total = 0;
  for (int k = 0; k < kNumActive; ++k) total += chip_weights[k];
  double u = r.uniform() * total;
  int k = 0;
  while (k < kNumActive - 1 && u >= chip_weights[k]) u -= chip_weights[k++];
  ev.ccd = kActiveCcds[k];
  ev.chipx = r.uniform(0.5, 1024.5);
  ev.chipy = r.uniform(0.5, 1024.5);
  chip_to_det(kAimS3, ev.ccd, ev.chipx, ev.chipy, ev.detx, ev.dety);
  det_to_sky(kPointing, kTstart + rel, ev.detx, ev.dety, ev.x, ev.y);
}

std::vector<Event> make_events(long nrows, std::uint64_t seed) {
  Rng r(seed);
  const Components c = split_rows(nrows);
  std::vector<Event> evs;
  evs.reserve(static_cast<std::size_t>(nrows));
  long order = 0;

  auto point_spec = [](double e) { return absorbed_power_law(e, 1.8, 0.3); };
  auto sky_spec = [](double e) { return absorbed_power_law(e, 1.4, 0.02); };
  auto flare_spec = [](double e) { return std::pow(e, -0.7); };
  const double pmax = spectrum_bound(point_spec, 0.2, 12.0);
  const double tmax = spectrum_bound(thermal, 0.2, 12.0);
  const double smax = spectrum_bound(sky_spec, 0.2, 12.0);
  const double bmax = spectrum_bound(particle, 0.2, 12.0);
  const double fmax = spectrum_bound(flare_spec, 0.3, 12.0);

  auto finish = [&](Event& ev, double rel, double e_kev) {
    long expno;
    double t;
    if (!quantise(rel, t, expno)) return false;
    ev.time = t;
    ev.energy_ev = measured_energy(r, ev.ccd, ev.chipy, e_kev);
    ev.grade = draw_grade(r);
    ev.order = order++;
    evs.push_back(ev);
    return true;
  };

  // The sources, placed on the sky: rows events at good times, each at a
  // position from draw_position, its energy from spec folded through the
  // mirror and the CCD.
  auto on_sky = [&](long rows, auto draw_position, auto spec, double bound) {
    for (long n = 0; n < rows;) {
      const double rel = draw_good_time(r);
      double x, y;
      draw_position(x, y);
      Event ev{};
      if (!place_sky(rel, x, y, ev)) continue;
      double theta, phi;
      det_to_polar(ev.detx, ev.dety, theta, phi);
      const double e = draw_energy(r, spec, bound, 0.2, 12.0, true, ev.ccd, theta, phi);
      if (finish(ev, rel, e)) ++n;
    }
  };
  // The point source: a core of ~0.5" and a wing, broadening off axis.
  on_sky(c.point, [&](double& x, double& y) {
    const bool wing = r.uniform() < 0.1;
    const double sigma = wing ? 6.0 : 1.0;
    // The y offset is drawn first: the order the generator's files have
    // always been made with.
    y = kPointY + sigma * r.normal();
    x = kPointX + sigma * r.normal();
  }, point_spec, pmax);
  // The cluster: a beta model, surface brightness (1 + (r/rc)^2)^(0.5 - 3 beta).
  on_sky(c.extended, [&](double& x, double& y) {
    // Radius by inverting the cumulative profile (exponent 0.5 - 3 beta + 1).
    const double a = 1.5 - 3.0 * kClusterBeta;
    const double umax = std::pow(1 + (kClusterMax / kClusterCore) * (kClusterMax / kClusterCore), a);
    const double rr =
        kClusterCore * std::sqrt(std::pow(1 + r.uniform() * (umax - 1), 1.0 / a) - 1.0);
    const double ang = 2 * kPi * r.uniform();
    x = kClusterX + rr * std::cos(ang);
    y = kClusterY + rr * std::sin(ang);
  }, thermal, tmax);
  // The components placed uniformly on the chips, each chip weighted: rows
  // events at times from draw_time, energies from spec, folded through the
  // mirror and the CCD when folded.
  auto on_chips = [&](long rows, auto draw_time, const double* chip_weights, auto spec, double bound,
                      double lo, bool folded) {
    for (long n = 0; n < rows;) {
      const double rel = draw_time(r);
      Event ev{};
      place_chip(r, rel, chip_weights, ev);
      double theta = 0, phi = 0;
      if (folded) det_to_polar(ev.detx, ev.dety, theta, phi);
      const double e = draw_energy(r, spec, bound, lo, 12.0, folded, ev.ccd, theta, phi);
      if (finish(ev, rel, e)) ++n;
    }
  };
  // Sky background: uniform on the sky, folded through mirror and CCD.
  const double equal[kNumActive] = {1, 1, 1, 1, 1, 1};
  on_chips(c.sky, draw_good_time, equal, sky_spec, smax, 0.2, true);
  // Particle background: not focused; the BI chips see about twice as much.
  const double particle_w[kNumActive] = {1, 1, 2.2, 1, 2.2, 1};
  on_chips(c.particle, draw_good_time, particle_w, particle, bmax, 0.2, false);
  // The background flare (soft protons): hard spectrum, strongest on the BI chips.
  const double flare_w[kNumActive] = {0.6, 0.6, 3.0, 1, 3.0, 1};
  on_chips(c.flare, draw_flare_time, flare_w, flare_spec, fmax, 0.3, false);
  std::sort(evs.begin(), evs.end(), [](const Event& a, const Event& b) {
    return a.time != b.time ? a.time < b.time : a.order < b.order;
  });
  return evs;
}

int pi_of(double ev) {
  const double p = std::floor(ev / 14.6) + 1;
  return static_cast<int>(std::clamp(p, 1.0, 1024.0));
}
long pha_of(double ev, int ccd) {
  static constexpr double kGain[kNumCcds] = {3.90, 3.88, 3.93, 3.91, 3.95, 3.62, 3.89, 3.60, 3.92, 3.87};
  return std::clamp(std::lround(ev / kGain[ccd]), 0L, 36855L);
}

}  // namespace demogen
