#pragma once
// The computing core of areaforge: the weight-map average of mirror on-axis
// area x CCD QE x vignetting (x interstellar transmission, x mirror
// contamination), with every energy divided by 1 + z.
#include <fitsio.h>

#include <string_view>
#include <vector>

#include "wmap/det_coords_to_chip.h"

namespace areaforge {

// Points of the mirror contamination table (hrmacont).
inline constexpr int kMaxHrmaContPoints = 10000;

// Tables kept for the life of the process.
struct ArfState {
  std::vector<float> e;         // mid-energies / (1 + z), the grid handed to ccd_qe_
  std::vector<float> mirror;    // A(k): averaged on-axis area (or 1) x absorption
  std::vector<float> cont_e;    // mirror contamination table
  std::vector<float> cont_f;
  // The driver's grid and result.
  std::vector<float> elo, ehi, arf;
  int ne = 0;

  void reset_for_tests();
};

ArfState& arf_state();

// Fills arf(1..ne) for the grid elo/ehi. wmap_unit is the open weight map and
// map_hdu the number of the HDU that holds it (its size nx, ny and WCS were
// read there); map holds nx * ny values and receives the map (first index
// fastest). rmfpos is the explicit chip position ("undefined" for none): then
// nx = ny = 1 and no map is read.
void calc_arf_(const float* elo, const float* ehi, float* arf, int ne, fitsfile* wmap_unit,
               int map_hdu, int nx, int ny, const wmap::WcsRecord& wcs, float* map,
               std::string_view rmfpos);

}  // namespace areaforge
