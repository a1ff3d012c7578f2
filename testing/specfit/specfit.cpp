// specfit: the main job's proof that a spectrum, its ARF and its RMF fit
// together. Folds an absorbed power law through the ARF and the RMF and fits
// its photon index and column density to the spectrum's counts with the
// C-statistic (the normalisation is profiled out analytically).
//
//   specfit PHA ARF RMF [EMIN EMAX] [TRUE_INDEX TRUE_NH22]
//
// The absorption is the standard interstellar cross-section (the Morrison &
// McCammon fit of the calibration library, the one fitting packages use), the
// same one the demo's generator draws from, so that the column density is
// comparable with its truth and with any other package's fit. Channels whose
// whole EBOUNDS range lies inside [EMIN, EMAX] keV (default 0.5-8) are fitted.
// With the truth given, the exit status is 3 when a fitted value lies more
// than 3 sigma from it. Reads the files with cfitsio directly: a check
// independent of the suite's own readers.
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "calib/sigism.h"

namespace {

struct Fits {
  fitsfile* f = nullptr;
  int status = 0;
  std::string name;
  explicit Fits(const std::string& n) : name(n) {
    fits_open_file(&f, n.c_str(), READONLY, &status);
    check("open");
  }
  ~Fits() {
    int s = 0;
    if (f) fits_close_file(f, &s);
  }
  void check(const std::string& what) {
    if (status != 0) {
      char text[FLEN_STATUS];
      fits_get_errstatus(status, text);
      throw std::runtime_error(name + ": " + what + ": " + text);
    }
  }
  void move(const char* extname) {
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>(extname), 0, &status);
    check(std::string("no ") + extname + " extension");
  }
  long rows() {
    long n = 0;
    fits_get_num_rows(f, &n, &status);
    check("rows");
    return n;
  }
  int col(const char* name_) {
    int c = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name_), &c, &status);
    check(std::string("no column ") + name_);
    return c;
  }
  std::vector<double> column(const char* name_) {
    const long n = rows();
    std::vector<double> v(static_cast<std::size_t>(n));
    if (n > 0) fits_read_col(f, TDOUBLE, col(name_), 1, 1, n, nullptr, v.data(), nullptr, &status);
    check(std::string("read ") + name_);
    return v;
  }
  double key(const char* k) {
    double v = 0;
    fits_read_key(f, TDOUBLE, k, &v, nullptr, &status);
    check(std::string("keyword ") + k);
    return v;
  }
};

struct Spectrum {
  std::vector<int> channel;
  std::vector<double> counts;
  double exposure = 0;
};

struct Response {
  std::vector<double> elo, ehi, area;  // per energy bin (ARF x RMF grid)
  // Sparse rows: for each energy, (channel, value) pairs.
  std::vector<std::vector<std::pair<int, double>>> row;
  std::vector<int> channel;            // EBOUNDS
  std::vector<double> emin, emax;
};

Spectrum read_spectrum(const std::string& path) {
  Fits f(path);
  f.move("SPECTRUM");
  Spectrum s;
  for (double c : f.column("CHANNEL")) s.channel.push_back(static_cast<int>(std::lround(c)));
  s.counts = f.column("COUNTS");
  s.exposure = f.key("EXPOSURE");
  return s;
}

void read_arf(const std::string& path, Response& r) {
  Fits f(path);
  f.move("SPECRESP");
  r.elo = f.column("ENERG_LO");
  r.ehi = f.column("ENERG_HI");
  r.area = f.column("SPECRESP");
}

