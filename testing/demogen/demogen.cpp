// demogen: the bundled synthetic data of the main job.
//
//   demogen [--calib] [--events] [--spectrum] [--rows N] [--seed S] OUTDIR
//
// --calib    the calibration set: acis_qe.fits (ten AXAF_QE extensions, one
//            per CCD_ID), hrma_axeffa.fits (AXAF_AXEFFA) and hrma_vignet.fits
//            (AXAF_VIGNET extensions, SHELL 1000 and 1111);
// --events   the observation: events.fits (EVENTS with a point source, an
//            extended source, sky and particle background and a background
//            flare; one GTI extension per chip) and expmap.fits (a relative
//            exposure map on the sky, dither included);
// --spectrum pointsrc.pha: the point source's weight map (DET image, DETX-LIN
//            / DETY-LIN WCS) in the primary array and its OGIP spectrum in a
//            SPECTRUM extension.
// --background bg_events.fits: a blank-sky background event list (another
//            field, pointed and rolled otherwise) and aspoff.fits: the
//            observation's aspect offsets (ASPOFF, one record a second,
//            following the dither), for the background maker;
// --islands  islands.fits (EVENTS with 5x5 PHAS islands, STATUS, GRADE,
//            FLTGRADE) and islands3.fits (the same events' 3x3 islands).
// Without any of these: --calib and --events. --rows sets the exact number
// of events (default 60000). The same seed always gives the same files.
#include <fitsio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "calib/sigism.h"
#include "testing/demogen/demogen_model.h"

namespace demogen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kActiveCcds[] = {2, 3, 5, 6, 7, 8};  // I2 I3 S1 S2 S3 S4
constexpr int kNumActive = 6;
constexpr double kTstart = 300000000.0;            // mission seconds
constexpr double kDuration = 30000.0;
constexpr double kMjdRef = 50814.0;
constexpr double kFrameTime = 3.24104;
constexpr double kFlareStart = 19500.0, kFlarePeak = 21000.0, kFlareEnd = 24500.0;
constexpr double kFlareDecay = 900.0;
// Two good-time intervals with a telemetry gap between them (relative to TSTART).
constexpr double kGti[2][2] = {{0.0, 14000.0}, {14600.0, kDuration}};
constexpr double kDeadTimeFactor = 0.98704;

const Pointing kPointing{187.2779154, 2.0523883, 35.0, 16.0, 16.0, 1000.0, 707.0, kTstart};

// ---- cfitsio with a status that stops the generator on any failure ----
struct Fits {
  fitsfile* f = nullptr;
  int status = 0;
  std::string path;
  explicit Fits(const std::string& p) : path(p) {
    std::filesystem::remove(p);
    fits_create_diskfile(&f, p.c_str(), &status);
    check("create");
  }
  ~Fits() {
    if (f) {
      int s = 0;
      fits_close_file(f, &s);
    }
  }
  void check(const char* what) {
    if (status) {
      char text[FLEN_STATUS];
      fits_get_errstatus(status, text);
      throw std::runtime_error(path + ": " + what + ": " + text);
    }
  }
  void key(const char* name, const std::string& v, const char* comment = nullptr) {
    fits_write_key_str(f, name, v.c_str(), comment, &status);
    check(name);
  }
  void key(const char* name, double v, const char* comment = nullptr) {
    fits_write_key_dbl(f, name, v, 13, comment, &status);
    check(name);
  }
  void key_fixed(const char* name, double v, int decimals, const char* comment = nullptr) {
    fits_write_key_fixdbl(f, name, v, decimals, comment, &status);
    check(name);
  }
  void key(const char* name, long v, const char* comment = nullptr) {
    fits_write_key_lng(f, name, v, comment, &status);
    check(name);
  }
  void key(const char* name, int v, const char* comment = nullptr) { key(name, long{v}, comment); }
  void key_log(const char* name, bool v, const char* comment = nullptr) {
    fits_write_key_log(f, name, v ? 1 : 0, comment, &status);
    check(name);
  }
  void comment(const std::string& text) {
    fits_write_comment(f, text.c_str(), &status);
    check("COMMENT");
  }
  void empty_primary() {
    fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
    check("primary");
  }
  void table(const char* extname, const std::vector<std::string>& names,
             const std::vector<std::string>& forms, const std::vector<std::string>& units,
             long nrows) {
    std::vector<char*> t, fo, u;
    for (std::size_t i = 0; i < names.size(); ++i) {
      t.push_back(const_cast<char*>(names[i].c_str()));
      fo.push_back(const_cast<char*>(forms[i].c_str()));
      u.push_back(const_cast<char*>(units[i].c_str()));
    }
    fits_create_tbl(f, BINARY_TBL, nrows, static_cast<int>(names.size()), t.data(), fo.data(),
                    u.data(), extname, &status);
    check(extname);
  }
  template <typename T>
  void column(int colnum, int datatype, long firstrow, std::vector<T>& values) {
    fits_write_col(f, datatype, colnum, firstrow, 1, static_cast<LONGLONG>(values.size()),
                   values.data(), &status);
    check("write column");
  }
  void checksum() {
    fits_write_chksum(f, &status);
    check("checksum");
  }
};

void mission_keys(Fits& f) {
  f.key("ORIGIN", std::string("DEMO"), "Source of FITS file");
  f.key("CREATOR", std::string("demogen"), "tool that created this output");
  f.key("MISSION", std::string("AXAF"), "Mission");
  f.key("TELESCOP", std::string("CHANDRA"), "Telescope");
  f.key("INSTRUME", std::string("ACIS"), "Instrument");
}

std::string date_of_mjd(double mjd) {
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  const double days = mjd - 40587.0;
  long long z = static_cast<long long>(std::floor(days));
  double secs = (days - static_cast<double>(z)) * 86400.0;
  long long isec = std::llround(secs);
  if (isec >= 86400) {
    isec -= 86400;
    ++z;
  }
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, isec / 3600,
                (isec / 60) % 60, isec % 60);
  return buf;
}
std::string date_of_met(double t) { return date_of_mjd(kMjdRef + t / 86400.0); }

// ---- the calibration set ----

