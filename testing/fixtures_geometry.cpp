/*
 * Builds small FITS files for tests from plain structs: optional fields turn into header keywords
 * or are left out, and vectors turn into table columns or image pixels. The key builders return
 * plain lists, so pointing_keys feeds write_pointed_event_list, and a caller passes the lists of
 * the two weight-map key builders on to write_wmap. Nothing is kept between calls: a writer
 * assembles its HDUs locally and hands them over in a single call.
 */
#include "testing/fixtures_geometry.h"

namespace testkit {

PointingKeys ai1_pointing() {
  PointingKeys p;
  p.sim_x = -0.7823482;
  p.sim_y = 0.0;
  p.sim_z = -237.49970907;
  p.acsys3 = "DET:ASC-FP-1.1";
  p.roll_nom = 123.25;
  p.firstrow = 257;
  p.nrows = 128;
  return p;
}

std::vector<Key> pointing_keys(const PointingKeys& p) {
  std::vector<Key> k;
  // The tests here ask whether the optional holds a value, not whether it is nonzero, so the sim_y
  // of 0.0 from ai1_pointing still gives a SIM_Y keyword.
  if (p.sim_x) k.push_back({"SIM_X", *p.sim_x, "[mm] SIM position"});
  if (p.sim_y) k.push_back({"SIM_Y", *p.sim_y, "[mm] SIM position"});
  if (p.sim_z) k.push_back({"SIM_Z", *p.sim_z, "[mm] SIM position"});
  if (p.acsys3) k.push_back({"ACSYS3", *p.acsys3, "focal-plane system"});
  if (p.roll_nom) k.push_back({"ROLL_NOM", *p.roll_nom, "[deg] nominal roll"});
  if (p.firstrow) k.push_back({"FIRSTROW", *p.firstrow, "first subarray row"});
  if (p.nrows) k.push_back({"NROWS", *p.nrows, "subarray rows"});
  return k;
}

void write_pointed_event_list(const std::string& path, const PointingKeys& p,
                              const std::string& extname) {
  TableHdu ev;
  ev.extname = extname;
  ev.cols = {{"TIME", "1D", "s", {1.0, 2.0, 3.0}, {}}, {"CCD_ID", "1I", "", {3, 3, 7}, {}}};
  ev.keys = pointing_keys(p);
  write_fits(path, ImageHdu{}, {ev});
}

void write_aspoff(const std::string& path, const AspoffTable& t) {
  TableHdu tb;
  tb.extname = t.extname;
  std::vector<double> roll(t.time.size(), 0.0);
  tb.cols = {{"TIME", "1D", "s", t.time, {}},
             {t.y_name, "1E", "mm", t.stf_y, {}},
             {t.z_name, "1E", "mm", t.stf_z, {}},
             {"ROLL", "1E", "deg", roll, {}}};
  // The row count comes from time alone, so stf_y and stf_z need as many values as time has.
  tb.nrows = static_cast<long>(t.time.size());
  if (t.hduclas2) tb.keys.push_back({"HDUCLAS2", *t.hduclas2, ""});
  write_fits(path, ImageHdu{}, {tb});
}

std::vector<Key> wmap_linear_keys(const WmapWcs& w) {
  std::vector<Key> k = linear_wcs_keys(1, "DETX-LIN", w.crval1, w.crpix1, w.cdelt1);
  for (const Key& x : linear_wcs_keys(2, "DETY-LIN", w.crval2, w.crpix2, w.cdelt2)) k.push_back(x);
  if (w.crota2) k.push_back({"CROTA2", *w.crota2, ""});
  return k;
}

std::vector<Key> wmap_physical_keys(const WmapWcs& w, const std::string& ctype1p,
                                    const std::string& ctype2p) {
  // Uses the same numbers as the linear set, and the P suffix keeps the names apart, so one header
  // can hold both. With the defaults, pixel 1 lies at 4096.5 and pixel 2 at 4097.5.
  std::vector<Key> k = {{"CTYPE1P", ctype1p, ""},  {"CRVAL1P", w.crval1, ""},
                        {"CRPIX1P", w.crpix1, ""}, {"CDELT1P", w.cdelt1, ""},
                        {"CTYPE2P", ctype2p, ""},  {"CRVAL2P", w.crval2, ""},
                        {"CRPIX2P", w.crpix2, ""}, {"CDELT2P", w.cdelt2, ""}};
  if (w.crota2) k.push_back({"CROTA2P", *w.crota2, ""});
  return k;
}

void write_wmap(const std::string& path, long nx, long ny, const std::vector<Key>& keys,
                std::vector<double> data) {
  // A 4 by 3 map without data gets 12 values of 1.0. Data that is given goes through unchanged, so
  // its length has to be nx * ny.
  if (data.empty()) data.assign(static_cast<std::size_t>(nx * ny), 1.0);
  write_image(path, nx, ny, data, keys, -32);
}

}  // namespace testkit
