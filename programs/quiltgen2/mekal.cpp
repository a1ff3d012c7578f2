// The MEKAL thermal-plasma model as a reference spectrum: a table of model
// spectra on a temperature grid, interpolated in T, binned into 20
// logarithmic bins over the band and absorbed by the hydrogen column.
#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "calib/sigism.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen2 {

namespace {

// Builds a reference spectrum from a thermal-plasma table when the run gives a temperature instead
// of a spectrum file. form_refspec_ reads the parameters, lays out logarithmic energy edges and
// hands them to mekal_, which fills one value per bin; form_refspec_ then applies the absorption
// and stores the bins. The first mekal_ call loads the table into the process-wide MekalState,
// where later calls find it. Temperature rows and energy bins are counted from 1 in the
// interpolation and shifted to 0 at the vector access. Input that cannot be used ends the program,
// so callers get no error code.
constexpr int kMaxMekalEnergies = 3000;
constexpr int kMaxMekalTemps = 50;
constexpr int kLineColumns = 14;
constexpr int kModelBins = 20;
// Where an installation keeps its MEKAL table when mekal_model_file is not given.
constexpr const char* kDefaultMekalFile = "/usr/local/share/quiltgen2/mekal.fits";

[[noreturn]] void stop_line(const std::string& line) {
  std::fflush(stdout);
  util::say_err(line);
  util::stop(1);
}

// cfitsio calls do nothing once status is positive, so the steps need no test in between and the
// first error survives. out comes back with ne elements even then, which lets loadmekalfile_ add
// it up before it looks at status.
void read_vector(fitsfile* f, const char* name, long row, int ne, std::vector<float>& out,
                 int& status) {
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  // A shorter vector would make the read run on into the next rows.
  int type = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(f, col, &type, &repeat, &width, &status);
  if (status == 0 && repeat < ne) status = BAD_ELEM_NUM;
  out.assign(static_cast<std::size_t>(ne), 0.0f);
  float nulval = 0.0f;
  int anynul = 0;
  fits_read_col(f, TFLOAT, col, row, 1, ne, &nulval, out.data(), &anynul, &status);
}

}  // namespace

MekalState& mekal_state() {
  static MekalState s;
  return s;
}

void loadmekalfile_(const std::string& file, MekalState& s) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(file, READONLY, status);
  long ne = 0, nt = 0;
  std::vector<float> intp, add, sum1, line;
  if (status == 0) {
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("ENERGIES"), 0, &status);
    fits_get_num_rows(f, &ne, &status);
    if (status == 0 && ne > kMaxMekalEnergies) stop_line("increase nemax in loadmekalfile");
    // An empty table is no error to cfitsio, so a status is set by hand to reach the common report
    // at the end.
    if (status == 0 && ne < 1) status = BAD_ROW_NUM;
    if (status == 0) {
      s.elo.assign(static_cast<std::size_t>(ne), 0.0f);
      s.ehi.assign(static_cast<std::size_t>(ne), 0.0f);
      int clo = 0, chi = 0;
      fits_get_colnum(f, CASEINSEN, const_cast<char*>("ENERG_LO"), &clo, &status);
      fits_get_colnum(f, CASEINSEN, const_cast<char*>("ENERG_HI"), &chi, &status);
      float nulval = 0.0f;
      int anynul = 0;
      fits_read_col(f, TFLOAT, clo, 1, 1, ne, &nulval, s.elo.data(), &anynul, &status);
      fits_read_col(f, TFLOAT, chi, 1, 1, ne, &nulval, s.ehi.data(), &anynul, &status);
    }
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("SPECTRA"), 0, &status);
    fits_get_num_rows(f, &nt, &status);
    if (status == 0 && nt > kMaxMekalTemps) stop_line("increase ntmax in loadmekalfile");
    if (status == 0 && nt < 1) status = BAD_ROW_NUM;
    if (status == 0) {
      const int n = static_cast<int>(ne);
      s.ne = n;
      s.nt = static_cast<int>(nt);
      s.t.assign(static_cast<std::size_t>(nt), 0.0f);
      int cpar = 0;
      fits_get_colnum(f, CASEINSEN, const_cast<char*>("PARAMVAL"), &cpar, &status);
      for (long k = 1; k <= nt && status == 0; ++k) {
        float nulval = 0.0f;
        int anynul = 0;
        fits_read_col(f, TFLOAT, cpar, k, 1, 1, &nulval, &s.t[static_cast<std::size_t>(k - 1)],
                      &anynul, &status);
      }
      s.c.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(nt), 0.0f);
      s.l.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(nt), 0.0f);
      for (long k = 1; k <= nt && status == 0; ++k) {
        read_vector(f, "INTPSPEC", k, n, intp, status);
        read_vector(f, "ADDSP001", k, n, add, status);
        line.assign(static_cast<std::size_t>(n), 0.0f);
        // Columns 2 to 14 are summed into one vector that mekal_ scales by the abundance. Column 1
        // stays out of the sum because it joins INTPSPEC in the part that the abundance does not
        // touch.
        for (int c = 2; c <= kLineColumns && status == 0; ++c) {
          const std::string name = "ADDSP" + util::fmt_i(c, 3, 3);
          read_vector(f, name.c_str(), k, n, sum1, status);
          for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] += sum1[static_cast<std::size_t>(i)];
        }
        if (status != 0) break;
        // Temperatures follow one another in blocks of n energies: with n = 1000, row k = 3 starts
        // at 2000. mekal_ computes the same offsets.
        const std::size_t base = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n);
        for (int i = 0; i < n; ++i) {
          const std::size_t ii = static_cast<std::size_t>(i);
          // Kept as a logarithm because mekal_ interpolates this part in log space against 1/T;
          // the line sum stays linear.
          s.c[base + ii] = std::log(intp[ii] + add[ii]);
          s.l[base + ii] = line[ii];
        }
      }
    }
    const int st = f.close();
    // A close error counts only if nothing failed earlier, so the first cause is the one reported.
    if (status == 0) status = st;
  }
  if (status != 0) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    stop_line(std::string(util::trim(file)) + ": " + text);
  }
}

