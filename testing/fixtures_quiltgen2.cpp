/*
 * Makes spectral input for tests: a two-column text table, and a FITS file of model spectra on an
 * even energy grid. mekal_grid fills in the energy bins and temperatures, and write_mekal_table
 * then asks the table's intpspec and addsp for each value, with indices that start at 1.
 */
#include "testing/fixtures_quiltgen2.h"

#include <sstream>

namespace testkit::quiltgen2 {

std::string spec_table_text(const std::vector<std::pair<double, double>>& rows) {
  std::ostringstream s;
  s.precision(10);
  for (const auto& [e, c] : rows) s << e << " " << c << "\n";
  return s.str();
}

MekalTable mekal_grid(double lo, double hi, double step, const std::vector<double>& temps) {
  MekalTable t;
  // Adding 0.5 before the cut to int rounds to the nearest count, so 0.1 to 1.0 in steps of 0.1
  // gives 9 bins even if the quotient lands just below 9.
  const int n = static_cast<int>((hi - lo) / step + 0.5);
  for (int i = 0; i < n; ++i) {
    t.elo.push_back(lo + i * step);
    t.ehi.push_back(lo + (i + 1) * step);
  }
  t.temps = temps;
  return t;
}

void write_mekal_table(const std::string& path, const MekalTable& t) {
  const int ne = static_cast<int>(t.elo.size()), nt = static_cast<int>(t.temps.size());
  TableHdu energies;
  energies.extname = "ENERGIES";
  energies.cols = {{"ENERG_LO", "1E", "keV", t.elo, {}}, {"ENERG_HI", "1E", "keV", t.ehi, {}}};
  TableHdu spectra;
  spectra.extname = "SPECTRA";
  spectra.nrows = nt;
  const std::string vform = std::to_string(ne) + "E";
  spectra.cols.push_back({"PARAMVAL", "1E", "keV", t.temps, {}});
  Col intp{"INTPSPEC", vform, "", {}, {}};
  // A row holds the whole spectrum of one temperature, so energy must run fastest: value (i, k)
  // lands at index (k - 1) * ne + i - 1.
  for (int k = 1; k <= nt; ++k)
    for (int i = 1; i <= ne; ++i) intp.num.push_back(t.intpspec(i, k));
  spectra.cols.push_back(intp);
  for (int c = 1; c <= 14; ++c) {
    // The number is padded to three digits by hand: ADDSP001 to ADDSP009 here, ADDSP010 to
    // ADDSP014 from the next line.
    std::string name = "ADDSP00" + std::to_string(c);
    if (c >= 10) name = "ADDSP0" + std::to_string(c);
    Col col{name, vform, "", {}, {}};
    for (int k = 1; k <= nt; ++k)
      for (int i = 1; i <= ne; ++i) col.num.push_back(t.addsp(c, i, k));
    spectra.cols.push_back(col);
  }
  write_fits(path, ImageHdu{}, {energies, spectra});
}

}  // namespace testkit::quiltgen2
