#pragma once
// Gain tables (AXAF_DETGAIN) and the conversion of pulse heights to
// continuous pulse-invariant positions.
#include <string>

#include "programs/smearforge/state.h"

namespace smearforge {

// The value of the parameter gainfile; stops with "gainfile=?" when absent.
void determine_gain_file_(std::string& name);

// Reads the gain file into state().gain; stops the run on failure.
void loadgain_(const std::string& filename);

// PI positions of PHA i - 0.5, i and i + 0.5 through the gain curve of n
// points (n >= 2), at the parameter pi_channel_width eV per PI channel.
void pha_to_pi_float_(const float* pha, const float* energy, int n, int i, float& p1, float& p2,
                      float& p3);

// The first gain region of the CCD whose rectangle holds (x, y), 1-based, or
// 0 when none does.
int find_gain_region(int ccd, int x, int y);

}  // namespace smearforge
