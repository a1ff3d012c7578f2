/*
 * Builds small response, grid and calibration files for tests. write_response describes its tables
 * in memory and hands them to write_fits in one call; the text builders format into a stream and
 * return what TempDir's write gives back. The flat tables hold constant values, so expected
 * results can be computed by hand.
 */
#include "testing/fixtures_areaforge.h"

#include <fstream>
#include <sstream>

namespace testkit::areaforge {

void write_response(const std::string& path, const std::vector<double>& elo,
                    const std::vector<double>& ehi, const std::string& extname,
                    const std::string& lo_name, const std::string& hi_name) {
  TableHdu m;
  m.extname = extname;
  Col lo{lo_name, "1E", "keV", elo, {}};
  Col hi{hi_name, "1E", "keV", ehi, {}};
  Col ngrp{"N_GRP", "1I", "", {}, {}};
  Col fchan{"F_CHAN", "1I", "", {}, {}};
  Col nchan{"N_CHAN", "1I", "", {}, {}};
  Col mat{"MATRIX", "1E", "", {}, {}};
  // Each energy row has one group that starts at channel 1, spans one channel and holds 1.0, so
  // the whole response falls in the single channel.
  for (std::size_t i = 0; i < elo.size(); ++i) {
    ngrp.num.push_back(1);
    fchan.num.push_back(1);
    nchan.num.push_back(1);
    mat.num.push_back(1.0);
  }
  // The columns are copied here, so they must be filled before this line.
  m.cols = {lo, hi, ngrp, fchan, nchan, mat};
  // The row count comes from elo, so ehi needs the same length.
  m.nrows = static_cast<long>(elo.size());
  m.keys = {{"HDUCLASS", std::string("OGIP"), ""},
            {"HDUCLAS1", std::string("RESPONSE"), ""},
            {"HDUCLAS2", std::string("RSP_MATRIX"), ""},
            {"CHANTYPE", std::string("PI"), ""},
            {"DETCHANS", 1LL, ""},
            {"TELESCOP", std::string("CHANDRA"), ""},
            {"INSTRUME", std::string("ACIS"), ""}};
  TableHdu eb;
  eb.extname = "EBOUNDS";
  // The single channel, 0.1 to 11 keV, agrees with DETCHANS = 1 in both tables.
  eb.cols = {Col{"CHANNEL", "1J", "", {1}, {}}, Col{"E_MIN", "1E", "keV", {0.1}, {}},
             Col{"E_MAX", "1E", "keV", {11.0}, {}}};
  eb.keys = {{"HDUCLASS", std::string("OGIP"), ""},
             {"HDUCLAS1", std::string("RESPONSE"), ""},
             {"HDUCLAS2", std::string("EBOUNDS"), ""},
             {"CHANTYPE", std::string("PI"), ""},
             {"DETCHANS", 1LL, ""}};
  write_fits(path, ImageHdu{}, {m, eb});
}

std::string write_edges(const TempDir& dir, const std::string& name, const std::vector<double>& edges) {
  std::ostringstream s;
  // The default of 6 digits would turn 10.12345 into 10.1235 and shift the edge.
  s.precision(9);
  for (double e : edges) s << e << "\n";
  return dir.write(name, s.str());
}

std::string write_hrmacont(const TempDir& dir, const std::string& name,
                           const std::vector<std::pair<double, double>>& points) {
  std::ostringstream s;
  s.precision(9);
  for (const auto& [e, f] : points) s << e << " " << f << "\n";
  return dir.write(name, s.str());
}

std::string write_onaxis_area(const TempDir& dir, const std::string& name,
                              const std::vector<std::pair<double, double>>& points) {
  std::ostringstream s;
  s.precision(9);
  s << "energy\tea_hrma\n";
  s << "N\tN\n";
  for (const auto& [e, a] : points) s << e << "\t" << a << "\n";
  return dir.write(name, s.str());
}

std::string write_flat_onaxis_area(const TempDir& dir, const std::string& name, double area) {
  // Linear interpolation between equal values gives area again at every energy in the range.
  return write_onaxis_area(dir, name, {{0.05, area}, {1.0, area}, {20.0, area}});
}

std::string write_flat_vignetting(const TempDir& dir, const std::string& name, double emax) {
  std::ostringstream s;
  s << "energy\ttheta\tphi\taeff\n";
  s << "N\tN\tN\tN\n";
  // Adding 0.5 rounds instead of truncating: emax 12.0 gives 120 energies.
  const int ne = static_cast<int>(emax * 10.0 + 0.5);
  const int thetas[] = {0, 2, 5, 10, 15, 20, 25};
  // Energies are built from integer digits, so 7 gives 0.7 and 120 gives 12.0 without rounding
  // noise. Each energy has 7 x 12 = 84 rows.
  for (int ie = 1; ie <= ne; ++ie)
    for (int theta : thetas)
      for (int phi = 0; phi <= 330; phi += 30)
        s << ie / 10 << "." << ie % 10 << "\t" << theta << "\t" << phi << "\t1\n";
  return dir.write(name, s.str());
}

}  // namespace testkit::areaforge
