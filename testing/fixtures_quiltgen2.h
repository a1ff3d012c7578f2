#pragma once
// Fixture builders for the chip-map maker's tests: calibration inputs whose
// effect can be worked out by hand (flat mirror area, flat vignetting, QE
// curves per CCD), reference-spectrum tables and MEKAL model tables.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"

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

}  // namespace testkit::quiltgen2
