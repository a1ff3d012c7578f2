#pragma once
// The single-FEF assembly: the regions of one multi-region FEF file, weighted
// by the map, optionally through the gain tables from PHA to PI.
#include "programs/smearforge/assembly.h"

namespace smearforge {

void calc_rmf_singlefef_(RmfBuffers& b, MapInput& m);

// The multi-region FEF region of a chip position (rounded chip coordinates),
// or -1 when the position lies in no region (or on no chip).
int fef_region_of(int ccd, int chipx, int chipy);

// Turns a PHA row (channels 0..4096) into a PI row of channels 0..nchan
// normalised over 1..nchan, through the gain curve of n points.
void pha_row_to_pi(const float* pha_row, const float* gain_pha, const float* gain_energy, int n,
                   int nchan, float* pi_row);

}  // namespace smearforge
