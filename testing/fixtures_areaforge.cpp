#include "testing/fixtures_areaforge.h"

#include <fitsio.h>

#include <fstream>
#include <sstream>

namespace testkit::areaforge {

namespace {

std::vector<Key> map_keys(const MapWcs& w) {
  std::vector<Key> keys = linear_wcs_keys(1, "DETX-LIN", w.crval1, w.crpix1, w.cdelt1, "detpix");
  for (Key& k : linear_wcs_keys(2, "DETY-LIN", w.crval2, w.crpix2, w.cdelt2, "detpix"))
    keys.push_back(k);
  if (w.with_crota2) keys.push_back({"CROTA2", w.crota2, ""});
  return keys;
}

TableHdu spectrum_table(const SpectrumFile& s) {
  TableHdu t;
  t.extname = "SPECTRUM";
  Col chan{"CHANNEL", "1J", "", {}, {}};
  Col counts{"COUNTS", "1J", "count", {}, {}};
  for (int c = 1; c <= 8; ++c) {
    chan.num.push_back(c);
    counts.num.push_back(c % 3);
  }
  t.cols = {chan, counts};
  t.keys = {{"HDUCLASS", std::string("OGIP"), ""},
            {"HDUCLAS1", std::string("SPECTRUM"), ""},
            {"TELESCOP", std::string("CHANDRA"), ""},
            {"INSTRUME", std::string("ACIS"), ""},
            {"CHANTYPE", std::string("PI"), ""},
            {"DETCHANS", 8LL, ""},
            {"EXPOSURE", 1000.0, ""}};
  if (!s.respfile.empty()) t.keys.push_back({"RESPFILE", s.respfile, "response"});
  for (const Key& k : s.spectrum_keys) t.keys.push_back(k);
  return t;
}

}  // namespace

void write_spectrum_with_map(const std::string& path, const SpectrumFile& s) {
  ImageHdu map;
  map.bitpix = -32;
  map.axes = {s.nx, s.ny};
  map.data = s.weights;
  map.keys = map_keys(s.wcs);
  if (s.map_in_primary) {
    write_fits(path, map, {spectrum_table(s)});
  } else {
    map.extname = "WMAP";
    write_fits(path, ImageHdu{}, {spectrum_table(s), map});
  }
}

void write_spectrum_with_full_header(const std::string& path, SpectrumFile spec, int free_cards) {
  for (int k = 0; k < 36; ++k) {
    write_spectrum_with_map(path, spec);
    int status = 0, used = 0, more = 0;
    fitsfile* f = nullptr;
    fits_open_file(&f, (path + "[SPECTRUM]").c_str(), READONLY, &status);
    fits_get_hdrspace(f, &used, &more, &status);
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(f, &head, &data, &end, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << path;
    // The header's blocks hold its cards and END.
    if (static_cast<int>((data - head) / 80) - used - 1 < free_cards) return;
    spec.spectrum_keys.push_back({"FILL" + std::to_string(k), 1.0, "filler"});
  }
  FAIL() << "the SPECTRUM header of " << path << " did not fill";
}

void write_weight_map(const std::string& path, long nx, long ny, const std::vector<double>& weights,
                      const MapWcs& wcs) {
  write_image(path, nx, ny, weights, map_keys(wcs));
}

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
  for (std::size_t i = 0; i < elo.size(); ++i) {
    ngrp.num.push_back(1);
    fchan.num.push_back(1);
    nchan.num.push_back(1);
    mat.num.push_back(1.0);
  }
  m.cols = {lo, hi, ngrp, fchan, nchan, mat};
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
  return write_onaxis_area(dir, name, {{0.05, area}, {1.0, area}, {20.0, area}});
}

std::string write_flat_vignetting(const TempDir& dir, const std::string& name, double emax) {
  std::ostringstream s;
  s << "energy\ttheta\tphi\taeff\n";
  s << "N\tN\tN\tN\n";
  const int ne = static_cast<int>(emax * 10.0 + 0.5);
  const int thetas[] = {0, 2, 5, 10, 15, 20, 25};
  for (int ie = 1; ie <= ne; ++ie)
    for (int theta : thetas)
      for (int phi = 0; phi <= 330; phi += 30)
        s << ie / 10 << "." << ie % 10 << "\t" << theta << "\t" << phi << "\t1\n";
  return dir.write(name, s.str());
}

}  // namespace testkit::areaforge
