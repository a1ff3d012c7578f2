/*
 * Writes calibration inputs as FITS files or text. The QEU cubes and the event header are
 * described as tables and passed to write_fits, while the Mn map and the contamination file are
 * written with cfitsio directly. In those two, one status runs through all the writes and is
 * checked after the file is closed, so a failure throws without leaving the file open. Counts,
 * shapes and lengths can be overridden to make files that contradict themselves.
 */
#include "testing/fixtures_calib.h"

#include <fitsio.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

// Turns a cfitsio error into an exception, clearing the message stack first so that the next
// cfitsio user starts with an empty one.
void ok(int status, const std::string& what) {
  if (status != 0) {
    char text[FLEN_ERRMSG];
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    throw std::runtime_error("calibration fixture " + what + ": " + text);
  }
}

std::string num(double v) {
  std::ostringstream s;
  // 17 significant digits bring any double back unchanged when read; 0.1 is written as
  // 0.10000000000000001.
  s.precision(17);
  s << v;
  return s.str();
}

}  // namespace

double mission_time_of_day_after_1999(double days) {
  // Only the difference of the two MJDs enters, and each further day adds 86400 s.
  return (days + (kMjd1999 - kMjdRef1998)) * 86400.0;
}

void write_qeu_mn_map(const std::string& path, const std::function<float(int, int, int)>& value,
                      const std::vector<long>& axes) {
  // cfitsio refuses to create a file that exists. A missing file is fine here, so the result is
  // ignored.
  std::remove(path.c_str());
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  // Checked at once, before any call uses the handle.
  ok(status, "create " + path);
  std::vector<long> ax = axes;
  fits_create_img(f, FLOAT_IMG, static_cast<int>(ax.size()), ax.data(), &status);
  long n = 1;
  for (long a : ax) n *= a;
  std::vector<float> data(static_cast<std::size_t>(n));
  // A missing axis counts as length 1, so maps with fewer axes still go through the loop below.
  const long nx = ax.size() > 0 ? ax[0] : 1;
  const long ny = ax.size() > 1 ? ax[1] : 1;
  // Undoes the FITS pixel order, first axis fastest. With axes 1024, 64, 10, i = 1024 is x 1, r 2,
  // ccd 0, and i = 65536 is x 1, r 1, ccd 1.
  for (long i = 0; i < n; ++i) {
    const int x = static_cast<int>(i % nx) + 1;
    const int r = static_cast<int>((i / nx) % ny) + 1;
    const int c = static_cast<int>(i / (nx * ny));
    data[static_cast<std::size_t>(i)] = value(x, r, c);
  }
  fits_write_img(f, TFLOAT, 1, n, data.data(), &status);
  // A separate status lets the close be judged by itself, and both are checked only after it, the
  // write error first.
  int cs = 0;
  fits_close_file(f, &cs);
  ok(status, "write " + path);
  ok(cs, "close " + path);
}

