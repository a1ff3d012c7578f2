/*
 * Event lists, exposure maps and vignetting tables are written here on one shared sky frame: the
 * same reference position and pixel scale go into the event columns' WCS and the map's WCS, so a
 * sky position means the same in both. The event writer builds its columns first, since the WCS
 * keywords carry column numbers, and adds a GTI table after the events. read_stamp_column reads a
 * column back for comparison.
 */
#include "testing/fixtures_weightstamp.h"

#include <fitsio.h>

#include <algorithm>

#include "testing/fits_read.h"
#include "testing/fixtures_calib_qe.h"

namespace testkit {

// The options can leave out columns, change their formats or drop single WCS keywords, which gives
// malformed lists without a second writer.
void write_stamp_event_list(const std::string& path, const std::vector<StampEvent>& events,
                            const StampListOptions& o) {
  // The member pointer picks the field to copy, and an entry in o.forms under the column's name
  // replaces the usual format. TIME is built by hand and ignores o.forms.
  auto column = [&](const std::string& name, const std::string& usual, const std::string& unit,
                    double StampEvent::*field) {
    const auto other = o.forms.find(name);
    Col c{name, other == o.forms.end() ? usual : other->second, unit, {}, {}};
    for (const auto& e : events) c.num.push_back(e.*field);
    return c;
  };
  std::vector<Col> cols;
  Col time{"TIME", "1D", "s", {}, {}};
  // Times go up by one second per event from 1.0e8, the start of the GTI below.
  for (std::size_t i = 0; i < events.size(); ++i) time.num.push_back(1.0e8 + static_cast<double>(i));
  cols.push_back(time);
  cols.push_back(column("CCD_ID", "1I", "", &StampEvent::ccd));
  cols.push_back(column("CHIPX", "1I", "pixel", &StampEvent::chipx));
  cols.push_back(column("CHIPY", "1I", "pixel", &StampEvent::chipy));
  cols.push_back(column("DETX", "1E", "pixel", &StampEvent::detx));
  cols.push_back(column("DETY", "1E", "pixel", &StampEvent::dety));
  int xcol = 0, ycol = 0;
  if (o.with_x) {
    cols.push_back(column("X", "1E", "pixel", &StampEvent::x));
    // The size just after the push is the column's number counted from 1; 0 means the column is
    // absent. With both present X is 7 and Y is 8, but without X, Y becomes 7.
    xcol = static_cast<int>(cols.size());
  }
  if (o.with_y) {
    cols.push_back(column("Y", "1E", "pixel", &StampEvent::y));
    ycol = static_cast<int>(cols.size());
  }
  cols.push_back(column("ENERGY", "1E", "eV", &StampEvent::energy));
  if (o.with_eff) cols.push_back(column("EFF", o.eff_form, "", &StampEvent::eff));
  if (o.with_effinv) cols.push_back(column("EFFINV", o.effinv_form, "", &StampEvent::effinv));

  std::vector<Key> keys = {{"TELESCOP", std::string("CHANDRA"), ""},
                           {"INSTRUME", std::string("ACIS"), ""}};
  keys.insert(keys.end(), o.keys.begin(), o.keys.end());
  if (o.with_wcs) {
    auto axis = [&](int col, const std::string& type, double crval, double cdelt,
                    const std::vector<std::string>& omit) {
      const std::string n = std::to_string(col);
      const std::vector<Key> all = {{"TCTYP" + n, type, ""},
                                    {"TCRVL" + n, crval, ""},
                                    {"TCRPX" + n, 4096.5, ""},
                                    {"TCDLT" + n, cdelt, ""},
                                    {"TCUNI" + n, std::string("deg"), ""}};
      for (const Key& k : all)
        if (std::find(omit.begin(), omit.end(), k.name.substr(0, 5)) == omit.end()) keys.push_back(k);
    };
    // The right ascension step is negative because it grows towards lower X.
    if (xcol) axis(xcol, "RA---" + o.projection, kStampRa, -kStampSkyScale, o.omit_x_wcs);
    if (ycol) axis(ycol, "DEC--" + o.projection, kStampDec, kStampSkyScale, o.omit_y_wcs);
  }
  TableHdu gti{"GTI",
               {Col{"START", "1D", "s", {1.0e8}, {}}, Col{"STOP", "1D", "s", {2.0e8}, {}}},
               {}};
  TableHdu ev{o.extname, cols, keys};
  if (events.empty()) ev.nrows = 0;
  write_fits(path, ImageHdu{}, {ev, gti});
}

void write_stamp_exposure_map(const std::string& path, long nx, long ny,
                              const std::vector<double>& values, double bin,
                              const std::string& projection, int bitpix,
                              const std::vector<Key>& extra_keys,
                              const std::vector<std::string>& omit) {
  // Maps the reference point from sky pixels to map pixels with the lower edges, at 0.5, kept
  // together: bin 1 gives 4096.5 and bin 8 gives 512.5. The step is multiplied by bin to match,
  // and bin must not be 0.
  const double crpix = (4096.5 - 0.5) / bin + 0.5;
  std::vector<Key> keys = linear_wcs_keys(1, "RA---" + projection, kStampRa, crpix,
                                          -kStampSkyScale * bin, "deg");
  for (auto& k : linear_wcs_keys(2, "DEC--" + projection, kStampDec, crpix, kStampSkyScale * bin,
                                 "deg"))
    keys.push_back(k);
  // Omitted keywords are matched by full name here, axis number included. This comes before the
  // extra keywords are added, so a test can drop one and supply its own version.
  keys.erase(std::remove_if(keys.begin(), keys.end(),
                            [&](const Key& k) {
                              return std::find(omit.begin(), omit.end(), k.name) != omit.end();
                            }),
             keys.end());
  for (const auto& k : extra_keys) keys.push_back(k);
  write_image(path, nx, ny, values, keys, bitpix);
}

// The value depends on the angle alone and is repeated for both energy bins and both azimuths.
// Three angles give 2 * 3 * 2 = 12 values, beginning v(t1), v(t1), v(t2), v(t2).
void write_stamp_vignetting(const std::string& path, const std::vector<double>& theta,
                            const std::function<double(double)>& value) {
  VignetBlock b;
  b.energ_lo = {0.0, 5.0};
  b.energ_hi = {1.0, 10.0};
  b.theta = theta;
  b.phi = {0, 180};
  // Energy fastest, then angle, then azimuth.
  for (std::size_t p = 0; p < b.phi.size(); ++p)
    for (double t : b.theta)
      for (std::size_t e = 0; e < b.energ_lo.size(); ++e) b.vignet.push_back(value(t));
  write_axaf_vignet(path, {b});
}

// The extension name is fixed to EVENTS, whatever name the list was written under.
std::vector<float> read_stamp_column(const std::string& path, const std::string& column) {
  return read_float_column(path, "EVENTS", column);
}

}  // namespace testkit