std::vector<double> qe_energy_grid() {
  // Dense where the curves have structure; each edge gets a point just below
  // and just above it, never two equal energies.
  std::vector<double> e;
  for (double x = 0.100; x < 3.0 - 1e-9; x += 0.005) e.push_back(x);
  for (double x = 3.0; x <= 12.5 + 1e-9; x += 0.02) e.push_back(x);
  for (double edge : {0.284, 0.41, 0.532, 1.5596, 1.839}) {
    e.push_back(edge - 0.0002);
    e.push_back(edge + 0.0002);
  }
  for (auto& x : e) x = std::round(x * 1e5) / 1e5;
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end(),
                      [](double a, double b) { return std::fabs(a - b) < 1e-6; }),
          e.end());
  return e;
}

void write_qe(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.key("CONTENT", std::string("CDB_ACIS_QE"), "Data product identification");
  f.checksum();
  const std::vector<double> grid = qe_energy_grid();
  for (int ccd = 0; ccd < kNumCcds; ++ccd) {
    std::vector<float> e, qe, sys;
    for (double x : grid) {
      const double q = ccd_qe(ccd, x);
      e.push_back(static_cast<float>(x));
      qe.push_back(static_cast<float>(q));
      sys.push_back(static_cast<float>(q * 0.97));
    }
    f.table("AXAF_QE", {"ENERGY", "QE", "SYS_MIN"}, {"1E", "1E", "1E"}, {"keV", "", ""},
            static_cast<long>(e.size()));
    f.key("EXTVER", ccd + 1);
    f.key("HDUNAME", "AXAF_QE" + std::to_string(ccd + 1), "ASCDM block name");
    f.key("CONTENT", std::string("CDB_ACIS_QE"), "Data product identification");
    f.key("HDUCLASS", std::string("ASC"));
    f.key("HDUCLAS1", std::string("DETCHAR"));
    f.key("HDUCLAS2", std::string("QE"));
    f.key("HDUCLAS3", std::string("MEAN"));
    mission_keys(f);
    f.key("DETNAM", "ACIS-" + std::to_string(ccd), "Detector name");
    f.key("CCD_ID", ccd);
    f.key("FILTER", std::string(ccd < 4 ? "UVIS_ACISI" : "UVIS_ACISS"));
    f.key("CCLS0001", std::string("BCF"));
    f.key("CDTP0001", std::string("DATA"));
    f.key("CCNM0001", std::string("QE"));
    f.key("CBD10001", "CCD_ID(" + std::to_string(ccd) + ")");
    f.key("CVSD0001", std::string("1999-07-23T00:00:00"), "Calibration Validity Start Date");
    f.key("CVST0001", std::string("00:00:00"));
    f.key("CDES0001", std::string("Mean quantum efficiency (synthetic)"));
    f.comment(is_back_illuminated(ccd) ? "Back-illuminated chip: 45 um depletion, thin back surface"
                                       : "Front-illuminated chip: 76 um depletion, gate structure");
    f.column(1, TFLOAT, 1, e);
    f.column(2, TFLOAT, 1, qe);
    f.column(3, TFLOAT, 1, sys);
    f.checksum();
  }
}

void write_axeffa(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  // 0.085..12.0 keV in 0.005 keV bins, as the energy grid of the mirror file.
  const double lo = 0.085, de = 0.005;
  const int n = static_cast<int>(std::lround((12.0 - lo) / de));
  const std::string rep = std::to_string(n);
  f.table("AXAF_AXEFFA", {"SHELL", "ENERG_LO", "ENERG_HI", "EFFAREA"},
          {"4A", rep + "E", rep + "E", rep + "E"}, {"", "keV", "keV", "cm**2"}, 5);
  f.key("HDUCLASS", std::string("ASC"));
  f.key("HDUCLAS1", std::string("RESPONSE"));
  f.key("HDUCLAS2", std::string("EFFAREA"));
  mission_keys(f);
  f.key("DETNAM", std::string("HRMA"));
  f.key("CCLS0001", std::string("BCF"));
  f.key("CDTP0001", std::string("DATA"));
  f.key("CCNM0001", std::string("AXEFFA"));
  f.key("CDES0001", std::string("HRMA on-axis effective area (synthetic)"));
  f.comment("Row 1 holds the whole mirror (SHELL 1111); rows 2-5 the four shells.");
  static const char* kShells[5] = {"1111", "1000", "0100", "0010", "0001"};
  for (int row = 1; row <= 5; ++row) {
    std::vector<float> elo(n), ehi(n), area(n);
    for (int i = 0; i < n; ++i) {
      elo[i] = static_cast<float>(lo + de * i);
      ehi[i] = static_cast<float>(lo + de * (i + 1));
      const double mid = lo + de * (i + 0.5);
      const double a = hrma_area(mid);
      area[i] = static_cast<float>(row == 1 ? a : a * shell_fraction(row - 1, mid));
    }
    char* s = const_cast<char*>(kShells[row - 1]);
    fits_write_col(f.f, TSTRING, 1, row, 1, 1, &s, &f.status);
    fits_write_col(f.f, TFLOAT, 2, row, 1, n, elo.data(), &f.status);
    fits_write_col(f.f, TFLOAT, 3, row, 1, n, ehi.data(), &f.status);
    fits_write_col(f.f, TFLOAT, 4, row, 1, n, area.data(), &f.status);
    f.check("AXAF_AXEFFA row");
  }
  f.checksum();
}

