#pragma once
// Fixture builders for the calibration library's inputs: the QE-uniformity
// Mn map and AXAF_QEU cubes, contamination text tables, an event header for
// the observation date and AXAF_CONTAM files.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures_gti.h"
#include "testing/testkit.h"

namespace testkit {

// The MJD of 1999 January 1 (kMjdRef1998, the usual mission reference, is in
// testing/fixtures_gti.h).
inline constexpr double kMjd1999 = 51179.0;
// Mission time (s, against MJDREF 1998-01-01) of a day count after 1999 January 1.
double mission_time_of_day_after_1999(double days);

// The Mn map: a 3-D float image in the primary HDU, value(x, r, ccd) for chip
// column x = 1..axes[0], map row r = 1..axes[1], ccd = 0..axes[2]-1. Other
// axis lists (two axes, wrong lengths) build the broken maps.
void write_qeu_mn_map(const std::string& path, const std::function<float(int, int, int)>& value,
                      const std::vector<long>& axes = {1024, 64, 10});

// One AXAF_QEU extension: ENERGY (ne values) and QEU (ne x nx x ny, energy
// fastest) in row 1, with the coordinate keywords of axes 2 and 3.
struct QeuCubeFixture {
  int ccd = 0;
  std::vector<double> energies = {1.0, 2.0};
  int nx = 2;
  int ny = 2;
  // Cell value at energy index k (1-based), cell i, j (1-based).
  std::function<double(int, int, int)> value = [](int, int, int) { return 1.0; };
  double crval2 = 1, crpix2 = 1, cdelt2 = 1;
  double crval3 = 1, crpix3 = 1, cdelt3 = 1;
  std::string extname = "AXAF_QEU";
  std::string tdim;      // empty: "(ne,nx,ny)"
  int qeu_column = 5;    // filler columns put it at this number (>= 2)
  long qeu_repeat = -1;  // -1: ne * nx * ny
  bool with_ccd_id = true;
};
void write_qeu_cubes(const std::string& path, const std::vector<QeuCubeFixture>& cubes);

// Text of a qe_cont table: a comment line, then "energy transmission" lines.
std::string qe_cont_text(const std::vector<std::pair<double, double>>& points,
                         const std::string& first_line = "# energy trans");
// Text of a cont_time_dep table: rows of t0, taufi, tauci, taufs3, taucs3, tauts3.
std::string cont_time_dep_text(const std::vector<std::vector<double>>& rows);

// An event file whose primary header carries TSTART and MJDREF (an empty
// EVENTS table follows).
void write_event_header(const std::string& path, double tstart, double mjdref = kMjdRef1998,
                        bool with_tstart = true);

// One component (one row) of an AXAF_CONTAM extension.
struct ContamComponent {
  std::vector<double> energy = {0.1, 20.0};
  std::vector<double> mu = {1.0, 1.0};
  std::vector<double> time = {0.0, 31557600.0};  // mission seconds: 1998.0, 1999.0
  std::vector<double> tau0 = {0.0, 1.0};
  std::vector<double> tau1 = {0.0, 0.0};
  std::optional<int> n_energy;  // absent: energy.size()
  std::optional<int> n_time;    // absent: time.size()
  // Map value at chip (x, y), 1-based; empty: fxy_const everywhere.
  std::function<float(int, int)> fxy;
  float fxy_const = 0.0f;
};
struct ContamExtension {
  int ccd = 0;
  std::vector<ContamComponent> comps;
  std::string extname = "AXAF_CONTAM";
};
// Writes the extensions in the order given. Column vector lengths are the
// largest sizes among the rows unless given.
void write_axaf_contam(const std::string& path, const std::vector<ContamExtension>& exts,
                       long energy_repeat = -1, long time_repeat = -1, long fxy_repeat = 1048576);
// Ten extensions, CCD 0..9, each with the same components.
std::vector<ContamExtension> contam_for_all_ccds(const std::vector<ContamComponent>& comps);

}  // namespace testkit
