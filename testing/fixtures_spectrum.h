#pragma once
// Spectrum files whose weight map (with a DETX-LIN/DETY-LIN WCS) gives the
// response calculators their chip positions: the map as the primary array or
// as an IMAGE extension after SPECTRUM, a SPECTRUM header close to full, and
// a weight map alone.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit::spectrum {

// Linear DET WCS of a weight map.
struct MapWcs {
  double crval1 = 4096.5, crval2 = 4096.5;
  double crpix1 = 1.0, crpix2 = 1.0;
  double cdelt1 = 1.0, cdelt2 = 1.0;
  bool with_crota2 = false;
  double crota2 = 0.0;
};

struct SpectrumFile {
  long nx = 0, ny = 0;
  std::vector<double> weights;  // nx * ny, first axis fastest
  MapWcs wcs;
  std::string respfile;  // empty: no RESPFILE keyword
  std::vector<Key> spectrum_keys;
  bool map_in_primary = true;  // false: an empty primary and the map in an IMAGE extension
};

// A spectrum whose weight map is one pixel of the given weight, its centre
// at map position (x, y).
SpectrumFile one_pixel(double x, double y, double weight = 1.0);

// A spectrum: primary array = weight map (or an empty primary when
// map_in_primary is false, the map then following as extension "WMAP" after
// SPECTRUM), extension SPECTRUM with CHANNEL/COUNTS.
void write_spectrum_with_map(const std::string& path, const SpectrumFile& spec);

// The same with filler keywords in the SPECTRUM header, as many as leave it
// fewer than free_cards free cards in its last block: a long keyword written
// later (RESPFILE, ANCRFILE) then needs another header block.
void write_spectrum_with_full_header(const std::string& path, SpectrumFile spec, int free_cards);

// A weight-map file alone: primary image with the WCS.
void write_weight_map(const std::string& path, long nx, long ny, const std::vector<double>& weights,
                      const MapWcs& wcs);

}  // namespace testkit::spectrum
