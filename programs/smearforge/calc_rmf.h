#pragma once
// The per-region assembly: the detector's fixed grid of regions, each with
// its own FEF file; and the ready-made-matrix mode, in which the outside
// program addrmf sums ready-made matrices with the map's weights.
#include <cstddef>
#include <string>
#include <vector>

#include "programs/smearforge/assembly.h"
#include "programs/smearforge/state.h"

namespace smearforge {

// Columns of regions per CCD.
inline constexpr int kXccdbin[kCcds] = {4, 4, 4, 4, 4, 16, 4, 32, 4, 4};
inline constexpr int kMaxRegions = 2304;

// Rows of regions per CCD for a focal-plane temperature; false when the
// temperature is not supported.
bool yccdbin_for(int fptemp, int yccdbin[kCcds]);

// The region table, CCD, then column, then row (row fastest).
std::vector<RegionEntry> region_table(const int yccdbin[kCcds]);

// The entry of region_table(yccdbin) that holds column ix and row iy of
// CCD ccd, found from the table's order; the table's size for a place
// beyond every CCD's grid.
std::size_t region_index(const int yccdbin[kCcds], int ccd, int ix, int iy);

// The FEF file name of region (ccd, ix, iy), e.g. acis7d_x03_y12_FP-120.
std::string fef_name(int ccd, int ix, int iy, int fptemp);

// The ready-made matrix of CCD c (0..7) and band k (1..8), e.g. ccd0_y1-128.rmf.
std::string ready_made_name(int ccd, int band);

// Runs the program with the argument vector (looked up on PATH, no shell)
// and returns its exit status, or -1 when it could not be started or ended
// by a signal.
int run_outside_program(const std::vector<std::string>& argv);

// Copies a FITS file in process: written beside `to` and renamed over it
// only when whole, so a copy that fails leaves an earlier `to` as it was
// (false then). `from` is recorded as an input of the run; a `to` that is a
// directory or one of the inputs stops the run.
bool copy_file(const std::string& from, const std::string& to);

void calc_rmf_(RmfBuffers& b, MapInput& m);

}  // namespace smearforge