// Needs n + 1 ascending edges, a positive t and a table whose temperatures ascend. The flag is set
// after loadmekalfile_ returns, and a failed load does not return.
void mekal_(float t, float abund, float z, int n, const float* edges, float* spectrum) {
  MekalState& s = mekal_state();
  if (!s.loaded) {
    std::string file;
    {
      params::ExpansionOn expansion;
      file = std::string(util::significant(params::get_cl_par_("mekal_model_file")));
    }
    if (!params::defined_(file)) file = kDefaultMekalFile;
    loadmekalfile_(file, s);
    s.loaded = true;
  }
  const int nt = s.nt, ne = s.ne;
  int k1 = 1, k2 = 2;
  // Two rows are needed because both sets of weights divide by the difference between them.
  if (nt < 2) stop_line("The MekaL table needs at least two temperatures");
  if (t < s.t[0]) {
    std::fflush(stdout);
    util::say_err((util::FreeLine() << "warning: T<" << s.t[0] << ", the minimum value for MekaL grid").str());
    // Outside the grid the nearest pair is extrapolated, not clamped. With rows at 1 and 2 and t =
    // 0.5, w1 = 1.5 and w2 = -0.5, while u1 = 3 and u2 = -2.
    k1 = 1;
    k2 = 2;
  } else if (t >= s.t[static_cast<std::size_t>(nt - 1)]) {
    std::fflush(stdout);
    util::say_err((util::FreeLine() << "warning: T>" << s.t[static_cast<std::size_t>(nt - 1)]
                                    << ", the maximum value for MekaL grid")
                      .str());
    k1 = nt - 1;
    k2 = nt;
  } else {
    for (int k = 1; k < nt; ++k) {
      if (s.t[static_cast<std::size_t>(k - 1)] <= t && t < s.t[static_cast<std::size_t>(k)]) {
        k1 = k;
        k2 = k + 1;
      }
    }
  }
  const float t1 = s.t[static_cast<std::size_t>(k1 - 1)], t2 = s.t[static_cast<std::size_t>(k2 - 1)];
  const float w1 = (t2 - t) / (t2 - t1), w2 = (t - t1) / (t2 - t1);
  // Weights linear in 1/T, as suits a continuum that falls like exp(-E/T). For rows at 1 and 2 and
  // t = 1.5, u1 = 1/3 and u2 = 2/3, where w1 and w2 are both 0.5.
  const float u1 = (1.0f / t - 1.0f / t2) / (1.0f / t1 - 1.0f / t2);
  const float u2 = (1.0f / t1 - 1.0f / t) / (1.0f / t1 - 1.0f / t2);
  const std::size_t b1 = static_cast<std::size_t>(k1 - 1) * static_cast<std::size_t>(ne);
  const std::size_t b2 = static_cast<std::size_t>(k2 - 1) * static_cast<std::size_t>(ne);
  auto f = [&](int i) {
    const std::size_t ii = static_cast<std::size_t>(i - 1);
    return std::exp(u1 * s.c[b1 + ii] + u2 * s.c[b2 + ii]) +
           abund * (w1 * s.l[b1 + ii] + w2 * s.l[b2 + ii]);
  };
  auto lo_of = [&](int i) { return s.elo[static_cast<std::size_t>(i - 1)]; };
  auto hi_of = [&](int i) { return s.ehi[static_cast<std::size_t>(i - 1)]; };
  // Both bin ends are inclusive, so an energy on a shared edge goes to the lower bin. Starting at
  // an earlier result is enough because the edges ascend.
  auto find = [&](float e, int from) {
    for (int i = from; i <= ne; ++i)
      if (lo_of(i) <= e && e <= hi_of(i)) return i;
    std::fflush(stdout);
    util::say_err((util::FreeLine() << e << " is outside the MekaL energy grid").str());
    util::stop(1);
  };
  int prev = 1;
  for (int b = 1; b <= n; ++b) {
    // The observed edges are moved to the source frame before the lookup: z = 0.1 turns 2..3 into
    // 2.2..3.3.
    const float lo = (1.0f + z) * edges[b - 1], hi = (1.0f + z) * edges[b];
    const int i1 = find(lo, prev);
    const int i2 = find(hi, i1);
    prev = i1;
    float v;
    if (i1 == i2) {
      v = f(i1) * (hi - lo) / (hi_of(i1) - lo_of(i1));
    } else {
      // Table values are totals per bin, so the end bins count by the fraction covered. With table
      // bins 1.0..1.1, 1.1..1.2 and 1.2..1.3, the range 1.05..1.22 takes 0.5, 1 and 0.2 of them.
      v = f(i1) * (hi_of(i1) - lo) / (hi_of(i1) - lo_of(i1));
      for (int i = i1 + 1; i < i2; ++i) v += f(i);
      v += f(i2) * (hi - lo_of(i2)) / (hi_of(i2) - lo_of(i2));
    }
    spectrum[b - 1] = v * 1e-14f;
  }
}

