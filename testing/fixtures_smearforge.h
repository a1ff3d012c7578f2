#pragma once
// Fixture builders for the response-matrix calculator's tests: per-region
// and multi-region FEF files and gain tables. Its reference responses and
// ready-made matrices are in testing/fixtures_response.h.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit::smearforge {

struct Gauss {
  double fwhm = 0, pos = 0, ampl = 0;
};

// One row of a per-region FEF file: an energy and its Gaussians G1..Gn.
struct FefRow {
  double energy = 0;
  std::vector<Gauss> g;
};

// A per-region FEF file: extension FUNCTION with keyword FUNCTION and the
// columns energy, g<k>_fwhm, g<k>_ampl, g<k>_pos for k = 1..ngauss.
void write_region_fef(const std::string& path, const std::string& function, int ngauss,
                      const std::vector<FefRow>& rows);

// One row of a multi-region FEF file.
struct MultiFefRow {
  int regnum = 0, ccd = 7;
  int xlo = 1, xhi = 1024, ylo = 1, yhi = 1024;
  double energy = 1.0;
  std::vector<Gauss> g;  // up to ten; the rest amplitude 0
};

void write_multi_fef(const std::string& path, const std::vector<MultiFefRow>& rows,
                     const std::string& function = "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10");

// One gain region: rectangle and points (PHA, energy in eV); the vector
// columns are width wide.
struct GainRow {
  int ccd = 7;
  int xmin = 1, xmax = 1024, ymin = 1, ymax = 1024;
  std::vector<double> pha, energy;
  int npoints = -1;  // -1: the number of points given
};
void write_gain(const std::string& path, const std::vector<GainRow>& rows, int width = 4);

}  // namespace testkit::smearforge