void write_vignet(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  constexpr int ne = 120, nth = 31, nphi = 13;  // 0.1..12 keV, 0..30', 0..360 deg
  std::vector<float> elo(ne), ehi(ne), theta(nth), phi(nphi);
  for (int i = 0; i < ne; ++i) {
    elo[i] = static_cast<float>(0.05 + 0.1 * i);
    ehi[i] = static_cast<float>(0.15 + 0.1 * i);
  }
  for (int i = 0; i < nth; ++i) theta[i] = static_cast<float>(i);
  for (int i = 0; i < nphi; ++i) phi[i] = static_cast<float>(30 * i);
  // An outer-shell extension first: a reader must pick the whole-mirror one.
  int extver = 0;
  for (const char* shell : {"1000", "1111"}) {
    const int s = std::strcmp(shell, "1111") == 0 ? 0 : 1;
    f.table("AXAF_VIGNET", {"ENERG_LO", "ENERG_HI", "THETA", "PHI", "VIGNET"},
            {std::to_string(ne) + "E", std::to_string(ne) + "E", std::to_string(nth) + "E",
             std::to_string(nphi) + "E", std::to_string(ne * nth * nphi) + "E"},
            {"keV", "keV", "arcmin", "deg", ""}, 1);
    long dims[3] = {ne, nth, nphi};
    fits_write_tdim(f.f, 5, 3, dims, &f.status);
    f.check("TDIM5");
    f.key("EXTVER", ++extver);
    f.key("SHELL", std::string(shell), "mirror shells (1 = included)");
    f.key("HDUCLASS", std::string("ASC"));
    f.key("HDUCLAS1", std::string("RESPONSE"));
    f.key("HDUCLAS2", std::string("VIGNET"));
    mission_keys(f);
    f.key("DETNAM", std::string("HRMA"));
    f.key("CCNM0001", std::string("VIGNET"));
    f.key("CDES0001", std::string("HRMA vignetting (synthetic)"));
    std::vector<float> v(static_cast<std::size_t>(ne) * nth * nphi);
    std::size_t k = 0;
    for (int ip = 0; ip < nphi; ++ip)
      for (int it = 0; it < nth; ++it)
        for (int ie = 0; ie < ne; ++ie)
          v[k++] = static_cast<float>(vignetting(0.5 * (elo[ie] + ehi[ie]), theta[it], phi[ip], s));
    f.column(1, TFLOAT, 1, elo);
    f.column(2, TFLOAT, 1, ehi);
    f.column(3, TFLOAT, 1, theta);
    f.column(4, TFLOAT, 1, phi);
    f.column(5, TFLOAT, 1, v);
    f.checksum();
  }
}

// ---- the observation ----

struct Event {
  double time;
  int ccd;
  double chipx, chipy, detx, dety, x, y;
  double energy_ev;
  int grade;
  long order;  // generation order, a deterministic tie-break for the sort
};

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

// Detection efficiency used to shape the detected spectra.
double efficiency(int ccd, double e, double theta, double phi) {
  return ccd_qe(ccd, e) * hrma_area(e) * vignetting(e, theta, phi);
}
constexpr double kEffMax = 700.0;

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

struct Components {
  long point, extended, sky, particle, flare;
};
Components split_rows(long n) {
  Components c;
  c.point = std::lround(0.25 * n);
  c.extended = std::lround(0.20 * n);
  c.sky = std::lround(0.08 * n);
  c.flare = std::lround(0.17 * n);
  c.particle = n - c.point - c.extended - c.sky - c.flare;
  return c;
}

// Source positions on the sky (sky pixels): the point source close to the
// S3 aim point, the cluster about 2.4 arcmin away.
constexpr double kPointX = 4116.0, kPointY = 4081.0;
constexpr double kClusterX = 3860.0, kClusterY = 4230.0;
constexpr double kClusterCore = 40.0, kClusterBeta = 0.6, kClusterMax = 320.0;

