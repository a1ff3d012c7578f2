#pragma once
// Fixture builders for the chip-map maker's tests: reference-spectrum tables
// and MEKAL model tables, and the plain QE weighting its weighting routine
// must equal. What both chip-map makers' tests use is in
// testing/fixtures_chip_map.h.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_chip_map.h"
#include "testing/testkit.h"

namespace testkit::quiltgen2 {

// A two-column reference spectrum: "E counts" per line.
std::string spec_table_text(const std::vector<std::pair<double, double>>& rows);

// A MEKAL table: ENERGIES (ENERG_LO, ENERG_HI) and SPECTRA (PARAMVAL,
// INTPSPEC, ADDSP001..ADDSP014). intpspec(i, k) and addsp(c, i, k) give the
// values of table bin i (1-based) at temperature k (1-based), column c 1..14.
struct MekalTable {
  std::vector<double> elo, ehi, temps;
  std::function<double(int, int)> intpspec = [](int, int) { return 1.0; };
  std::function<double(int, int, int)> addsp = [](int, int, int) { return 0.0; };
};
// Table bins of width step from lo up to hi.
MekalTable mekal_grid(double lo, double hi, double step, const std::vector<double>& temps);
void write_mekal_table(const std::string& path, const MekalTable& t);

// The QE weighting of a DET map with the mirror as a plain loop over pixels
// and energies, one calibration call each: the reference the weighting
// routine must equal value for value.
inline void plain_qe_weighting(std::vector<float>& map, const std::vector<int>& poscode, int nx,
                               int bin, const ::quiltgen2::Spectrum& spec, float emin, float emax) {
  const int nb = spec.n();
  std::vector<float> e(static_cast<std::size_t>(nb)), area(e.size());
  int bmin = nb, bmax = 1;
  for (int b = 1; b <= nb; ++b) {
    const std::size_t k = static_cast<std::size_t>(b - 1);
    e[k] = (spec.elo[k] + spec.ehi[k]) * 0.5f;
    if (e[k] >= emin && e[k] <= emax) {
      if (bmin > bmax) bmin = b;
      bmax = b;
    }
    area[k] = calib::hrma_onaxis_ea_(e[k]);
  }
  for (std::size_t p = 0; p < map.size(); ++p) {
    if (poscode[p] == -1) continue;
    int ccd, cx, cy;
    ::quiltgen2::poscode_to_chip_(poscode[p], ccd, cx, cy);
    const int i = static_cast<int>(p % static_cast<std::size_t>(nx)) + 1;
    const int j = static_cast<int>(p / static_cast<std::size_t>(nx)) + 1;
    float theta, phi;
    calib::detpix2pol_acis_(chip_map::det_centre(i, bin), chip_map::det_centre(j, bin), theta, phi);
    float num = 0.0f, den = 0.0f;
    for (int b = bmin; b <= bmax; ++b) {
      const std::size_t k = static_cast<std::size_t>(b - 1);
      const float v = calib::hrma_vignetting_(e[k], theta, phi);
      float q0, q;
      ::quiltgen2::ccd_qe2_(e.data(), b, nb, static_cast<float>(cx), static_cast<float>(cy), ccd,
                            q0, q);
      num += v * spec.counts[k] * q * area[k];
      den += area[k] * spec.counts[k] * q0;
    }
    map[p] = num * map[p] / den;
  }
}

}  // namespace testkit::quiltgen2
