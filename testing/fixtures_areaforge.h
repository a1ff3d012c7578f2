#pragma once
// Fixture builders for the effective-area calculator's tests:
// spectrum files whose primary array is a weight map with a DETX-LIN/DETY-LIN
// WCS, response files whose energy grid sits in MATRIX or SPECRESP MATRIX,
// text grids of bin edges, mirror contamination tables and flat calibration
// tables (mirror area, vignetting) whose effect can be worked out by hand.
// The readers of the products are in testing/fits_read.h.
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"

namespace testkit::areaforge {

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

// A response with the energy grid: an empty primary, then the matrix
// extension (extname "MATRIX" or "SPECRESP MATRIX"; the energy columns named
// as given) with one channel per row, then EBOUNDS.
void write_response(const std::string& path, const std::vector<double>& elo,
                    const std::vector<double>& ehi, const std::string& extname = "MATRIX",
                    const std::string& lo_name = "ENERG_LO", const std::string& hi_name = "ENERG_HI");

// Text file of bin edges, one per line.
std::string write_edges(const TempDir& dir, const std::string& name, const std::vector<double>& edges);

// Two-column text table (energy keV, factor) of the mirror contamination.
std::string write_hrmacont(const TempDir& dir, const std::string& name,
                           const std::vector<std::pair<double, double>>& points);

// RDB on-axis area table with a constant area between 0.05 and 20 keV.
std::string write_flat_onaxis_area(const TempDir& dir, const std::string& name, double area);
// RDB on-axis area table of the given points (energy keV, area).
std::string write_onaxis_area(const TempDir& dir, const std::string& name,
                              const std::vector<std::pair<double, double>>& points);
// RDB vignetting table, value 1 on the whole grid (0.1..emax keV).
std::string write_flat_vignetting(const TempDir& dir, const std::string& name, double emax = 12.0);

}  // namespace testkit::areaforge