bool place_sky(Rng& r, double rel, double x, double y, Event& ev) {
  double detx, dety;
  sky_to_det(kPointing, kTstart + rel, x, y, detx, dety);
  int ccd;
  double cx, cy;
  if (!det_to_chip(kAimS3, kActiveCcds, kNumActive, detx, dety, ccd, cx, cy)) return false;
  (void)r;
  ev.ccd = ccd;
  ev.chipx = cx;
  ev.chipy = cy;
  ev.detx = detx;
  ev.dety = dety;
  ev.x = x;
  ev.y = y;
  return true;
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

  // The point source: a core of ~0.5" and a wing, broadening off axis.
  for (long n = 0; n < c.point;) {
    const double rel = draw_good_time(r);
    const bool wing = r.uniform() < 0.1;
    const double sigma = wing ? 6.0 : 1.0;
    Event ev{};
    if (!place_sky(r, rel, kPointX + sigma * r.normal(), kPointY + sigma * r.normal(), ev)) continue;
    double theta, phi;
    det_to_polar(ev.detx, ev.dety, theta, phi);
    const double e = draw_energy(r, point_spec, pmax, 0.2, 12.0, true, ev.ccd, theta, phi);
    if (finish(ev, rel, e)) ++n;
  }
  // The cluster: a beta model, surface brightness (1 + (r/rc)^2)^(0.5 - 3 beta).
  for (long n = 0; n < c.extended;) {
    const double rel = draw_good_time(r);
    // Radius by inverting the cumulative profile (exponent 0.5 - 3 beta + 1).
    const double a = 1.5 - 3.0 * kClusterBeta;
    const double umax = std::pow(1 + (kClusterMax / kClusterCore) * (kClusterMax / kClusterCore), a);
    const double rr =
        kClusterCore * std::sqrt(std::pow(1 + r.uniform() * (umax - 1), 1.0 / a) - 1.0);
    const double ang = 2 * kPi * r.uniform();
    Event ev{};
    if (!place_sky(r, rel, kClusterX + rr * std::cos(ang), kClusterY + rr * std::sin(ang), ev))
      continue;
    double theta, phi;
    det_to_polar(ev.detx, ev.dety, theta, phi);
    const double e = draw_energy(r, thermal, tmax, 0.2, 12.0, true, ev.ccd, theta, phi);
    if (finish(ev, rel, e)) ++n;
  }
  // Sky background: uniform on the sky, folded through mirror and CCD.
  const double equal[kNumActive] = {1, 1, 1, 1, 1, 1};
  for (long n = 0; n < c.sky;) {
    const double rel = draw_good_time(r);
    Event ev{};
    place_chip(r, rel, equal, ev);
    double theta, phi;
    det_to_polar(ev.detx, ev.dety, theta, phi);
    const double e = draw_energy(r, sky_spec, smax, 0.2, 12.0, true, ev.ccd, theta, phi);
    if (finish(ev, rel, e)) ++n;
  }
  // Particle background: not focused; the BI chips see about twice as much.
  const double particle_w[kNumActive] = {1, 1, 2.2, 1, 2.2, 1};
  for (long n = 0; n < c.particle;) {
    const double rel = draw_good_time(r);
    Event ev{};
    place_chip(r, rel, particle_w, ev);
    const double e = draw_energy(r, particle, bmax, 0.2, 12.0, false, ev.ccd, 0, 0);
    if (finish(ev, rel, e)) ++n;
  }
  // The background flare (soft protons): hard spectrum, strongest on the BI chips.
  const double flare_w[kNumActive] = {0.6, 0.6, 3.0, 1, 3.0, 1};
  for (long n = 0; n < c.flare;) {
    const double rel = draw_flare_time(r);
    Event ev{};
    place_chip(r, rel, flare_w, ev);
    const double e = draw_energy(r, flare_spec, fmax, 0.3, 12.0, false, ev.ccd, 0, 0);
    if (finish(ev, rel, e)) ++n;
  }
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

double good_time() { return (kGti[0][1] - kGti[0][0]) + (kGti[1][1] - kGti[1][0]); }

void time_keys(Fits& f) {
  f.key("DATE-OBS", date_of_met(kTstart), "Observation start date");
  f.key("DATE-END", date_of_met(kTstart + kDuration), "Observation end date");
  f.key("TIMESYS", std::string("TT"), "Time system");
  f.key("MJDREF", kMjdRef, "[d] MJD zero point for times");
  f.key("TIMEZERO", 0.0, "[s] Clock correction");
  f.key("TIMEUNIT", std::string("s"), "Time unit");
  f.key("TSTART", kTstart, "[s] Observation start time (MET)");
  f.key("TSTOP", kTstart + kDuration, "[s] Observation end time (MET)");
}

void pointing_keys(Fits& f) {
  f.key("SIM_X", kAimS3.x, "[mm] SIM focus pos");
  f.key("SIM_Y", kAimS3.y, "[mm] SIM orthogonal axis pos");
  f.key("SIM_Z", kAimS3.z, "[mm] SIM translation stage pos");
  f.key("FOC_LEN", kFocalLengthMm, "[mm] HRMA focal length");
  f.key("RA_PNT", kPointing.ra_nom, "[deg] Pointing RA");
  f.key("DEC_PNT", kPointing.dec_nom, "[deg] Pointing Dec");
  f.key("ROLL_PNT", kPointing.roll_deg, "[deg] Pointing Roll");
  f.key("RA_NOM", kPointing.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", kPointing.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", kPointing.roll_deg, "[deg] Nominal Roll");
  f.key("ACSYS1", std::string("CHIP:AXAF-ACIS-1.0"), "reference for chip coord system");
  f.key("ACSYS2", std::string("TDET:ACIS-2.2"), "reference for tiled detector coord system");
  f.key("ACSYS3", std::string("DET:ASC-FP-1.1"), "reference for focal plane coord system");
  f.key("ACSYS4", std::string("SKY:ASC-FP-1.1"), "reference for sky coord system");
}

void sky_column_wcs(Fits& f, int xcol, int ycol) {
  const double scale = kDetPixelArcsec / 3600.0;
  const struct {
    int col;
    const char* type;
    double crval, cdelt;
  } axes[2] = {{xcol, "RA---TAN", kPointing.ra_nom, -scale}, {ycol, "DEC--TAN", kPointing.dec_nom, scale}};
  for (const auto& a : axes) {
    const std::string n = std::to_string(a.col);
    f.key(("TCTYP" + n).c_str(), std::string(a.type));
    f.key(("TCRVL" + n).c_str(), a.crval);
    f.key(("TCRPX" + n).c_str(), kDetCentre);
    f.key(("TCDLT" + n).c_str(), a.cdelt);
    f.key(("TCUNI" + n).c_str(), std::string("deg"));
  }
}

void write_events(const std::string& path, const std::vector<Event>& evs) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  time_keys(f);
  f.key("OBJECT", std::string("DEMO FIELD"), "Source name");
  f.key("OBS_ID", std::string("99999"), "Observation id");
  f.checksum();

  const long n = static_cast<long>(evs.size());
  const std::vector<std::string> names = {"TIME", "CCD_ID", "NODE_ID", "EXPNO", "CHIPX", "CHIPY",
                                          "DETX", "DETY", "X", "Y", "PHA", "ENERGY", "PI",
                                          "GRADE", "EFF", "EFFINV"};
  const std::vector<std::string> forms = {"1D", "1I", "1I", "1J", "1I", "1I", "1E", "1E",
                                          "1E", "1E", "1J", "1E", "1J", "1I", "1E", "1E"};
  const std::vector<std::string> units = {"s", "", "", "", "pixel", "pixel", "pixel", "pixel",
                                          "pixel", "pixel", "adu", "eV", "chan", "", "", ""};
  f.table("EVENTS", names, forms, units, n);
  auto limits = [&](int col, double lo, double hi, bool integer) {
    const std::string c = std::to_string(col);
    if (integer) {
      f.key(("TLMIN" + c).c_str(), static_cast<long>(lo));
      f.key(("TLMAX" + c).c_str(), static_cast<long>(hi));
    } else {
      f.key(("TLMIN" + c).c_str(), lo);
      f.key(("TLMAX" + c).c_str(), hi);
    }
  };
  limits(2, 0, 9, true);
  limits(3, 0, 3, true);
  limits(5, 1, 1024, true);
  limits(6, 1, 1024, true);
  limits(7, 0.5, 8192.5, false);
  limits(8, 0.5, 8192.5, false);
  limits(9, 0.5, 8192.5, false);
  limits(10, 0.5, 8192.5, false);
  limits(11, 0, 36855, true);
  limits(12, 0, 1.0e6, false);
  limits(13, 1, 1024, true);
  limits(14, 0, 7, true);
  sky_column_wcs(f, 9, 10);
  f.key("HDUNAME", std::string("EVENTS"), "ASCDM block name");
  f.key("CONTENT", std::string("EVT2"), "What data product");
  f.key("HDUCLASS", std::string("OGIP"));
  f.key("HDUCLAS1", std::string("EVENTS"));
  f.key("HDUCLAS2", std::string("ACCEPTED"));
  mission_keys(f);
  time_keys(f);
  f.key("OBS_MODE", std::string("POINTING"), "Observation mode");
  f.key("RADESYS", std::string("ICRS"));
  f.key("EQUINOX", 2000.0);
  f.key("TIMEDEL", kFrameTime, "[s] timedel Lev1");
  f.key("EXPTIME", 3.2, "[s]");
  pointing_keys(f);
  f.key("GRATING", std::string("NONE"), "Grating");
  f.key("DETNAM", std::string("ACIS-235678"), "Detector");
  f.key("READMODE", std::string("TIMED"), "Read mode");
  f.key("DATAMODE", std::string("FAINT"), "Data mode");
  f.key("FIRSTROW", 1, "Index of first row of CCD (sub)array readout");
  f.key("NROWS", 1024, "Number of rows in (sub)array readout");
  f.key("FP_TEMP", 153.45, "[K] Focal Plane Temperature");
  f.key("ONTIME", good_time(), "[s] Sum of GTIs");
  f.key("LIVETIME", good_time() * kDeadTimeFactor, "[s] Livetime");
  f.key("EXPOSURE", good_time() * kDeadTimeFactor, "[s] Exposure time");
  f.key("DTCOR", kDeadTimeFactor, "Dead time correction");
  f.key("OBJECT", std::string("DEMO FIELD"), "Source name");
  f.key("OBS_ID", std::string("99999"), "Observation id");
  f.comment("Synthetic observation: a point source near the S3 aim point, a cluster,");
  f.comment("sky and particle background and a background flare near TSTART+21000 s.");
  f.comment("EFF and EFFINV are left at 0 for the efficiency stamper to fill.");

  // Column by column, in blocks, to keep the memory small for long lists.
  constexpr long kBlock = 65536;
  std::vector<double> d1, d2;
  std::vector<float> f1, f2;
  std::vector<short> s1;
  std::vector<int> i1;
  for (long first = 0; first < n; first += kBlock) {
    const long m = std::min(kBlock, n - first);
    const long row = first + 1;
    auto ev = [&](long k) -> const Event& { return evs[static_cast<std::size_t>(first + k)]; };
    d1.resize(m);
    for (long k = 0; k < m; ++k) d1[k] = ev(k).time;
    f.column(1, TDOUBLE, row, d1);
    s1.resize(m);
    for (long k = 0; k < m; ++k) s1[k] = static_cast<short>(ev(k).ccd);
    f.column(2, TSHORT, row, s1);
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(static_cast<int>((ev(k).chipx - 0.5) / 256.0), 0, 3));
    f.column(3, TSHORT, row, s1);
    i1.resize(m);
    for (long k = 0; k < m; ++k) i1[k] = static_cast<int>(std::floor((ev(k).time - kTstart) / kFrameTime));
    f.column(4, TINT, row, i1);
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(std::lround(ev(k).chipx), 1L, 1024L));
    f.column(5, TSHORT, row, s1);
    for (long k = 0; k < m; ++k)
      s1[k] = static_cast<short>(std::clamp(std::lround(ev(k).chipy), 1L, 1024L));
    f.column(6, TSHORT, row, s1);
    f1.resize(m);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).detx);
    f.column(7, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).dety);
    f.column(8, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).x);
    f.column(9, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).y);
    f.column(10, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) i1[k] = static_cast<int>(pha_of(ev(k).energy_ev, ev(k).ccd));
    f.column(11, TINT, row, i1);
    for (long k = 0; k < m; ++k) f1[k] = static_cast<float>(ev(k).energy_ev);
    f.column(12, TFLOAT, row, f1);
    for (long k = 0; k < m; ++k) i1[k] = pi_of(ev(k).energy_ev);
    f.column(13, TINT, row, i1);
    for (long k = 0; k < m; ++k) s1[k] = static_cast<short>(ev(k).grade);
    f.column(14, TSHORT, row, s1);
    f2.assign(m, 0.0f);
    f.column(15, TFLOAT, row, f2);
    f.column(16, TFLOAT, row, f2);
  }
  (void)d2;
  f.checksum();

  // One GTI table per chip, as the pipeline writes them.
  for (int ccd : kActiveCcds) {
    f.table("GTI", {"START", "STOP"}, {"1D", "1D"}, {"s", "s"}, 2);
    f.key("EXTVER", ccd);
    f.key("HDUNAME", "GTI" + std::to_string(ccd), "ASCDM block name");
    f.key("HDUCLASS", std::string("OGIP"));
    f.key("HDUCLAS1", std::string("GTI"));
    f.key("HDUCLAS2", std::string("STANDARD"));
    mission_keys(f);
    time_keys(f);
    f.key("CCD_ID", ccd, "CCD for this table");
    std::vector<double> start = {kTstart + kGti[0][0], kTstart + kGti[1][0]};
    std::vector<double> stop = {kTstart + kGti[0][1], kTstart + kGti[1][1]};
    f.column(1, TDOUBLE, 1, start);
    f.column(2, TDOUBLE, 1, stop);
    f.checksum();
  }
}

