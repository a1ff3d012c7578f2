/*
 * Writes good-time intervals as FITS tables or as text, and reads both forms back into start/stop
 * pairs that a test can compare. The FITS writers differ in their keywords and in how they take
 * the intervals, but all end in write_fits with one two-column table. On the way back the FITS
 * reader takes the columns by position and turns a cfitsio error into an exception.
 */
#include "testing/fixtures_gti.h"

#include <fitsio.h>

#include <sstream>
#include <stdexcept>

namespace testkit::gti {

void write_gti(const std::string& path, const std::vector<double>& start,
               const std::vector<double>& stop) {
  write_gti_file(path, start, stop, kMjdRef1998, "GTI", "START", "STOP", false);
}

void write_gti_file(const std::string& path, const std::vector<double>& start,
                    const std::vector<double>& stop, double mjdref, const std::string& extname,
                    const std::string& startname, const std::string& stopname, bool with_mjdref) {
  TableHdu t;
  t.extname = extname;
  t.cols.push_back(Col{startname, "1D", "s", start, {}});
  t.cols.push_back(Col{stopname, "1D", "s", stop, {}});
  // Counted from start, so stop needs the same length.
  t.nrows = static_cast<long>(start.size());
  if (with_mjdref) t.keys.push_back(Key{"MJDREF", mjdref, ""});
  write_fits(path, ImageHdu{}, {t});
}

void write_gti_fits(const std::string& path, const GtiPairs& gti, const std::string& extname) {
  std::vector<double> a, b;
  for (const auto& [s, e] : gti) {
    a.push_back(s);
    b.push_back(e);
  }
  ImageHdu primary;
  primary.keys = {{"TELESCOP", std::string("CHANDRA"), "Telescope"},
                  {"CREATOR", std::string("fixture"), "tool that created this output"}};
  TableHdu t{extname, {{"START", "1D", "s", a, {}}, {"STOP", "1D", "s", b, {}}},
             {{"TIMESYS", std::string("TT"), "Time system"}, {"MJDREF", 50814.0, "[d] MJD zero point"}},
             static_cast<long>(gti.size())};
  write_fits(path, primary, {t});
}

std::string gti_text(const GtiPairs& gti) {
  std::ostringstream o;
  // Seventeen significant digits are enough for a finite double to come back unchanged when the
  // text is parsed again.
  o.precision(17);
  for (const auto& [s, e] : gti) o << s << " " << e << "\n";
  return o.str();
}

GtiPairs read_gti_fits(const std::string& name) {
  fitsfile* f = nullptr;
  int status = 0;
  if (fits_open_file(&f, name.c_str(), READONLY, &status) != 0)
    throw std::runtime_error("cannot open " + name);
  int hdu = 0;
  fits_get_hdu_num(f, &hdu);
  // A plain file name opens on the primary HDU, which holds no table, so the reader steps to HDU
  // 2. A name such as "a.fits[GTI]" already opens on its extension and stays there.
  if (hdu == 1) fits_movabs_hdu(f, 2, nullptr, &status);
  long n = 0;
  // cfitsio calls do nothing once status is set, so if the move above failed, n stays 0 and both
  // column reads are skipped.
  fits_get_num_rows(f, &n, &status);
  std::vector<double> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
  if (n > 0) {
    fits_read_col(f, TDOUBLE, 1, 1, 1, n, nullptr, a.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, 2, 1, 1, n, nullptr, b.data(), nullptr, &status);
  }
  // Closing gets a status of its own, which keeps an earlier read error in status for the check
  // that follows.
  int cs = 0;
  fits_close_file(f, &cs);
  if (status != 0) throw std::runtime_error("cannot read " + name);
  GtiPairs out;
  for (long i = 0; i < n; ++i) out.emplace_back(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]);
  return out;
}

GtiPairs read_gti_text(const std::string& path) {
  std::istringstream in(read_file(path));
  GtiPairs out;
  // A pair is stored only when both numbers parse, so reading ends at the first text that is not a
  // number.
  double s = 0, e = 0;
  while (in >> s >> e) out.emplace_back(s, e);
  return out;
}

}  // namespace testkit::gti
