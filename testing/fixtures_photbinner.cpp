/*
 * Makes the input files of photbinner, runs the program in a chosen folder and loads its output
 * for checking. The event-list and region-image writers express the same SkyWcs numbers in two
 * ways, as column keywords (TCRVL1) and as image keywords (CRVAL1), which is how both files come
 * to share one pixel grid. read_spectrum reads the primary array first and then the SPECTRUM
 * table, carrying one cfitsio status through both.
 */
#include "testing/fixtures_photbinner.h"

#include <fitsio.h>

#include <cstdio>

#include "util/fits.h"

namespace testkit::photbinner {

void write_events(const std::string& path, const std::vector<Event>& events,
                  const EventListOptions& o) {
  Col x{"X", o.sky_form, "pixel", {}, {}}, y{"Y", o.sky_form, "pixel", {}, {}};
  Col detx{"DETX", "1E", "pixel", {}, {}}, dety{"DETY", "1E", "pixel", {}, {}};
  Col pi{"PI", "1J", "chan", {}, {}}, en{"ENERGY", "1E", "eV", {}, {}};
  Col ccd{"CCD_ID", "1I", "", {}, {}}, w{"WEIGHT", "1E", "", {}, {}};
  for (const Event& e : events) {
    x.num.push_back(e.x);
    y.num.push_back(e.y);
    detx.num.push_back(e.detx);
    dety.num.push_back(e.dety);
    pi.num.push_back(e.pi);
    en.num.push_back(e.energy);
    ccd.num.push_back(e.ccd);
    w.num.push_back(e.weight);
  }
  // The order is fixed because the keywords below carry column numbers: X and Y are 1 and 2, DETX
  // and DETY 3 and 4, PI 5. WEIGHT goes last so that adding it shifts none of them.
  std::vector<Col> cols{x, y, detx, dety, pi, en, ccd};
  if (o.weight_column) cols.push_back(w);
  const SkyWcs& s = o.wcs;
  std::vector<Key> keys{
      {"TCTYP1", "RA---" + s.proj, ""}, {"TCRVL1", s.ra, ""},   {"TCRPX1", s.refx, ""},
      {"TCDLT1", s.incx, ""},           {"TCTYP2", "DEC--" + s.proj, ""},
      {"TCRVL2", s.dec, ""},            {"TCRPX2", s.refy, ""}, {"TCDLT2", s.incy, ""},
      {"TLMIN3", static_cast<long long>(o.det_tlmin), ""},
      {"TLMAX3", static_cast<long long>(o.det_tlmax), ""},
      {"TLMIN4", static_cast<long long>(o.det_tlmin), ""},
      {"TLMAX4", static_cast<long long>(o.det_tlmax), ""},
      {"TLMIN5", static_cast<long long>(o.pi_tlmin), ""},
      {"TLMAX5", static_cast<long long>(o.pi_tlmax), ""},
  };
  if (s.rot != 0.0) keys.push_back({"TCROT2", s.rot, ""});
  // Names are compared whole, so dropping "TCRVL1" leaves TCRVL2 in place. This runs before the
  // time keys are appended, so a name in drop_keys never removes one of those.
  for (const std::string& d : o.drop_keys)
    std::erase_if(keys, [&](const Key& k) { return k.name == d; });
  // Kept as a separate list because the EVENTS header and the GTI tables all receive it.
  std::vector<Key> time_keys;
  for (const auto& [name, v] : o.time_keys) time_keys.push_back({name, v, ""});
  keys.insert(keys.end(), time_keys.begin(), time_keys.end());
  if (events.empty()) {
    for (Col& c : cols) c.num.clear();
  }
  std::vector<Hdu> more;
  // Appends one GTI table to more. A negative ccd leaves CCD_ID out, and nrows is set explicitly
  // so that an empty interval list is stated as 0 rows.
  auto add_gti = [&](const std::vector<std::pair<double, double>>& rows, int ccd) {
    Col start{"START", "1D", "s", {}, {}}, stop{"STOP", "1D", "s", {}, {}};
    for (const auto& [a, b] : rows) {
      start.num.push_back(a);
      stop.num.push_back(b);
    }
    TableHdu g{"GTI", {start, stop}, time_keys};
    if (ccd >= 0) g.keys.push_back({"CCD_ID", static_cast<long long>(ccd), ""});
    g.nrows = static_cast<long>(rows.size());
    more.emplace_back(std::in_place_type<TableHdu>, std::move(g));
  };
  // The chip tables are written inside this branch too, so gti_extension = false leaves out
  // chip_gtis as well as gti.
  if (o.gti_extension) {
    add_gti(o.gti, o.first_gti_ccd);
    for (const auto& [ccd, rows] : o.chip_gtis) add_gti(rows, ccd);
  }
  write_event_list(path, cols, keys, more);
}

void write_timed_events(const std::string& path, const std::vector<double>& times,
                        const std::vector<std::pair<int, std::vector<std::pair<double, double>>>>& chip_gtis) {
  std::vector<Col> cols = {{"TIME", "1D", "s", times, {}},
                           {"CCD_ID", "1I", "", std::vector<double>(times.size(), 7.0), {}}};
  std::vector<Hdu> more;
  for (const auto& [ccd, rows] : chip_gtis) {
    Col start{"START", "1D", "s", {}, {}}, stop{"STOP", "1D", "s", {}, {}};
    for (const auto& [a, b] : rows) {
      start.num.push_back(a);
      stop.num.push_back(b);
    }
    TableHdu g{"GTI",
               {start, stop},
               {{"EXTVER", static_cast<long long>(ccd), ""},
                {"HDUNAME", "GTI" + std::to_string(ccd), ""},
                {"CCD_ID", static_cast<long long>(ccd), ""}}};
    g.nrows = static_cast<long>(rows.size());
    more.emplace_back(std::in_place_type<TableHdu>, std::move(g));
  }
  // TSTART is the first element of times, not the smallest, so the caller should list the times in
  // order. The test for empty is needed because front() on an empty vector is undefined.
  write_event_list(path, cols, {{"TSTART", times.empty() ? 0.0 : times.front(), ""},
                                {"INSTRUME", std::string("ACIS"), ""}},
                   more);
}

void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        int bitpix) {
  write_region_image(path, nx, ny, values, SkyWcs{}, true, bitpix);
}