// The relative exposure map on the sky: the fraction of the dither pattern
// during which a sky position falls on an active chip. The two dither axes
// have incommensurate periods, so the time average is the average over both
// phases independently.
void write_expmap(const std::string& path) {
  constexpr long nx = 1024, ny = 1024;
  constexpr double bin = 8.0;  // sky pixels per map pixel
  constexpr int nphase = 8;
  auto on_chip = [](double x, double y, double ox, double oy) {
    double detx, dety, cx, cy;
    int ccd;
    sky_to_det_offset(kPointing, ox, oy, x, y, detx, dety);
    return det_to_chip(kAimS3, kActiveCcds, kNumActive, detx, dety, ccd, cx, cy);
  };
  auto centre = [](long i) { return (static_cast<double>(i) + 0.5) * bin + 0.5; };
  // Without dither first; only pixels within the dither reach of a chip edge
  // need the full average.
  std::vector<unsigned char> plain(static_cast<std::size_t>(nx * ny));
  for (long j = 0; j < ny; ++j)
    for (long i = 0; i < nx; ++i)
      plain[static_cast<std::size_t>(j * nx + i)] = on_chip(centre(i), centre(j), 0, 0) ? 1 : 0;
  const int reach = static_cast<int>(std::ceil(kPointing.dither_amp_x / bin)) + 1;
  std::vector<float> map(static_cast<std::size_t>(nx * ny), 0.0f);
  for (long j = 0; j < ny; ++j) {
    for (long i = 0; i < nx; ++i) {
      const unsigned char v = plain[static_cast<std::size_t>(j * nx + i)];
      bool uniform = true;
      for (long b = std::max(0L, j - reach); uniform && b <= std::min(ny - 1, j + reach); ++b)
        for (long a = std::max(0L, i - reach); a <= std::min(nx - 1, i + reach); ++a)
          if (plain[static_cast<std::size_t>(b * nx + a)] != v) {
            uniform = false;
            break;
          }
      if (uniform) {
        map[static_cast<std::size_t>(j * nx + i)] = v;
        continue;
      }
      int on = 0;
      for (int px = 0; px < nphase; ++px)
        for (int py = 0; py < nphase; ++py) {
          const double ox = kPointing.dither_amp_x * std::sin(2 * kPi * (px + 0.5) / nphase);
          const double oy = kPointing.dither_amp_y * std::sin(2 * kPi * (py + 0.5) / nphase);
          if (on_chip(centre(i), centre(j), ox, oy)) ++on;
        }
      map[static_cast<std::size_t>(j * nx + i)] = static_cast<float>(on) / (nphase * nphase);
    }
  }
  Fits f(path);
  long axes[2] = {nx, ny};
  fits_create_img(f.f, FLOAT_IMG, 2, axes, &f.status);
  f.check("image");
  const double scale = bin * kDetPixelArcsec / 3600.0;
  const double crpix = (kDetCentre - 0.5) / bin + 0.5;
  f.key("CTYPE1", std::string("RA---TAN"));
  f.key("CRVAL1", kPointing.ra_nom);
  f.key("CRPIX1", crpix);
  f.key("CDELT1", -scale);
  f.key("CUNIT1", std::string("deg"));
  f.key("CTYPE2", std::string("DEC--TAN"));
  f.key("CRVAL2", kPointing.dec_nom);
  f.key("CRPIX2", crpix);
  f.key("CDELT2", scale);
  f.key("CUNIT2", std::string("deg"));
  f.key("RADESYS", std::string("ICRS"));
  f.key("EQUINOX", 2000.0);
  f.key("HDUCLASS", std::string("ASC"));
  f.key("HDUCLAS1", std::string("IMAGE"));
  f.key("HDUCLAS2", std::string("EXPOSURE"));
  mission_keys(f);
  time_keys(f);
  pointing_keys(f);
  f.comment("Relative exposure: the fraction of the dither pattern spent on chips I2 I3 S1-S4.");
  fits_write_img(f.f, TFLOAT, 1, nx * ny, map.data(), &f.status);
  f.check("image data");
  f.checksum();
}