void write_qeu_cubes(const std::string& path, const std::vector<QeuCubeFixture>& cubes) {
  std::vector<Hdu> ext;
  for (const QeuCubeFixture& s : cubes) {
    const long ne = static_cast<long>(s.energies.size());
    const long cells = ne * s.nx * s.ny;
    const long repeat = s.qeu_repeat < 0 ? cells : s.qeu_repeat;
    TableHdu t;
    t.extname = s.extname;
    t.cols.push_back(Col{"ENERGY", std::to_string(ne) + "E", "keV", s.energies, {}});
    // ENERGY is column 1, so qeu_column 5 adds FILL2 to FILL4 and qeu_column 2 adds none.
    for (int c = 2; c < s.qeu_column; ++c) {
      t.cols.push_back(Col{"FILL" + std::to_string(c), "1E", "", {0.0}, {}});
    }
    std::vector<double> q(static_cast<std::size_t>(repeat), 0.0);
    for (int j = 1; j <= s.ny; ++j)
      for (int i = 1; i <= s.nx; ++i)
        for (int k = 1; k <= ne; ++k) {
          // Zero-based position with energy fastest, then i, then j. For ne = 2 and nx = 2, the
          // cell k 2, i 2, j 2 lies at 1 + 2 * (1 + 2 * 1) = 7.
          const long idx = (k - 1) + ne * ((i - 1) + static_cast<long>(s.nx) * (j - 1));
          // A repeat below the cell count drops the last cells; a larger one leaves zeros at the
          // end.
          if (idx < repeat) q[static_cast<std::size_t>(idx)] = s.value(k, i, j);
        }
    t.cols.push_back(Col{"QEU", std::to_string(repeat) + "E", "", q, {}});
    const std::string n = std::to_string(s.qeu_column);
    const std::string tdim = s.tdim.empty() ? "(" + std::to_string(ne) + "," + std::to_string(s.nx) +
                                                  "," + std::to_string(s.ny) + ")"
                                            : s.tdim;
    // The column number ends the keyword name, so column 5 gets TDIM5 and 2CRVL5. A given tdim is
    // written as it is, even if it disagrees with the data.
    t.keys.push_back(Key{"TDIM" + n, tdim, ""});
    if (s.with_ccd_id) t.keys.push_back(Key{"CCD_ID", static_cast<long long>(s.ccd), ""});
    t.keys.push_back(Key{"2CRVL" + n, s.crval2, ""});
    t.keys.push_back(Key{"2CRPX" + n, s.crpix2, ""});
    t.keys.push_back(Key{"2CDLT" + n, s.cdelt2, ""});
    t.keys.push_back(Key{"3CRVL" + n, s.crval3, ""});
    t.keys.push_back(Key{"3CRPX" + n, s.crpix3, ""});
    t.keys.push_back(Key{"3CDLT" + n, s.cdelt3, ""});
    ext.push_back(t);
  }
  write_fits(path, ImageHdu{}, ext);
}

std::string qe_cont_text(const std::vector<std::pair<double, double>>& points,
                         const std::string& first_line) {
  // An empty first_line adds no blank line, so the text then starts with the data.
  std::string s = first_line.empty() ? "" : first_line + "\n";
  for (const auto& [e, t] : points) s += num(e) + " " + num(t) + "\n";
  return s;
}

std::string cont_time_dep_text(const std::vector<std::vector<double>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? " " : "") + num(r[i]);
    s += "\n";
  }
  return s;
}

void write_event_header(const std::string& path, double tstart, double mjdref, bool with_tstart) {
  ImageHdu primary;
  // Without TSTART the header still carries MJDREF, so a test can take away the start time alone.
  if (with_tstart) primary.keys.push_back(Key{"TSTART", tstart, ""});
  primary.keys.push_back(Key{"MJDREF", mjdref, ""});
  TableHdu ev;
  ev.extname = "EVENTS";
  ev.cols.push_back(Col{"TIME", "1D", "s", {}, {}});
  ev.nrows = 0;
  write_fits(path, primary, {ev});
}

