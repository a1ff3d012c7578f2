#pragma once
// What the two chip-map makers' tests share: the calibration inputs of a run
// whose effect can be worked out by hand (flat mirror area, flat vignetting,
// QE curves per CCD, the inputs of contamination mode ON) or that vary so
// that a value taken at the wrong place shows, fitsverify and a reader for
// the written maps, and the set-up of chip-map runs in the test's own
// process.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/read_pixlib_pars.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace testkit::chip_map {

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

// The parameters of contamination mode ON: a GTI file of one interval
// starting day days after 1998.0 and a qe_cont curve of the given
// (energy, transmission) points.
std::vector<std::string> contamination_on_args(const TempDir& dir, double days,
                                               const std::vector<std::pair<double, double>>& curve);

// ---- The chip-map routines run in the test's own process ----
// These call the geometry library and testkit::reset_all_state, which the
// test kit itself does not link; they are defined here for the tests and
// benchmarks that do.

// Starts a run as the program would with the command line args (the
// program's name first): every table cleared and the geometry set up for
// the pointing the tests use (aim point as1, fp-1.1).
inline void start_chip_map_run(const std::vector<std::string>& args) {
  reset_all_state();
  util::set_process_arguments(args);
  geometry::ini_pixlib_("as1", "fp-1.1");
}

// Ends it: no arguments, every table cleared for what comes next.
inline void end_chip_map_run() { reset_all_state(); }

}  // namespace testkit::chip_map