// The point source's spectrum with its weight map, in the layout of the
// region spectrum extractor's files.
void write_spectrum(const std::string& path, const std::vector<Event>& evs) {
  constexpr double kRadius = 8.0;  // sky pixels (about 4 arcsec)
  constexpr int kBin = 8;          // DET pixels per weight-map bin
  constexpr int kChannels = 1024;
  std::vector<long> counts(kChannels, 0);
  std::vector<std::pair<int, int>> bins;
  for (const Event& e : evs) {
    const double dx = e.x - kPointX, dy = e.y - kPointY;
    if (dx * dx + dy * dy > kRadius * kRadius) continue;
    ++counts[static_cast<std::size_t>(pi_of(e.energy_ev) - 1)];
    if (e.energy_ev < 500.0 || e.energy_ev > 7000.0) continue;  // the map's energy window
    bins.emplace_back(static_cast<int>((e.detx - 0.5) / kBin) + 1,
                      static_cast<int>((e.dety - 0.5) / kBin) + 1);
  }
  int xmin = 1 << 30, xmax = -(1 << 30), ymin = 1 << 30, ymax = -(1 << 30);
  for (auto [bx, by] : bins) {
    xmin = std::min(xmin, bx);
    xmax = std::max(xmax, bx);
    ymin = std::min(ymin, by);
    ymax = std::max(ymax, by);
  }
  if (bins.empty()) xmin = xmax = ymin = ymax = 1;
  const long nx = xmax - xmin + 1, ny = ymax - ymin + 1;
  std::vector<int> img(static_cast<std::size_t>(nx * ny), 0);
  for (auto [bx, by] : bins) ++img[static_cast<std::size_t>((by - ymin) * nx + (bx - xmin))];

  Fits f(path);
  long axes[2] = {nx, ny};
  fits_create_img(f.f, LONG_IMG, 2, axes, &f.status);
  f.check("weight map");
  f.key("CRPIX1", 1L);
  f.key_fixed("CRVAL1", static_cast<double>(kBin * (xmin - 1)) + (kBin + 1.0) * 0.5, 5);
  f.key("CDELT1", long{kBin});
  f.key("CTYPE1", std::string("DETX-LIN"));
  f.key("CUNIT1", std::string("detpix"));
  f.key("CRPIX2", 1L);
  f.key_fixed("CRVAL2", static_cast<double>(kBin * (ymin - 1)) + (kBin + 1.0) * 0.5, 5);
  f.key("CDELT2", long{kBin});
  f.key("CTYPE2", std::string("DETY-LIN"));
  f.key("CUNIT2", std::string("detpix"));
  f.key_fixed("CROTA2", 0.0, 5);
  fits_write_img(f.f, TINT, 1, nx * ny, img.data(), &f.status);
  f.check("weight map data");
  f.checksum();

  f.table("SPECTRUM", {"CHANNEL", "COUNTS"}, {"I", "J"}, {"", "count"}, kChannels);
  f.key("HDUCLASS", std::string("OGIP"), "format conforms to OGIP standard");
  f.key("HDUCLAS1", std::string("SPECTRUM"), "PHA dataset (OGIP memo OGIP-92-007)");
  f.key("HDUVERS1", std::string("1.1.0"), "Obsolete - included for backwards compatibility");
  f.key("HDUVERS", std::string("1.1.0"), "Version of format (OGIP memo OGIP-92-007a)");
  f.key("HDUCLAS2", std::string("TOTAL"), "Gross PHA Spectrum (source + bkgd)");
  f.key("HDUCLAS3", std::string("COUNT"), "PHA data stored as Counts (not count/s)");
  f.key("TLMIN1", 1L, "Lowest legal channel number");
  f.key("TLMAX1", long{kChannels}, "Highest legal channel number");
  f.key("TELESCOP", std::string("CHANDRA"), "mission/satellite name");
  f.key("INSTRUME", std::string("ACIS"), "instrument/detector name");
  f.key("FILTER", std::string("NONE"), "filter in use");
  f.key_fixed("EXPOSURE", good_time() * kDeadTimeFactor, 6, "exposure (in seconds)");
  f.key_fixed("AREASCAL", 1.0, 6, "area scaling factor");
  f.key("BACKFILE", std::string("none"), "associated background filename");
  f.key_fixed("BACKSCAL", 1.0, 6, "background file scaling factor");
  f.key("CORRFILE", std::string("none"), "associated correction filename");
  f.key_fixed("CORRSCAL", 1.0, 6, "correction file scaling factor");
  f.key("RESPFILE", std::string("none"), "associated redistrib matrix filename");
  f.key("ANCRFILE", std::string("none"), "associated ancillary response filename");
  f.key("PHAVERSN", std::string("1992a"), "obsolete");
  f.key("DETCHANS", long{kChannels}, "total number possible channels");
  f.key("CHANTYPE", std::string("PI"), "channel type (PHA, PI etc)");
  f.key_log("POISSERR", true, "Poissonian errors to be assumed");
  f.key("STAT_ERR", 0L, "no statistical error specified");
  f.key("SYS_ERR", 0L, "no systematic error specified");
  f.key("GROUPING", 0L, "no grouping of the data has been defined");
  f.key("QUALITY", 0L, "no data quality information specified");
  time_keys(f);
  pointing_keys(f);
  std::vector<short> chan(kChannels);
  std::vector<int> cnt(kChannels);
  for (int i = 0; i < kChannels; ++i) {
    chan[i] = static_cast<short>(i + 1);
    cnt[i] = static_cast<int>(counts[i]);
  }
  f.column(1, TSHORT, 1, chan);
  f.column(2, TINT, 1, cnt);
  f.checksum();
}

