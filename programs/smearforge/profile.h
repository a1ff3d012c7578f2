#pragma once
// The redistribution profile: a table of Gaussian line-spread components by
// energy, interpolated at one energy and evaluated channel by channel into a
// response row of unit sum.
#include <vector>

namespace smearforge {

inline constexpr int kComponents = 11;    // component 1: the channel window; 2..11: G1..G10
inline constexpr int kMaxFefRows = 10000;  // energies of one FEF table

// A FEF table: nfef energies (ascending) and, per component k = 1..11, its
// FWHM, position and amplitude at each energy, element (row, k) at
// [(row - 1) + (k - 1) * maxdim].
struct FefTable {
  int nfef = 0;
  int maxdim = kMaxFefRows;
  std::vector<float> energy;
  std::vector<float> fwhm, pos, ampl;
  FefTable() { resize(kMaxFefRows); }
  void resize(int rows) {
    maxdim = rows;
    energy.assign(static_cast<std::size_t>(rows), 0.0f);
    const std::size_t n = static_cast<std::size_t>(rows) * kComponents;
    fwhm.assign(n, 0.0f);
    pos.assign(n, 0.0f);
    ampl.assign(n, 0.0f);
  }
  std::size_t at(int row, int k) const {
    return static_cast<std::size_t>(row - 1) +
           static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(maxdim);
  }
};

// One component set: index 0..10 holds component 1..11.
struct Components {
  float fwhm[kComponents] = {};
  float pos[kComponents] = {};
  float ampl[kComponents] = {};
};

// The 11 components interpolated linearly in energy at e; outside the table
// the end row's values. A table of one energy gives that row at every e; a
// table without energies stops the run.
void find_coeff_(float e, const FefTable& table, Components& out);

// The normalised row of channels 0..nchan (row holds nchan + 1 values).
void fill_in_matr_(float* row, int nchan, const Components& c, float eminrmf);

}  // namespace smearforge