void write_axaf_contam(const std::string& path, const std::vector<ContamExtension>& exts,
                       long energy_repeat, long time_repeat, long fxy_repeat) {
  long er = energy_repeat, tr = time_repeat;
  if (er < 0 || tr < 0) {
    // The lengths are shared by all extensions, so the maxima run over every component. Starting
    // at 1 avoids columns of length zero when there are no values.
    long me = 1, mt = 1;
    for (const auto& x : exts)
      for (const auto& c : x.comps) {
        me = std::max<long>(me, static_cast<long>(std::max(c.energy.size(), c.mu.size())));
        mt = std::max<long>(mt, static_cast<long>(
                                    std::max({c.time.size(), c.tau0.size(), c.tau1.size()})));
      }
    if (er < 0) er = me;
    if (tr < 0) tr = mt;
  }
  std::remove(path.c_str());
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  ok(status, "create " + path);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  const std::string fe = std::to_string(er) + "E";
  // TIME is stored in double precision: near 31557600 s a 32-bit real moves in steps of 2 s.
  const std::string fd = std::to_string(tr) + "D";
  const std::string ft = std::to_string(tr) + "E";
  const std::string ff = std::to_string(fxy_repeat) + "E";
  const char* names[] = {"N_ENERGY", "ENERGY", "MU", "N_TIME", "TIME", "TAU0", "TAU1", "FXY"};
  const std::string forms_s[] = {"1J", fe, fe, "1J", fd, ft, ft, ff};
  std::vector<char*> pn, pf, pu;
  static char empty[] = "";
  // cfitsio wants arrays of non-const char pointers. These point into names and forms_s, which
  // must outlive the table creation below.
  for (int i = 0; i < 8; ++i) {
    pn.push_back(const_cast<char*>(names[i]));
    pf.push_back(const_cast<char*>(forms_s[i].c_str()));
    pu.push_back(empty);
  }
  std::vector<float> map(static_cast<std::size_t>(fxy_repeat));
  for (const ContamExtension& x : exts) {
    // The table starts with no rows and grows as the columns are written.
    fits_create_tbl(f, BINARY_TBL, 0, 8, pn.data(), pf.data(), pu.data(), x.extname.c_str(), &status);
    int id = x.ccd;
    fits_update_key(f, TINT, "CCD_ID", &id, nullptr, &status);
    long row = 0;
    for (const ContamComponent& c : x.comps) {
      ++row;
      // The stored counts can differ from the vector sizes and do not affect the padding. Energies
      // 0.1 and 20 with er = 3 are stored as 0.1, 20, 0 and a count of 2.
      int ne = c.n_energy.value_or(static_cast<int>(c.energy.size()));
      int nt = c.n_time.value_or(static_cast<int>(c.time.size()));
      auto pad = [](std::vector<double> v, long n) {
        // This also cuts a vector that is longer than an explicitly given length.
        v.resize(static_cast<std::size_t>(n), 0.0);
        return v;
      };
      std::vector<double> e = pad(c.energy, er), mu = pad(c.mu, er);
      std::vector<double> t = pad(c.time, tr), t0 = pad(c.tau0, tr), t1 = pad(c.tau1, tr);
      fits_write_col(f, TINT, 1, row, 1, 1, &ne, &status);
      fits_write_col(f, TDOUBLE, 2, row, 1, er, e.data(), &status);
      fits_write_col(f, TDOUBLE, 3, row, 1, er, mu.data(), &status);
      fits_write_col(f, TINT, 4, row, 1, 1, &nt, &status);
      fits_write_col(f, TDOUBLE, 5, row, 1, tr, t.data(), &status);
      fits_write_col(f, TDOUBLE, 6, row, 1, tr, t0.data(), &status);
      fits_write_col(f, TDOUBLE, 7, row, 1, tr, t1.data(), &status);
      for (long i = 0; i < fxy_repeat; ++i) {
        // x runs fastest: i = 1024 is chip pixel (1, 2). The default length 1048576 is 1024 x
        // 1024, the full chip; a shorter one covers just the first pixels.
        const int cx = static_cast<int>(i % 1024) + 1;
        const int cy = static_cast<int>(i / 1024) + 1;
        map[static_cast<std::size_t>(i)] = c.fxy ? c.fxy(cx, cy) : c.fxy_const;
      }
      fits_write_col(f, TFLOAT, 8, row, 1, fxy_repeat, map.data(), &status);
    }
  }
  int cs = 0;
  fits_close_file(f, &cs);
  ok(status, "write " + path);
  ok(cs, "close " + path);
}

std::vector<ContamExtension> contam_for_all_ccds(const std::vector<ContamComponent>& comps) {
  std::vector<ContamExtension> v;
  for (int c = 0; c < 10; ++c) v.push_back(ContamExtension{c, comps, "AXAF_CONTAM"});
  return v;
}

}  // namespace testkit