// Sets name to kUndefined and leaves the other outputs alone when T, emin or emax is missing;
// driver reads that as having no spectrum.
void form_refspec_(std::string& name, float& emin, float& emax, Spectrum& spec, int capacity) {
  for (const char* p : {"T", "emin", "emax"}) {
    if (!params::defined_(params::get_cl_par_(p))) {
      name = params::kUndefined;
      return;
    }
  }
  float t = 0, abund = 0, z = 0, nh = 0;
  params::get_parameter_value_("T", t, "e");
  params::get_pv_default_("abund", abund, 0.3f, "e");
  params::get_pv_default_("z", z, 0.0f, "e");
  params::get_pv_default_("nH", nh, 2e20f, "e");
  // Small columns are taken in units of 1e22: 0.02 becomes 2e20, while the default 2e20 passes
  // unchanged.
  if (nh < 1e10f) nh = nh * 1e22f;
  params::get_parameter_value_("emin", emin, "e");
  params::get_parameter_value_("emax", emax, "e");
  // The logarithmic edges need a band of positive energies.
  if (!(emin > 0.0f) || !(emax > emin))
    util::exiterror_("The model spectrum needs 0 < emin < emax");
  name = "MEKAL";
  const int n = std::min(kModelBins, capacity);
  std::vector<float> edges(static_cast<std::size_t>(n) + 1);
  const float lmin = std::log(emin), step = std::log(emax / emin);
  // Equal steps in log energy: for 0.5..8 and 20 bins neighbouring edges differ by a factor of
  // about 1.149, and edge 10 is 2.
  for (int i = 0; i <= n; ++i)
    edges[static_cast<std::size_t>(i)] =
        std::exp(lmin + static_cast<float>(i) * step / static_cast<float>(n));
  std::vector<float> counts(static_cast<std::size_t>(n));
  mekal_(t, abund, z, n, edges.data(), counts.data());
  spec = Spectrum();
  for (int b = 1; b <= n; ++b) {
    const float lo = edges[static_cast<std::size_t>(b - 1)], hi = edges[static_cast<std::size_t>(b)];
    // Absorption uses the observed energy at the bin's midpoint, without the redshift factor, and
    // converts keV to eV for the cross-section.
    const float tau = calib::sigism_(1000.0f * (lo + hi) * 0.5f) * nh;
    const float c = counts[static_cast<std::size_t>(b - 1)];
    spec.elo.push_back(lo);
    spec.ehi.push_back(hi);
    spec.counts.push_back(tau >= 50.0f ? 0.0f : c * std::exp(-tau));
  }
}

}  // namespace quiltgen2
