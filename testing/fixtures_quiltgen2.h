#pragma once
// Fixture builders for the chip-map maker's tests: calibration inputs whose
// effect can be worked out by hand (flat mirror area, flat vignetting, QE
// curves per CCD), reference-spectrum tables and MEKAL model tables; a
// reader of written chip maps; the set-up of chip-map runs in the test's own
// process.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/qeu.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/testkit.h"
#include "util/program_exit.h"
#include "util/run_files.h"

namespace testkit::quiltgen2 {

// fitsverify on a chip map: no errors, and no warnings but the two that its
// header draws by design. A DET map's CRPIXn (the point it turns about) and
// CDELTn (its pixel size) make fitsverify expect a whole celestial WCS, but
// the map has no CTYPEn or CRVALn: it holds no sky position.
::testing::AssertionResult ChipMapVerifies(const std::string& path);

// A chip map read back: the image, and its header as cards in order and as
// keyword value texts.
struct ChipMap {
  long nx = 0, ny = 0;
  std::vector<float> v;
  std::map<std::string, std::string> keys;  // value texts
  std::vector<std::string> names;           // keyword order, COMMENT cards left out
  std::vector<std::string> cards;           // the header's cards as written
  float at(int i, int j) const { return v[static_cast<std::size_t>((i - 1) + (j - 1) * nx)]; }
};
// The primary image of path; a read that fails is a test failure.
ChipMap read_chip_map(const std::string& path);

// The DET position (in either axis) of the centre of map pixel i at bin
// factor bin.
float det_centre(int i, int bin);

// A flat on-axis area file (FITS): 100 cm^2 from 0.05 to 15 keV.
std::string write_flat_area(const TempDir& dir, const std::string& name = "area.fits");

// A flat vignetting file (FITS): 1 at every energy (0.1..15 keV), off-axis
// angle (0..80 arcmin) and azimuth.
std::string write_flat_vignet(const TempDir& dir, const std::string& name = "vign.fits");

// A QE file whose CCD n has the constant QE qe(n) from 0 to 15 keV.
std::string write_constant_qe(const TempDir& dir, const std::function<double(int)>& qe,
                              const std::string& name = "qe.fits");

// The calibration parameters of a run with unit QE, flat area and flat
// vignetting.
std::vector<std::string> unit_calibration_args(const TempDir& dir);

// Calibration inputs with real variation, so that a weighting that takes a
// value at the wrong place, energy or chip shows: a vignetting that falls
// with off-axis angle (faster at high energy) and varies with azimuth, an
// on-axis area that rises with energy, and a QE that rises with energy and
// differs from CCD to CCD.
double varying_vignet_value(double e, double theta, double phi);
std::string write_varying_vignet(const TempDir& dir, const std::string& name = "vvign.fits");
double sloped_area_value(double e);
std::string write_sloped_area(const TempDir& dir, const std::string& name = "sarea.fits");
double sloped_qe_value(double e, int ccd);
std::string write_sloped_qe(const TempDir& dir, const std::string& name = "sqe.fits");
// ccd_qe, hrma_onaxis_area and hrma_vignetting of the three files.
std::vector<std::string> varying_calibration_args(const TempDir& dir);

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

// ---- The chip-map routines run in the test's own process ----
// These call the chip-map and calibration libraries, which the test kit
// itself does not link; they are defined here for the tests and benchmarks
// that do.

// Clears every table a chip-map run fills on first use (parameters, the
// chip-map routines' state, QE, QE uniformity, contamination, mirror, the
// off-axis angles, the run's recorded files).
inline void reset_chip_map_state() {
  params::reset_for_tests();
  ::quiltgen2::reset_for_tests();
  calib::reset_ccd_qe_for_tests();
  calib::qeu_tables().reset_for_tests();
  calib::reset_contamination_for_tests();
  calib::reset_hrma_onaxis_for_tests();
  calib::reset_hrma_vignetting_for_tests();
  calib::reset_detpix2pol_for_tests();
  util::reset_run_files_for_tests();
}

// Starts a run as the program would with the command line args (the
// program's name first): the tables cleared and the geometry set up for the
// pointing the tests use (aim point as1, fp-1.1).
inline void start_chip_map_run(const std::vector<std::string>& args) {
  util::set_process_arguments(args);
  reset_chip_map_state();
  geometry::ini_pixlib_("as1", "fp-1.1");
}

// Ends it: no arguments, the tables cleared for the next test.
inline void end_chip_map_run() {
  util::set_process_arguments({});
  reset_chip_map_state();
}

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
    calib::detpix2pol_acis_(det_centre(i, bin), det_centre(j, bin), theta, phi);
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
