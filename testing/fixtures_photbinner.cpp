#include "testing/fixtures_photbinner.h"

#include <cstdio>

#include "testing/testkit.h"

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
  for (const std::string& d : o.drop_keys)
    std::erase_if(keys, [&](const Key& k) { return k.name == d; });
  std::vector<Key> time_keys;
  for (const auto& [name, v] : o.time_keys) time_keys.push_back({name, v, ""});
  keys.insert(keys.end(), time_keys.begin(), time_keys.end());
  if (events.empty()) {
    for (Col& c : cols) c.num.clear();
  }
  std::vector<Hdu> more;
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
  if (o.gti_extension) {
    add_gti(o.gti, o.first_gti_ccd);
    for (const auto& [ccd, rows] : o.chip_gtis) add_gti(rows, ccd);
  }
  write_event_list(path, cols, keys, more);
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
  std::string t = "crval1 = 180.0\ncrval2 = 10.0\ncrpix1 = 50.0\ncrpix2 = 50.0\n"
                  "cdelt1 = -1.0e-4\ncdelt2 = 1.0e-4\n";
  if (!ctype1.empty()) t += "ctype1 = " + ctype1 + "\n";
  return t;
}

std::string wcs_text(const SkyWcs& s) {
  auto num = [](double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  return "crval1 = " + num(s.ra) + "\ncrval2 = " + num(s.dec) + "\ncrpix1 = " + num(s.refx) +
         "\ncrpix2 = " + num(s.refy) + "\ncdelt1 = " + num(s.incx) + "\ncdelt2 = " + num(s.incy) +
         "\ncrota2 = " + num(s.rot) + "\nctype1 = RA---" + s.proj + "\n";
}

}  // namespace testkit::photbinner
