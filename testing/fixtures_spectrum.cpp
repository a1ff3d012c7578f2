/*
 * Spectrum fixtures pair a small fixed SPECTRUM table with a weight map whose linear WCS places it
 * on the detector. write_spectrum_with_map puts the two in either order, and
 * write_spectrum_with_full_header calls it repeatedly, measuring the header after each write.
 * write_weight_map uses the same map keywords without a spectrum.
 */
#include "testing/fixtures_spectrum.h"

#include <fitsio.h>

namespace testkit::spectrum {

namespace {

std::vector<Key> map_keys(const MapWcs& w) {
  std::vector<Key> keys = linear_wcs_keys(1, "DETX-LIN", w.crval1, w.crpix1, w.cdelt1, "detpix");
  for (Key& k : linear_wcs_keys(2, "DETY-LIN", w.crval2, w.crpix2, w.cdelt2, "detpix"))
    keys.push_back(k);
  if (w.with_crota2) keys.push_back({"CROTA2", w.crota2, ""});
  return keys;
}

// The counts are c % 3, giving 1, 2, 0, 1, 2, 0, 1, 2 over the eight channels that DETCHANS
// states. Keywords from the caller come last.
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

// The reference pixel stays at its default of 1, so the centre of the only pixel lies exactly at
// (x, y).
SpectrumFile one_pixel(double x, double y, double weight) {
  SpectrumFile s;
  s.nx = s.ny = 1;
  s.weights = {weight};
  s.wcs.crval1 = x;
  s.wcs.crval2 = y;
  return s;
}

void write_spectrum_with_map(const std::string& path, const SpectrumFile& s) {
  ImageHdu map;
  // The map is stored as 32-bit floats, so weights that need double precision are rounded.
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
  // A FITS header block holds 36 cards, so adding one card per pass reaches every fill level
  // within 36 passes. free_cards must be at least 1, because the free count never drops below 0.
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

}  // namespace testkit::spectrum
