#include "testing/fixtures_photbinner.h"

#include "testing/testkit.h"

namespace testkit::photbinner {

void write_events(const std::string& path, const std::vector<Event>& events,
                  const EventListOptions& o) {
  Col x{"X", "1E", "pixel", {}, {}}, y{"Y", "1E", "pixel", {}, {}};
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
  std::vector<Key> keys{
      {"TCTYP1", std::string("RA---TAN"), ""}, {"TCRVL1", kRa, ""},   {"TCRPX1", kRefPix, ""},
      {"TCDLT1", -kScale, ""},                 {"TCTYP2", std::string("DEC--TAN"), ""},
      {"TCRVL2", kDec, ""},                    {"TCRPX2", kRefPix, ""}, {"TCDLT2", kScale, ""},
      {"TLMIN3", static_cast<long long>(o.det_tlmin), ""},
      {"TLMAX3", static_cast<long long>(o.det_tlmax), ""},
      {"TLMIN4", static_cast<long long>(o.det_tlmin), ""},
      {"TLMAX4", static_cast<long long>(o.det_tlmax), ""},
      {"TLMIN5", static_cast<long long>(o.pi_tlmin), ""},
      {"TLMAX5", static_cast<long long>(o.pi_tlmax), ""},
  };
  if (events.empty()) {
    for (Col& c : cols) c.num.clear();
  }
  std::vector<Hdu> more;
  if (o.gti_extension) {
    Col start{"START", "1D", "s", {}, {}}, stop{"STOP", "1D", "s", {}, {}};
    for (const auto& [a, b] : o.gti) {
      start.num.push_back(a);
      stop.num.push_back(b);
    }
    TableHdu g{"GTI", {start, stop}, {}};
    g.nrows = static_cast<long>(o.gti.size());
    more.push_back(g);
  }
  write_event_list(path, cols, keys, more);
}

void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        int bitpix) {
  std::vector<Key> keys{{"CTYPE1", std::string("RA---TAN"), ""}, {"CRVAL1", kRa, ""},
                        {"CRPIX1", kRefPix, ""},                 {"CDELT1", -kScale, ""},
                        {"CTYPE2", std::string("DEC--TAN"), ""}, {"CRVAL2", kDec, ""},
                        {"CRPIX2", kRefPix, ""},                 {"CDELT2", kScale, ""}};
  write_image(path, nx, ny, values, keys, bitpix);
}

std::string wcs_text(const std::string& ctype1) {
  std::string t = "crval1 = 180.0\ncrval2 = 10.0\ncrpix1 = 50.0\ncrpix2 = 50.0\n"
                  "cdelt1 = -1.0e-4\ncdelt2 = 1.0e-4\n";
  if (!ctype1.empty()) t += "ctype1 = " + ctype1 + "\n";
  return t;
}

}  // namespace testkit::photbinner
