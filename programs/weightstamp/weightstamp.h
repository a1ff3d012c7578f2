#pragma once
// weightstamp: fills, in place, the EFF and EFFINV columns of an event list.
// EFF is the detection efficiency of each event (CCD QE with its corrections,
// times mirror vignetting, optionally times an exposure map at the event's sky
// position); EFFINV is the reference chip's QE divided by EFF.
#include <string>
#include <vector>

namespace weightstamp {

// Energy grid of the row routine: egrid(k) = k / 1000 keV, k = 0..11999.
inline constexpr int kGridSize = 12000;
inline constexpr int kDefaultRefCcd = 3;

// The sky -> exposure-map pixel conversion of one run: the event list's X, Y
// to world coordinates with the table WCS, those to map pixels with the image
// WCS. For the usual tangent-plane pair it is evaluated here with the terms
// that do not depend on the event worked out once; the per-event arithmetic
// is the FITS library's own, operation for operation, so the pixel is the one
// the library would give. Any other projection goes through the library.
class SkyToMap {
 public:
  struct Wcs {
    double xrefval = 0, yrefval = 0, xrefpix = 0, yrefpix = 0, xinc = 0, yinc = 0, rot = 0;
    std::string type;
  };
  SkyToMap() = default;
  SkyToMap(const Wcs& table, const Wcs& image);
  // Map pixel (px, py) of sky position (x, y); false when a conversion fails.
  bool convert(double x, double y, double& px, double& py) const;
  // Whether the tangent-plane evaluation is in use.
  bool direct() const { return direct_; }

 private:
  bool library(double x, double y, double& px, double& py) const;
  Wcs tbl_, img_;
  bool direct_ = false;
  // Table side.
  double t_sinr_ = 0, t_cosr_ = 1, t_ra0_ = 0, t_sin0_ = 0, t_cos0_ = 1, t_sra_ = 0, t_cra_ = 1;
  // Image side.
  double i_sinr_ = 0, i_cosr_ = 1, i_ra0_ = 0, i_sin0_ = 0, i_cos0_ = 1, i_sra_ = 0, i_cra_ = 1;
  bool i_pole_ = false, i_use_sin_ = false;
};

struct State {
  int REFCCD = kDefaultRefCcd;
  int DOQE = 1;
  int DOMIRROR = 1;
  int DOEXP = 0;

  // The exposure map, first index fastest, and its image WCS.
  std::vector<float> expmap;
  long nxexp = 0, nyexp = 0;
  double xrefval_img = 0, yrefval_img = 0, xrefpix_img = 0, yrefpix_img = 0;
  double xinc_img = 0, yinc_img = 0, rot_img = 0;
  std::string coordtype_img;
  // The WCS of the event list's X and Y columns.
  double xrefval_tbl = 0, yrefval_tbl = 0, xrefpix_tbl = 0, yrefpix_tbl = 0;
  double xinc_tbl = 0, yinc_tbl = 0, rot_tbl = 0;
  std::string coordtype_tbl;
  // Built from the two WCS before the iteration.
  SkyToMap sky_to_map;

  // Tables of the row routine, built on the first chunk.
  bool tables_built = false;
  std::vector<float> egrid;
  std::vector<float> refqe;

  // Events set off-map because their CCD_ID or ENERGY cannot be used.
  long bad_events = 0;
  // Events set off-map because their position is undefined.
  long undefined_positions = 0;
  // A fatal stop raised inside the row routine, carried out of the iterator.
  int pending_exit = -1;
};

State& state();
void reset_for_tests();

// The program: parameters, exposure map, event list, iteration, checksums.
void add_eff_();
// Loads the exposure map and its WCS.
void Load_Exp_Map(const std::string& file);
// The parameter's value, or one word typed on standard input after a prompt.
std::string get_cl_or_read_par(const std::string& name, const std::string& prompt);
// The reference CCD of a refccd value, read with the chip-name vocabulary;
// anything that is not one chip stops the run.
int refccd_from_name(const std::string& value);

// Entry: fills the parameter library's argument table, then runs add_eff_.
void driver(int argc, char** argv);

}  // namespace weightstamp
