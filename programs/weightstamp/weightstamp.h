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

  // Tables of the row routine, built on the first chunk.
  bool tables_built = false;
  std::vector<float> egrid;
  std::vector<float> refqe;

  // Events set off-map because their CCD_ID or ENERGY cannot be used.
  long bad_events = 0;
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
