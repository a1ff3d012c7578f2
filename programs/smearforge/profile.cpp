#include "programs/smearforge/profile.h"

#include <cmath>

#include "params/params.h"
#include "programs/smearforge/state.h"
#include "util/messages.h"
#include "util/numerics.h"

namespace smearforge {

void find_coeff_(float e, const FefTable& t, Components& out) {
  const int n = t.nfef;
  // A table without rows gives nothing to interpolate; one of one energy has
  // no second row to bracket with and stands for every energy.
  if (n < 1) util::exiterror_("FEF table without energies in find_coeff");
  int i = n / 2;
  float w1 = 0.0f, w2 = 0.0f;
  if (n == 1 || e <= t.energy[0]) {
    i = 1;
    w1 = 1.0f;
    w2 = 0.0f;
    if (n == 1) {
      for (int k = 1; k <= kComponents; ++k) {
        const std::size_t a = t.at(1, k);
        out.fwhm[k - 1] = t.fwhm[a];
        out.pos[k - 1] = t.pos[a];
        out.ampl[k - 1] = t.ampl[a];
      }
      return;
    }
  } else if (e >= t.energy[static_cast<std::size_t>(n - 1)]) {
    i = n - 1;
    w1 = 0.0f;
    w2 = 1.0f;
  } else if (n == 2) {
    // The search over one energy cannot tell its direction and would report
    // no bracket; between the two energies the bracket can only be row 1.
    i = 1;
    util::get_weights_(e, t.energy[0], t.energy[1], w1, w2);
  } else {
    util::hunt_(t.energy.data(), n - 1, e, i);
    if (i < 1 || i > n - 1) util::exiterror_("unexpected error in find_coeff");
    util::get_weights_(e, t.energy[static_cast<std::size_t>(i - 1)],
                       t.energy[static_cast<std::size_t>(i)], w1, w2);
  }
  for (int k = 1; k <= kComponents; ++k) {
    const std::size_t a = t.at(i, k), b = t.at(i + 1, k);
    out.fwhm[k - 1] = w1 * t.fwhm[a] + w2 * t.fwhm[b];
    out.pos[k - 1] = w1 * t.pos[a] + w2 * t.pos[b];
    out.ampl[k - 1] = w1 * t.ampl[a] + w2 * t.ampl[b];
  }
}

void fill_in_matr_(float* row, int nchan, const Components& c, float eminrmf) {
  SmearState& st = state();
  if (!st.rmfshift_read) {
    params::get_pv_default_("rmfshift", st.rmfshift, 0.0f, "e");
    st.rmfshift_read = true;
  }
  for (int j = 0; j <= nchan; ++j) row[j] = 0.0f;

  float centre[10], amp[10], sigma[10];
  int kept = 0;
  for (int k = 2; k <= kComponents; ++k) {
    const float a = c.ampl[k - 1];
    const float cc = st.rmfshift + c.pos[k - 1];
    if (a != 0.0f && cc > eminrmf) {
      centre[kept] = cc;
      amp[kept] = a;
      sigma[kept] = c.fwhm[k - 1] / 2.35482f;
      ++kept;
    }
  }
  const float lo_f = c.fwhm[0], hi_f = c.pos[0];
  const float scale = c.ampl[0];
  if (kept > 0 && std::isfinite(lo_f) && std::isfinite(hi_f)) {
    // The window clamped to the row, in 64-bit so a huge window cannot overflow.
    const double lo = std::max(0.0, std::trunc(static_cast<double>(lo_f)));
    const double hi = std::min(static_cast<double>(nchan), std::trunc(static_cast<double>(hi_f)));
    // Each channel receives its Gaussians in component order whichever loop
    // runs outside, so only the channels a Gaussian can reach are visited.
    for (int g = 0; g < kept; ++g) {
      double from = lo, to = hi;
      const double s = std::fabs(static_cast<double>(sigma[g]));
      if (std::isfinite(s) && std::isfinite(centre[g])) {
        if (s == 0.0) continue;  // z infinite or undefined: fails q < 25 everywhere
        from = std::max(from, std::floor(centre[g] - 8.0 * s));
        to = std::min(to, std::ceil(centre[g] + 8.0 * s));
      }
      for (double jd = from; jd <= to; jd += 1.0) {
        const int j = static_cast<int>(jd);
        const float z = (static_cast<float>(j) - centre[g]) / sigma[g];
        const float q = 0.5f * z * z;
        if (q < 25.0f) row[j] = row[j] + scale * amp[g] * std::exp(-q);
      }
    }
  }
  float sum = 0.0f;
  for (int j = 0; j <= nchan; ++j) sum += row[j];
  if (sum > 0.0f)
    for (int j = 0; j <= nchan; ++j) row[j] = row[j] / sum;
}

}  // namespace smearforge