// ---- the background maker's inputs ----

// A blank-sky field observed with another pointing and roll, without dither:
// its sky columns are those of that field until the background maker
// re-projects them.
void write_background(const std::string& path, long nrows, std::uint64_t seed) {
  Rng r(seed ^ 0x5bd1e995u);
  const Pointing blank{23.4567, -45.678, 291.0, 0.0, 0.0, 1000.0, 707.0, kTstart};
  const double weights[kNumActive] = {1, 1, 2.2, 1, 2.2, 1};
  auto flat = [](double e) { return 0.4 + 1.5 * std::exp(-e / 0.4); };
  const double fmax = spectrum_bound(flat, 0.2, 12.0);
  std::vector<Event> evs;
  for (long n = 0; n < nrows; ++n) {
    Event ev{};
    place_chip(r, 0.0, weights, ev);
    // Chip pixels are integers in the list; the detector and sky columns
    // follow from them.
    ev.chipx = std::clamp(std::round(ev.chipx), 1.0, 1024.0);
    ev.chipy = std::clamp(std::round(ev.chipy), 1.0, 1024.0);
    chip_to_det(kAimS3, ev.ccd, ev.chipx, ev.chipy, ev.detx, ev.dety);
    det_to_sky(blank, kTstart, ev.detx, ev.dety, ev.x, ev.y);
    ev.energy_ev = measured_energy(r, ev.ccd, ev.chipy, draw_energy(r, flat, fmax, 0.2, 12.0, false, ev.ccd, 0, 0));
    evs.push_back(ev);
  }
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.key("OBJECT", std::string("BLANK SKY"), "Source name");
  f.checksum();
  const long n = static_cast<long>(evs.size());
  f.table("EVENTS", {"CCD_ID", "CHIPX", "CHIPY", "DETX", "DETY", "X", "Y", "ENERGY", "PI"},
          {"1I", "1I", "1I", "1E", "1E", "1E", "1E", "1E", "1J"},
          {"", "pixel", "pixel", "pixel", "pixel", "pixel", "pixel", "eV", "chan"}, n);
  f.key("HDUCLASS", std::string("OGIP"));
  f.key("HDUCLAS1", std::string("EVENTS"));
  mission_keys(f);
  f.key("RA_NOM", blank.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", blank.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", blank.roll_deg, "[deg] Nominal Roll");
  f.comment("Synthetic blank-sky background: particle-like events on I2 I3 S1-S4.");
  std::vector<short> s1(static_cast<std::size_t>(n));
  std::vector<float> f1(static_cast<std::size_t>(n));
  std::vector<int> i1(static_cast<std::size_t>(n));
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].ccd);
  f.column(1, TSHORT, 1, s1);
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].chipx);
  f.column(2, TSHORT, 1, s1);
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].chipy);
  f.column(3, TSHORT, 1, s1);
  const double Event::*cols[4] = {&Event::detx, &Event::dety, &Event::x, &Event::y};
  for (int c = 0; c < 4; ++c) {
    for (long k = 0; k < n; ++k) f1[k] = static_cast<float>(evs[k].*cols[c]);
    f.column(4 + c, TFLOAT, 1, f1);
  }
  for (long k = 0; k < n; ++k) f1[k] = static_cast<float>(evs[k].energy_ev);
  f.column(8, TFLOAT, 1, f1);
  for (long k = 0; k < n; ++k) i1[k] = pi_of(evs[k].energy_ev);
  f.column(9, TINT, 1, i1);
  f.checksum();
}

// The observation's aspect offsets: one record a second, the dither offsets
// of the moment in sky pixels, no roll or SIM offsets.
void write_aspoff(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  const long n = static_cast<long>(kDuration);
  f.table("ASPOFF", {"time", "x_offsets", "y_offsets", "roll_offsets", "stf_y", "stf_z"},
          {"1D", "1E", "1E", "1E", "1E", "1E"}, {"s", "pixel", "pixel", "deg", "mm", "mm"}, n);
  mission_keys(f);
  time_keys(f);
  f.key("RA_NOM", kPointing.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", kPointing.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", kPointing.roll_deg, "[deg] Nominal Roll");
  std::vector<double> t(static_cast<std::size_t>(n));
  std::vector<float> dx(t.size()), dy(t.size()), zero(t.size(), 0.0f);
  for (long k = 0; k < n; ++k) {
    t[k] = kTstart + 0.5 + static_cast<double>(k);
    double ox, oy;
    dither(kPointing, t[k], ox, oy);
    dx[k] = static_cast<float>(ox);
    dy[k] = static_cast<float>(oy);
  }
  f.column(1, TDOUBLE, 1, t);
  f.column(2, TFLOAT, 1, dx);
  f.column(3, TFLOAT, 1, dy);
  f.column(4, TFLOAT, 1, zero);
  f.column(5, TFLOAT, 1, zero);
  f.column(6, TFLOAT, 1, zero);
  f.checksum();
}

// ---- event islands ----

