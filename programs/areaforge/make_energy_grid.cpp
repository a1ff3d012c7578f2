/*
 * Turns an energy grid specification into parallel arrays of lower and upper bin edges in keV.
 * make_energy_grid_ first tries the text as three numbers and steps out the bins itself; when that
 * fails it takes a file name with optional limits and hands over to load_energy_grid_. Both clear
 * the caller's arrays before filling them, and end the run on bad input instead of returning an
 * error. check_energy_grid is a separate pass that neither builder calls, so it has to be run on
 * the finished grid.
 */
#include "programs/areaforge/make_energy_grid.h"

#include <cmath>
#include <fstream>

#include "util/energy_range.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace areaforge {

namespace {

// The first number after a "key=" in the grid text; def when absent.
double number_after(std::string_view spec, std::string_view key, double def) {
  const std::size_t p = spec.find(key);
  if (p == std::string_view::npos) return def;
  std::vector<double> v;
  // Read in free format: blanks before the number are skipped, and what
  // follows it (",emax=...") is left alone.
  if (!util::read_free_numbers(spec.substr(p + key.size()), 1, v))
    util::exiterror_("cannot read the number after " + std::string(key) + " in " +
                     std::string(spec));
  return v[0];
}

}  // namespace

void make_energy_grid_(std::string_view spec_in, int& ne, std::vector<float>& elo,
                       std::vector<float>& ehi, int max_bins) {
  const std::string spec(util::significant(spec_in));
  ne = 0;
  elo.clear();
  ehi.clear();

  if (spec.find_first_of(":,") != std::string::npos) {
    std::string range = spec;
    for (char& c : range)
      if (c == ':' || c == ',') c = ' ';
    std::vector<double> v;
    // A text such as grid.txt,emin=1 also holds a comma; it does not read as three numbers and
    // falls through to the file form below.
    if (util::read_free_numbers(range, 3, v)) {
      const double emin = v[0], emax = v[1], de = v[2];
      // A step of 0 or less never reaches emax.
      if (!(de > 0.0) || !std::isfinite(emin) || !std::isfinite(emax))
        util::exiterror_("the energy grid step must be a positive number in " + spec);
      const double eps = 1e-5 * de;
      double lo = emin;
      double hi = emin + de;
      while (true) {
        if (ne + 1 > max_bins) util::exiterror_("increase nechanmax");
        elo.push_back(static_cast<float>(lo));
        ehi.push_back(static_cast<float>(hi));
        ++ne;
        // Tested after the push, so there is at least one bin, and an upper edge at emax, give or
        // take the rounding that eps covers, still leads to another: 1:7:1.5 gives lower edges 1,
        // 2.5, 4, 5.5 and 7, the last bin ending at 8.5.
        if (!(hi <= emax + eps)) break;
        lo = hi;
        hi = lo + de;
      }
      return;
    }
  }

  const std::string file = spec.substr(0, spec.find(','));
  const double emin = number_after(spec, "emin=", 0.0);
  const double emax = number_after(spec, "emax=", 11.0);
  load_energy_grid_(file, emin, emax, elo, ehi, ne, max_bins);
}

void load_energy_grid_(std::string_view file_in, double emin, double emax, std::vector<float>& elo,
                       std::vector<float>& ehi, int& ne, int max_bins) {
  const std::string file(util::significant(file_in));
  elo.clear();
  ehi.clear();
  ne = 0;
  std::ifstream in(file);
  if (!in) util::exiterror_("cannot open the energy grid file " + file);
  util::note_input(file);
  int nedges = 0;
  std::vector<double> v;
  double previous = 0.0;
  while (util::read_free_record(in, 1, v)) {
    const double e = v[0];
    if (!(emin <= e && e <= emax)) continue;
    // The edges are taken in file order; a grid that turns back would give
    // bins with negative widths.
    if (nedges > 0 && !(e > previous))
      util::exiterror_("the energy grid is not ascending in " + file);
    if (nedges + 1 > max_bins) util::exiterror_("increase nechanmax");
    ++nedges;
    // From the second edge on, each one also closes the bin before it. Edges 1, 2, 4 leave 1, 2, 4
    // in elo and 2, 4 in ehi; the final resize drops the 4 that opens no bin.
    if (nedges > 1) ehi.push_back(static_cast<float>(e));
    elo.push_back(static_cast<float>(e));
    previous = e;
  }
  if (nedges < 2) util::exiterror_("no energy grid in " + util::cut_to_width(file, 80));
  ne = nedges - 1;
  elo.resize(static_cast<std::size_t>(ne));
}

void check_energy_grid(const std::vector<float>& elo, const std::vector<float>& ehi, int ne,
                       std::string_view source) {
  for (int k = 0; k < ne; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // Every edge is an energy that the calibration is looked up at.
    for (const float e : {elo[i], ehi[i]})
      if (!util::is_energy_kev(e))
        util::exiterror_("bin " + std::to_string(k + 1) + " of the energy grid of " +
                         std::string(source) + " has an edge of " + util::free_number(e) +
                         " keV, not an energy of 0 to " +
                         std::to_string(static_cast<int>(util::kEnergyLimitKeV)) + " keV");
    // The comparison is between floats: edges that ascend as doubles in load_energy_grid_ can
    // round to the same float.
    if (!(ehi[i] > elo[i]) || (k > 0 && !(elo[i] > elo[i - 1])))
      util::exiterror_("the energy grid is not ascending in " + std::string(source));
  }
}

}  // namespace areaforge