void read_rmf(const std::string& path, Response& r) {
  Fits f(path);
  fits_movnam_hdu(f.f, BINARY_TBL, const_cast<char*>("MATRIX"), 0, &f.status);
  if (f.status == BAD_HDU_NUM) {
    f.status = 0;
    fits_clear_errmsg();
    f.move("SPECRESP MATRIX");
  }
  f.check("no MATRIX extension");
  const std::vector<double> elo = f.column("ENERG_LO"), ehi = f.column("ENERG_HI");
  if (elo.size() != r.elo.size())
    throw std::runtime_error("the ARF has " + std::to_string(r.elo.size()) +
                             " energy bins and the RMF " + std::to_string(elo.size()));
  for (std::size_t i = 0; i < elo.size(); ++i) {
    if (std::fabs(elo[i] - r.elo[i]) > 1e-5 * std::max(1.0, elo[i]) ||
        std::fabs(ehi[i] - r.ehi[i]) > 1e-5 * std::max(1.0, ehi[i]))
      throw std::runtime_error("ARF and RMF energy grids differ at bin " + std::to_string(i + 1));
  }
  const int cng = f.col("N_GRP"), cf = f.col("F_CHAN"), cn = f.col("N_CHAN"), cm = f.col("MATRIX");
  const long n = f.rows();
  r.row.assign(static_cast<std::size_t>(n), {});
  // MATRIX is a variable-length column (a negative type) or a fixed one.
  int type = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(f.f, cm, &type, &repeat, &width, &f.status);
  for (long i = 1; i <= n; ++i) {
    int ngrp = 0;
    fits_read_col(f.f, TINT, cng, i, 1, 1, nullptr, &ngrp, nullptr, &f.status);
    std::vector<int> fch(static_cast<std::size_t>(std::max(ngrp, 1))), nch(fch.size());
    if (ngrp > 0) {
      fits_read_col(f.f, TINT, cf, i, 1, ngrp, nullptr, fch.data(), nullptr, &f.status);
      fits_read_col(f.f, TINT, cn, i, 1, ngrp, nullptr, nch.data(), nullptr, &f.status);
    }
    long len = repeat, off = 0;
    if (type < 0) fits_read_descript(f.f, cm, i, &len, &off, &f.status);
    std::vector<double> m(static_cast<std::size_t>(std::max(len, 1L)));
    if (len > 0) fits_read_col(f.f, TDOUBLE, cm, i, 1, len, nullptr, m.data(), nullptr, &f.status);
    f.check("MATRIX row " + std::to_string(i));
    std::size_t k = 0;
    for (int g = 0; g < ngrp; ++g)
      for (int c = 0; c < nch[static_cast<std::size_t>(g)] && k < m.size(); ++c, ++k)
        r.row[static_cast<std::size_t>(i - 1)].push_back({fch[static_cast<std::size_t>(g)] + c, m[k]});
  }
  f.move("EBOUNDS");
  for (double c : f.column("CHANNEL")) r.channel.push_back(static_cast<int>(std::lround(c)));
  r.emin = f.column("E_MIN");
  r.emax = f.column("E_MAX");
}

// Cross-section per H atom in units of 1e-22 cm^2, the column being in 1e22 cm^-2.
double sigma_abs(double e_kev) {
  return 1e22 * static_cast<double>(calib::sigism_(static_cast<float>(1000.0 * e_kev)));
}

// Counts per channel (index into the spectrum) for a unit normalisation.
std::vector<double> fold(const Response& r, const Spectrum& s, double index, double nh22,
                         int first_channel) {
  std::vector<double> m(s.counts.size(), 0.0);
  for (std::size_t i = 0; i < r.elo.size(); ++i) {
    // Photon flux in the bin by Simpson's rule: the bins are narrow.
    auto flux = [&](double e) { return std::pow(e, -index) * std::exp(-nh22 * sigma_abs(e)); };
    const double a = r.elo[i], b = r.ehi[i];
    const double ph = (b - a) / 6.0 * (flux(a) + 4 * flux(0.5 * (a + b)) + flux(b));
    const double w = ph * r.area[i] * s.exposure;
    for (const auto& [ch, v] : r.row[i]) {
      const long k = ch - first_channel;
      if (k >= 0 && k < static_cast<long>(m.size())) m[static_cast<std::size_t>(k)] += w * v;
    }
  }
  return m;
}

struct Fit {
  const Spectrum& s;
  const Response& r;
  std::vector<std::size_t> use;  // spectrum indices fitted
  int first_channel;
  // C-statistic with the normalisation at its optimum for (index, nh).
  double cstat(double index, double nh22, double* norm = nullptr) const {
    if (nh22 < 0) return 1e300;
    const std::vector<double> m = fold(r, s, index, nh22, first_channel);
    double sn = 0, sm = 0;
    for (std::size_t k : use) {
      sn += s.counts[k];
      sm += m[k];
    }
    if (!(sm > 0)) return 1e300;
    const double k_norm = sn / sm;
    if (norm) *norm = k_norm;
    double c = 0;
    for (std::size_t k : use) {
      const double mk = k_norm * m[k], n = s.counts[k];
      if (mk <= 0) {
        if (n > 0) return 1e300;
        continue;
      }
      c += 2 * (mk - n + (n > 0 ? n * std::log(n / mk) : 0.0));
    }
    return c;
  }
};

