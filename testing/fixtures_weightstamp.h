#pragma once
// Fixture builders for the efficiency stamper: event lists with EFF and
// EFFINV columns and sky WCS, exposure maps on the same sky, and a small
// vignetting grid.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

// The sky of the stamper's fixtures: the tangent point and pixel scale of the
// event lists' X and Y columns (reference pixel 4096.5).
inline constexpr double kStampRa = 150.0;
inline constexpr double kStampDec = 20.0;
inline constexpr double kStampSkyScale = 0.492 / 3600.0;  // degrees per sky pixel

struct StampEvent {
  double ccd = 7;  // real, so that a test can pass any value
  double chipx = 512, chipy = 512;
  double detx = 4096.5, dety = 4096.5;
  double x = 4096.5, y = 4096.5;
  double energy = 1000;  // eV
  double eff = 0, effinv = 0;
};

struct StampListOptions {
  std::string projection = "TAN";  // of the X and Y column WCS
  std::string extname = "EVENTS";
  bool with_x = true, with_y = true;
  bool with_eff = true, with_effinv = true;
  std::string eff_form = "1E", effinv_form = "1E";  // TFORM of EFF and EFFINV
  // Another TFORM for any other column ("CHIPX" -> "1K"), and more EVENTS
  // keywords (TNULLn).
  std::map<std::string, std::string> forms;
  std::vector<Key> keys;
  bool with_wcs = true;
  // Roots of the column WCS keywords left out for X or for Y ("TCRVL", ...).
  std::vector<std::string> omit_x_wcs, omit_y_wcs;
};

// An event list: empty primary, then the table (EVENTS) with TIME, CCD_ID,
// CHIPX, CHIPY (16-bit), DETX, DETY, X, Y, ENERGY, EFF, EFFINV (32-bit reals)
// and the column WCS of X and Y, then a GTI table.
void write_stamp_event_list(const std::string& path, const std::vector<StampEvent>& events,
                            const StampListOptions& options = {});

// An exposure map of nx x ny 32-bit reals (first axis fastest) whose pixels
// are bin sky pixels wide, on the same tangent point: the centre of map pixel
// (i, j) is at sky pixel (stamp_map_sky(i, bin), stamp_map_sky(j, bin)).
// omit names WCS keywords to leave out of its header ("CRVAL1", ...).
void write_stamp_exposure_map(const std::string& path, long nx, long ny,
                              const std::vector<double>& values, double bin,
                              const std::string& projection = "TAN", int bitpix = -32,
                              const std::vector<Key>& extra_keys = {},
                              const std::vector<std::string>& omit = {});
inline double stamp_map_sky(double i, double bin) { return (i - 0.5) * bin + 0.5; }

// A vignetting file of one grid (FITS): the energy bins 0..1 and 5..10 keV,
// the angles theta and the azimuths 0 and 180; its value at each angle is
// value(angle), at both energies and both azimuths.
void write_stamp_vignetting(const std::string& path, const std::vector<double>& theta,
                            const std::function<double(double)>& value);

// A column of the EVENTS table as 32-bit reals.
std::vector<float> read_stamp_column(const std::string& path, const std::string& column);

}  // namespace testkit
