#pragma once
// Fixture builders for the effective-area calculator's tests: response
// files whose energy grid sits in MATRIX or SPECRESP MATRIX, text grids of
// bin edges, mirror contamination tables and flat calibration tables (mirror
// area, vignetting) whose effect can be worked out by hand. Its spectra are
// in testing/fixtures_spectrum.h, the readers of its products in
// testing/fits_read.h.
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"

namespace testkit::areaforge {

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
