#pragma once
// The response-matrix calculator's process-global tables, filled on first use.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace smearforge {

// Multi-region FEF limits.
inline constexpr int kMaxFefRegions = 10000;
inline constexpr int kMaxRegionEnergies = 100;
inline constexpr int kMaxFefFileRows = 100000;
inline constexpr int kFefValues = 31;  // energy, then FWHM, position, amplitude of G1..G10
inline constexpr int kMapCells = 128;  // cells of 8 x 8 chip pixels per chip axis
inline constexpr int kCcds = 10;

// The shared table of a multi-region FEF file ("cfefdata").
struct FefData {
  // Region number (from 1) of cell (cx, cy) of a CCD, -1 for none.
  std::vector<std::int16_t> regmap;  // kMapCells * kMapCells * kCcds, x-cell fastest
  // kFefValues values per energy; the energies of region r start at slot
  // first[r - 1] (packed: the table holds as many slots as the file rows).
  std::vector<float> values;
  std::vector<int> first;      // per region
  std::vector<int> nenergies;  // per region
  int nregions = 0;
  std::vector<std::array<std::int16_t, 3>> centre;  // column, row, CCD per region
  bool loaded = false;

  std::int16_t& cell(int cx, int cy, int ccd) {
    return regmap[static_cast<std::size_t>(cx - 1) +
                  static_cast<std::size_t>(cy - 1) * kMapCells +
                  static_cast<std::size_t>(ccd) * kMapCells * kMapCells];
  }
  // Value v (1..31) of energy e (1..100) of region r (1..nregions).
  float& value(int v, int e, int r) {
    return values[static_cast<std::size_t>(v - 1) +
                  static_cast<std::size_t>(first[static_cast<std::size_t>(r - 1)] + e - 1) *
                      kFefValues];
  }
};

// Gain tables of an AXAF_DETGAIN file.
inline constexpr int kMaxGainRegions = 1024;  // per CCD
inline constexpr int kMaxGainPoints = 100;
inline constexpr int kMaxGainRows = 3072;

struct GainRegion {
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int npoints = 0;
  std::vector<float> pha, energy;  // npoints each, PHA ascending
};

struct GainTables {
  std::array<std::vector<GainRegion>, kCcds> regions;  // in file order per CCD
  bool loaded = false;
};

// The per-region grid of the default assembly.
struct RegionEntry {
  int ccdid, ccdx_code, ccdy_code;
};

struct SmearState {
  // redistribution profile
  bool rmfshift_read = false;
  float rmfshift = 0.0f;
  // PHA to PI
  bool pi_width_read = false;
  float pi_channel_width = 14.6f;
  // multi-region FEF and gains
  FefData fef;
  GainTables gain;
};

SmearState& state();
void reset_for_tests();

}  // namespace smearforge
