/*
 * Produces quantum efficiency, mirror area and vignetting tables as FITS files or text, and reads
 * a QE curve back for comparison. The FITS writers collect table descriptions and pass them to
 * write_fits, and the text builders return strings and write no file. A curve from
 * read_axaf_qe_curve can go straight to interpolate_curve, which gives 0 for an empty one.
 */
#include "testing/fixtures_calib_qe.h"

#include <fitsio.h>

#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

// Builds a column format from a length and a type: 3 and "E" give "3E".
std::string form(std::size_t n, const char* type) { return std::to_string(n) + type; }

std::string number(double v) {
  std::ostringstream s;
  // Nine digits are enough for 32-bit reals and hide double noise: 0.1 * 3 is written as 0.3.
  s.precision(9);
  s << v;
  return s.str();
}

// The two header lines of an RDB table: the column names, then their definitions.
void rdb_header(std::ostringstream& s, const std::vector<std::string>& header) {
  for (std::size_t i = 0; i < header.size(); ++i) s << (i ? "\t" : "") << header[i];
  s << "\n";
  // Every column is defined as N, numeric, so the rows below must hold numbers only.
  for (std::size_t i = 0; i < header.size(); ++i) s << (i ? "\t" : "") << "N";
  s << "\n";
}

}  // namespace

void write_axaf_qe(const std::string& path, const std::vector<QeCurve>& curves) {
  std::vector<Hdu> hdus;
  for (const QeCurve& c : curves) {
    TableHdu t;
    t.extname = c.extname;
    // SYS_MIN is filled with zeros to the length of QE, so that it has a value for each row.
    std::vector<double> sys(c.qe.size(), 0.0);
    t.cols = {Col{"ENERGY", "1E", "keV", c.energy, {}}, Col{"QE", "1E", "", c.qe, {}},
              Col{"SYS_MIN", "1E", "", sys, {}}};
    t.nrows = static_cast<long>(c.energy.size());
    // Leaving CCD_ID out gives a table that cannot be matched to a CCD by keyword.
    if (c.with_ccd_id) t.keys.push_back(Key{"CCD_ID", static_cast<long long>(c.ccd_id), "CCD"});
    hdus.push_back(t);
  }
  write_fits(path, ImageHdu{}, hdus);
}

std::string qdp_qe_text(const std::vector<double>& energy, const std::vector<double>& qe,
                        const std::vector<std::string>& header, int energy_col, int qe_col) {
  std::ostringstream s;
  for (std::size_t i = 0; i < header.size(); ++i) s << (i ? " " : "") << header[i];
  s << "\n";
  // The table is just wide enough for the farther column. Energy in column 1 and QE in column 3
  // give three columns, with zeros in column 2.
  const int ncol = std::max(energy_col, qe_col);
  // The energies set the number of rows, so qe must be at least as long.
  for (std::size_t i = 0; i < energy.size(); ++i) {
    for (int c = 1; c <= ncol; ++c) {
      const double v = c == energy_col ? energy[i] : c == qe_col ? qe[i] : 0.0;
      s << (c > 1 ? " " : "") << number(v);
    }
    s << "\n";
  }
  return s.str();
}

std::string tweak_text(const std::vector<double>& energy, const std::vector<double>& factor) {
  std::ostringstream s;
  for (std::size_t i = 0; i < energy.size(); ++i)
    s << number(energy[i]) << " " << number(factor[i]) << "\n";
  return s.str();
}

void write_axaf_axeffa(const std::string& path, const std::vector<double>& energ_lo,
                       const std::vector<double>& energ_hi, const std::vector<double>& effarea) {
  TableHdu t;
  t.extname = "AXAF_AXEFFA";
  // Each cell holds a whole vector in a single row, unlike write_axaf_qe, which puts one value in
  // each row.
  t.cols = {Col{"ENERG_LO", form(energ_lo.size(), "E"), "keV", energ_lo, {}},
            Col{"ENERG_HI", form(energ_hi.size(), "E"), "keV", energ_hi, {}},
            Col{"EFFAREA", form(effarea.size(), "E"), "cm**2", effarea, {}}};
  t.nrows = 1;
  write_fits(path, ImageHdu{}, {t});
}

std::string rdb_onaxis_text(const std::vector<double>& energy, const std::vector<double>& area,
                            const std::vector<std::string>& header) {
  std::ostringstream s;
  rdb_header(s, header);
  for (std::size_t i = 0; i < energy.size(); ++i)
    s << number(energy[i]) << "\t" << number(area[i]) << "\n";
  return s.str();
}