void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        const SkyWcs& s, bool with_wcs, int bitpix) {
  std::vector<Key> keys;
  if (with_wcs) {
    keys = {{"CTYPE1", "RA---" + s.proj, ""}, {"CRVAL1", s.ra, ""},   {"CRPIX1", s.refx, ""},
            {"CDELT1", s.incx, ""},           {"CTYPE2", "DEC--" + s.proj, ""},
            {"CRVAL2", s.dec, ""},            {"CRPIX2", s.refy, ""}, {"CDELT2", s.incy, ""}};
    if (s.rot != 0.0) keys.push_back({"CROTA2", s.rot, ""});
  }
  write_image(path, nx, ny, values, keys, bitpix);
}

std::string wcs_text(const std::string& ctype1) {
  // These numbers repeat the defaults of SkyWcs as text, so a change to kRa, kDec, kRefPix or
  // kScale has to be made here as well.
  std::string t = "crval1 = 180.0\ncrval2 = 10.0\ncrpix1 = 50.0\ncrpix2 = 50.0\n"
                  "cdelt1 = -1.0e-4\ncdelt2 = 1.0e-4\n";
  if (!ctype1.empty()) t += "ctype1 = " + ctype1 + "\n";
  return t;
}

std::string wcs_text(const SkyWcs& s) {
  auto num = [](double v) {
    char b[64];
    // With 17 significant digits the value reads back as the same double, and the longest such
    // text fits easily in 64 characters.
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  return "crval1 = " + num(s.ra) + "\ncrval2 = " + num(s.dec) + "\ncrpix1 = " + num(s.refx) +
         "\ncrpix2 = " + num(s.refy) + "\ncdelt1 = " + num(s.incx) + "\ncdelt2 = " + num(s.incy) +
         "\ncrota2 = " + num(s.rot) + "\nctype1 = RA---" + s.proj + "\n";
}

std::vector<double> two_squares() {
  std::vector<double> v(100 * 100, 0);
  for (int y = 1; y <= 100; ++y)
    for (int x = 1; x <= 100; ++x) {
      // Pixels count from 1 with x running fastest, so (10, 10) is index 9 * 100 + 9 = 909. Each
      // square covers 10 by 10 = 100 pixels, and as the two do not overlap, the order of the tests
      // below does not matter.
      double& p = v[static_cast<std::size_t>((y - 1) * 100 + x - 1)];
      if (x >= 10 && x <= 19 && y >= 10 && y <= 19) p = 5;
      if (x >= 30 && x <= 39 && y >= 30 && y <= 39) p = 900;
    }
  return v;
}

RunResult run_photbinner(const std::string& cwd, const std::vector<std::string>& args,
                         long long file_size_limit) {
  std::vector<std::string> argv{program_path("programs/photbinner/photbinner")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opt;
  opt.cwd = cwd;
  opt.env["HOME"] = cwd;
  opt.file_size_limit = file_size_limit;
  return run(argv, opt);
}

namespace {

// Reads the keywords of whichever HDU is current, so the caller has to move there first. Values
// are kept as cfitsio's text, in which a string still has its quotes. When a keyword such as
// COMMENT repeats, the last one overwrites the others.
std::map<std::string, std::string> header(fitsfile* f, int& status) {
  std::map<std::string, std::string> m;
  int n = 0;
  fits_get_hdrspace(f, &n, nullptr, &status);
  for (int i = 1; i <= n; ++i) {
    char name[FLEN_KEYWORD], value[FLEN_VALUE], com[FLEN_COMMENT];
    fits_read_keyn(f, i, name, value, com, &status);
    m[name] = value;
  }
  return m;
}

}  // namespace

Spectrum read_spectrum(const std::string& path) {
  Spectrum s;
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  EXPECT_EQ(status, 0) << path;
  // EXPECT_EQ records a failure but does not leave the function, so this return is what keeps the
  // reads below away from a file that did not open.
  if (status) {
    s.counts.assign(16384, -1);
    return s;
  }
  // Has to come before the move to SPECTRUM, after which the same call collects that extension's
  // keywords instead.
  s.pkeys = header(f, status);
  long naxes[2] = {0, 0};
  fits_get_img_size(f, 2, naxes, &status);
  s.wnx = naxes[0];
  s.wny = naxes[1];
  s.wmap.resize(static_cast<std::size_t>(s.wnx * s.wny));
  fits_read_img(f, TINT, 1, s.wnx * s.wny, nullptr, s.wmap.data(), nullptr, &status);
  // Version 0 makes cfitsio match on the extension name alone. The cast is there because the
  // function takes a plain char pointer.
  fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("SPECTRUM"), 0, &status);
  s.keys = header(f, status);
  long rows = 0;
  int ncols = 0;
  fits_get_num_rows(f, &rows, &status);
  fits_get_num_cols(f, &ncols, &status);
  s.channel.resize(static_cast<std::size_t>(rows));
  s.counts.resize(static_cast<std::size_t>(rows));
  fits_read_col(f, TINT, 1, 1, 1, rows, nullptr, s.channel.data(), nullptr, &status);
  fits_read_col(f, TINT, 2, 1, 1, rows, nullptr, s.counts.data(), nullptr, &status);
  // The columns are read by position, and a table with only two leaves err empty, so check its
  // size before indexing it.
  if (ncols >= 3) {
    s.err.resize(static_cast<std::size_t>(rows));
    fits_read_col(f, TFLOAT, 3, 1, 1, rows, nullptr, s.err.data(), nullptr, &status);
  }
  // One check covers the reads above, since cfitsio skips its work once status is set. The result
  // is returned even when this fails, possibly only partly filled.
  EXPECT_EQ(status, 0) << path;
  return s;
}

// For a file that could not be opened the sum is 16384 * -1 = -16384, which cannot be mistaken for
// a real count.
int total(const Spectrum& s) {
  int t = 0;
  for (int c : s.counts) t += c;
  return t;
}

}  // namespace testkit::photbinner