// Nelder-Mead on two parameters.
void minimise(const Fit& fit, double& x, double& y) {
  double p[3][2] = {{x, y}, {x + 0.2, y}, {x, y + 0.1}};
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = fit.cstat(p[i][0], p[i][1]);
  for (int it = 0; it < 400; ++it) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return v[a] < v[b]; });
    const int best = order[0], mid = order[1], worst = order[2];
    if (std::fabs(v[worst] - v[best]) < 1e-7 && it > 20) break;
    const double cx = 0.5 * (p[best][0] + p[mid][0]), cy = 0.5 * (p[best][1] + p[mid][1]);
    auto at = [&](double t, double& ox, double& oy) {
      ox = cx + t * (p[worst][0] - cx);
      oy = cy + t * (p[worst][1] - cy);
      return fit.cstat(ox, oy);
    };
    double rx, ry;
    const double vr = at(-1.0, rx, ry);
    if (vr < v[best]) {
      double ex, ey;
      const double ve = at(-2.0, ex, ey);
      if (ve < vr) {
        p[worst][0] = ex, p[worst][1] = ey, v[worst] = ve;
      } else {
        p[worst][0] = rx, p[worst][1] = ry, v[worst] = vr;
      }
    } else if (vr < v[mid]) {
      p[worst][0] = rx, p[worst][1] = ry, v[worst] = vr;
    } else {
      double kx, ky;
      const double vk = at(0.5, kx, ky);
      if (vk < v[worst]) {
        p[worst][0] = kx, p[worst][1] = ky, v[worst] = vk;
      } else {
        for (int i : {mid, worst}) {
          p[i][0] = 0.5 * (p[i][0] + p[best][0]);
          p[i][1] = 0.5 * (p[i][1] + p[best][1]);
          v[i] = fit.cstat(p[i][0], p[i][1]);
        }
      }
    }
  }
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (v[i] < v[best]) best = i;
  x = p[best][0];
  y = p[best][1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6 && argc != 8) {
    std::fprintf(stderr, "usage: specfit PHA ARF RMF [EMIN EMAX] [TRUE_INDEX TRUE_NH22]\n");
    return 2;
  }
  const double emin = argc >= 6 ? std::atof(argv[4]) : 0.5;
  const double emax = argc >= 6 ? std::atof(argv[5]) : 8.0;
  try {
    const Spectrum s = read_spectrum(argv[1]);
    Response r;
    read_arf(argv[2], r);
    read_rmf(argv[3], r);
    if (s.counts.empty() || !(s.exposure > 0)) throw std::runtime_error("empty spectrum");
    Fit fit{s, r, {}, s.channel.front()};
    double total = 0;
    for (std::size_t k = 0; k < s.channel.size(); ++k) {
      for (std::size_t j = 0; j < r.channel.size(); ++j) {
        if (r.channel[j] == s.channel[k] && r.emin[j] >= emin && r.emax[j] <= emax) {
          fit.use.push_back(k);
          total += s.counts[k];
        }
      }
    }
    double index = 2.0, nh = 0.1;
    minimise(fit, index, nh);
    double norm = 0;
    const double cmin = fit.cstat(index, nh, &norm);
    // Errors from the curvature of C about its minimum: cov = 2 H^-1.
    const double hx = 0.01, hy = 0.005;
    const double fxx = (fit.cstat(index + hx, nh) - 2 * cmin + fit.cstat(index - hx, nh)) / (hx * hx);
    const double fyy = (fit.cstat(index, nh + hy) - 2 * cmin + fit.cstat(index, nh - hy)) / (hy * hy);
    const double fxy = (fit.cstat(index + hx, nh + hy) - fit.cstat(index + hx, nh - hy) -
                        fit.cstat(index - hx, nh + hy) + fit.cstat(index - hx, nh - hy)) /
                       (4 * hx * hy);
    const double det = fxx * fyy - fxy * fxy;
    const double ex = det > 0 ? std::sqrt(2 * fyy / det) : NAN;
    const double ey = det > 0 ? std::sqrt(2 * fxx / det) : NAN;
    std::printf("fitted %zu channels (%.1f-%.1f keV), %.0f counts: C = %.1f\n", fit.use.size(),
                emin, emax, total, cmin);
    std::printf("photon index %.3f +- %.3f", index, ex);
    if (argc == 8) std::printf("   (truth %s: %.1f sigma)", argv[6], std::fabs(index - std::atof(argv[6])) / ex);
    std::printf("\nNH %.3f +- %.3f 1e22 cm**-2", nh, ey);
    if (argc == 8) std::printf("   (truth %s: %.1f sigma)", argv[7], std::fabs(nh - std::atof(argv[7])) / ey);
    std::printf("\n");
    if (argc == 8) {
      const double dx = std::fabs(index - std::atof(argv[6])) / ex;
      const double dy = std::fabs(nh - std::atof(argv[7])) / ey;
      if (dx <= 1 && dy <= 1)
        std::printf("both within their 1 sigma errors of the truth\n");
      else
        std::printf("within %.1f sigma of the truth\n", std::max(dx, dy));
      // Beyond 3 sigma the products do not describe the same source.
      if (!(dx <= 3 && dy <= 3)) return 3;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "specfit: %s\n", e.what());
    return 1;
  }
  return 0;
}