// X-ray events spread their charge over the 3x3 pixels about the event's
// own; a cosmic-ray or particle event also leaves charge in the outer ring
// of its 5x5 island, which is what the island cleaner looks for.
void write_islands(const std::string& path5, const std::string& path3, long nrows,
                   std::uint64_t seed) {
  Rng r(seed ^ 0x9e3779b9u);
  std::vector<std::array<short, 25>> isl(static_cast<std::size_t>(nrows));
  std::vector<short> ccd(static_cast<std::size_t>(nrows)), grade(ccd.size());
  for (long k = 0; k < nrows; ++k) {
    auto& a = isl[static_cast<std::size_t>(k)];
    for (auto& v : a) v = static_cast<short>(std::lround(2.5 * r.normal()));
    const double centre = 150 + 400 * r.uniform();
    a[12] = static_cast<short>(std::lround(centre));
    // Charge split into one neighbour and its corner for some events.
    if (r.uniform() < 0.45) {
      static constexpr int kNeighbours[4] = {7, 11, 13, 17};
      a[kNeighbours[static_cast<int>(4 * r.uniform()) % 4]] += static_cast<short>(std::lround(0.25 * centre));
    }
    const bool particle = r.uniform() < 0.12;
    if (particle) {
      // A track across the island: charge in the outer ring.
      const int row = static_cast<int>(5 * r.uniform()) % 5;
      for (int i = 0; i < 5; ++i) a[static_cast<std::size_t>(row * 5 + i)] += static_cast<short>(40 + std::lround(60 * r.uniform()));
    }
    ccd[static_cast<std::size_t>(k)] = static_cast<short>(kActiveCcds[static_cast<int>(kNumActive * r.uniform()) % kNumActive]);
    grade[static_cast<std::size_t>(k)] = static_cast<short>(particle ? 7 : draw_grade(r));
  }
  for (int which = 0; which < 2; ++which) {
    const bool five = which == 0;
    Fits f(five ? path5 : path3);
    f.empty_primary();
    mission_keys(f);
    f.checksum();
    if (five)
      f.table("EVENTS", {"CCD_ID", "STATUS", "GRADE", "FLTGRADE", "PHAS"}, {"1I", "32X", "1I", "1I", "25I"},
              {"", "", "", "", "adu"}, nrows);
    else
      f.table("EVENTS", {"CCD_ID", "GRADE", "PHAS"}, {"1I", "1I", "9I"}, {"", "", "adu"}, nrows);
    mission_keys(f);
    f.key("DATAMODE", std::string(five ? "VFAINT" : "FAINT"), "Data mode");
    f.comment("Synthetic event islands: X-ray events and about 12% particle tracks.");
    std::vector<short> phas;
    for (long k = 0; k < nrows; ++k) {
      const auto& a = isl[static_cast<std::size_t>(k)];
      if (five) {
        phas.insert(phas.end(), a.begin(), a.end());
      } else {
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) phas.push_back(a[static_cast<std::size_t>(j * 5 + i)]);
      }
    }
    f.column(1, TSHORT, 1, ccd);
    if (five) {
      std::vector<char> status(static_cast<std::size_t>(nrows) * 32, 0);
      fits_write_col_bit(f.f, 2, 1, 1, static_cast<LONGLONG>(status.size()), status.data(), &f.status);
      f.check("STATUS");
      f.column(3, TSHORT, 1, grade);
      f.column(4, TSHORT, 1, grade);
      f.column(5, TSHORT, 1, phas);
    } else {
      f.column(2, TSHORT, 1, grade);
      f.column(3, TSHORT, 1, phas);
    }
    f.checksum();
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: demogen [--calib] [--events] [--spectrum] [--background] [--islands] "
               "[--rows N] [--seed S] OUTDIR\n");
  return 2;
}

int run(int argc, char** argv) {
  bool calib = false, events = false, spectrum = false, background = false, islands = false;
  long rows = 60000;
  std::uint64_t seed = 20070703;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--calib") calib = true;
    else if (a == "--events") events = true;
    else if (a == "--spectrum") spectrum = true;
    else if (a == "--background") background = true;
    else if (a == "--islands") islands = true;
    else if ((a == "--rows" || a == "--seed") && i + 1 < argc) {
      char* end = nullptr;
      const char* v = argv[++i];
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (!*v || *end || (a == "--rows" && (n < 100 || n > 50000000ULL))) {
        std::fprintf(stderr, "demogen: bad value for %s: %s\n", a.c_str(), v);
        return 2;
      }
      if (a == "--rows") rows = static_cast<long>(n);
      else seed = n;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (!calib && !events && !spectrum && !background && !islands) calib = events = true;
  std::filesystem::create_directories(out);
  if (calib) {
    write_qe(out + "/acis_qe.fits");
    write_axeffa(out + "/hrma_axeffa.fits");
    write_vignet(out + "/hrma_vignet.fits");
    std::printf("calibration set: %s/acis_qe.fits (AXAF_QE, CCD_ID 0-9), hrma_axeffa.fits, hrma_vignet.fits\n",
                out.c_str());
  }
  if (events || spectrum) {
    const std::vector<Event> evs = make_events(rows, seed);
    if (events) {
      write_events(out + "/events.fits", evs);
      write_expmap(out + "/expmap.fits");
      const Components c = split_rows(rows);
      std::printf("observation: %s/events.fits, %ld events (point source %ld, cluster %ld, sky %ld, "
                  "particles %ld, flare %ld), %s/expmap.fits\n",
                  out.c_str(), rows, c.point, c.extended, c.sky, c.particle, c.flare, out.c_str());
    }
    if (spectrum) {
      write_spectrum(out + "/pointsrc.pha", evs);
      std::printf("spectrum: %s/pointsrc.pha (weight map + SPECTRUM)\n", out.c_str());
    }
  }
  if (background) {
    const long nbg = std::max(100L, rows / 3);
    write_background(out + "/bg_events.fits", nbg, seed);
    write_aspoff(out + "/aspoff.fits");
    std::printf("background: %s/bg_events.fits (%ld blank-sky events), %s/aspoff.fits (ASPOFF)\n",
                out.c_str(), nbg, out.c_str());
  }
  if (islands) {
    const long nisl = std::max(100L, rows / 30);
    write_islands(out + "/islands.fits", out + "/islands3.fits", nisl, seed);
    std::printf("islands: %s/islands.fits (5x5), %s/islands3.fits (3x3), %ld events\n", out.c_str(),
                out.c_str(), nisl);
  }
  return 0;
}

}  // namespace
}  // namespace demogen

int main(int argc, char** argv) {
  try {
    return demogen::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demogen: %s\n", e.what());
    return 1;
  }
}