void write_axaf_vignet(const std::string& path, const std::vector<VignetBlock>& blocks) {
  std::vector<Hdu> hdus;
  for (const VignetBlock& b : blocks) {
    TableHdu t;
    t.extname = b.extname;
    // Each vector's own size sets its column length. VIGNET goes out in the order the caller
    // flattened it, and its size is not compared with the axes here.
    t.cols = {Col{"ENERG_LO", form(b.energ_lo.size(), "E"), "keV", b.energ_lo, {}},
              Col{"ENERG_HI", form(b.energ_hi.size(), "E"), "keV", b.energ_hi, {}},
              Col{"THETA", form(b.theta.size(), "E"), "arcmin", b.theta, {}},
              Col{"PHI", form(b.phi.size(), "E"), "deg", b.phi, {}},
              Col{"VIGNET", form(b.vignet.size(), "E"), "", b.vignet, {}}};
    t.nrows = 1;
    t.keys.push_back(Key{"SHELL", b.shell, "mirror shells"});
    hdus.push_back(t);
  }
  write_fits(path, ImageHdu{}, hdus);
}

std::string rdb_vignet_text(const std::vector<VignetRow>& rows,
                            const std::vector<std::string>& header) {
  std::ostringstream s;
  rdb_header(s, header);
  for (const VignetRow& r : rows) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string& h = header[i];
      // The header names select the values, so reordering them reorders the columns. A name other
      // than these four gives a column of zeros.
      const double v = h == "energy" ? r.energy : h == "theta" ? r.theta : h == "phi" ? r.phi
                                                                        : h == "aeff" ? r.aeff
                                                                                      : 0.0;
      s << (i ? "\t" : "") << number(v);
    }
    s << "\n";
  }
  return s.str();
}

std::vector<VignetRow> rdb_vignet_grid(int nenergy,
                                       double (*value)(double e, double theta, double phi)) {
  static const double thetas[] = {0, 2, 5, 10, 15, 20, 25};
  std::vector<VignetRow> rows;
  // Phi varies fastest, then theta, then energy, which makes 7 x 12 = 84 rows per energy.
  for (int k = 1; k <= nenergy; ++k) {
    const double e = 0.1 * k;
    // The area changes with energy, so aeff is an area and not a ratio. At k = 1 the base is 410,
    // and a value of 0.5 gives aeff 205; dividing by the base gives the value back.
    const double onaxis = 400.0 + 10.0 * k;
    for (double th : thetas)
      for (int p = 0; p < 12; ++p) {
        const double phi = 30.0 * p;
        rows.push_back(VignetRow{e, th, phi, onaxis * value(e, th, phi)});
      }
  }
  return rows;
}

QeCurve read_axaf_qe_curve(const std::string& path, int ccd) {
  QeCurve c;
  c.ccd_id = ccd;
  fitsfile* f = nullptr;
  int status = 0, nhdu = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &nhdu, &status);
  // Starts at HDU 2 because the primary cannot hold a table.
  for (int h = 2; h <= nhdu && status == 0; ++h) {
    fits_movabs_hdu(f, h, nullptr, &status);
    char extname[FLEN_VALUE] = "";
    // Keyword errors go to st, so an HDU without EXTNAME or CCD_ID is passed over without ending
    // the search.
    int id = -1, st = 0;
    fits_read_key(f, TSTRING, "EXTNAME", extname, nullptr, &st);
    fits_read_key(f, TINT, "CCD_ID", &id, nullptr, &st);
    if (st != 0 || std::string(extname) != "AXAF_QE" || id != ccd) continue;
    long n = 0;
    int ce = 0, cq = 0;
    fits_get_num_rows(f, &n, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("ENERGY"), &ce, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("QE"), &cq, &status);
    // cfitsio writes through the raw pointers, so both vectors need their full size before the
    // reads.
    c.energy.resize(static_cast<std::size_t>(n));
    c.qe.resize(static_cast<std::size_t>(n));
    fits_read_col(f, TDOUBLE, ce, 1, 1, n, nullptr, c.energy.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, cq, 1, 1, n, nullptr, c.qe.data(), nullptr, &status);
    // The first matching table is used and later ones for the same CCD are not looked at.
    break;
  }
  // The close has its own status, since cfitsio would otherwise hide its result behind an earlier
  // error.
  int s = 0;
  if (f) fits_close_file(f, &s);
  // These checks do not stop the test, so the caller can still receive an empty curve.
  EXPECT_EQ(status, 0) << "reading " << path;
  EXPECT_FALSE(c.energy.empty()) << "no AXAF_QE table of CCD " << ccd << " in " << path;
  return c;
}

double interpolate_curve(const QeCurve& c, double e) {
  const std::vector<double>& x = c.energy;
  // There is no extrapolation: energies outside the curve give 0, while both end points belong to
  // it.
  if (x.empty() || e < x.front() || e > x.back()) return 0.0;
  // Finds the first point at or above e, stopping at the last. For energies 1, 2, 4 and e = 3 it
  // ends at i = 2, w is (3 - 2) / (4 - 2) = 0.5, and the result lies halfway between the last two
  // values. The energies must rise strictly, or the division fails.
  std::size_t i = 1;
  while (i + 1 < x.size() && x[i] < e) ++i;
  const double w = (e - x[i - 1]) / (x[i] - x[i - 1]);
  return c.qe[i - 1] + w * (c.qe[i] - c.qe[i - 1]);
}

}  // namespace testkit
