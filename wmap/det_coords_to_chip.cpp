/*
 * Reads the linear pixel-to-DET transform from a weight map's header, applies it to pixels, and
 * turns DET positions into chip coordinates. The header reader fills a WcsRecord or ends the run,
 * and PixToDet takes those numbers to do the arithmetic. The chip lookup tries the point itself,
 * then nudged points around it, and the first hit goes on to the bounds check, which warns and
 * clamps.
 */
#include "wmap/det_coords_to_chip.h"

#include <cmath>
#include <functional>
#include <string>

#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace wmap {

// The order matters because the first hit wins: small steps along the axes come before larger
// ones, and axis steps before diagonals of the same size. With s = 8 the steps are 2, 4 and about
// 9 DET pixels.
const RetryStep kRetrySteps[20] = {
    {0.25f, 0.0f},     {0.0f, 0.25f},    {-0.25f, 0.0f},    {0.0f, -0.25f},    {0.5f, 0.0f},
    {0.0f, 0.5f},      {-0.5f, 0.0f},    {0.0f, -0.5f},     {0.5f, 0.5f},      {0.5f, -0.5f},
    {-0.5f, 0.5f},     {-0.5f, -0.5f},   {-1.126f, 0.0f},   {0.0f, 1.126f},    {1.126f, 0.0f},
    {0.0f, -1.126f},   {-1.126f, 1.126f}, {1.126f, 1.126f}, {1.126f, -1.126f}, {-1.126f, -1.126f},
};

namespace {

// A string keyword of the current HDU; false (status cleared) when absent.
bool read_string(fitsfile* f, const char* key, std::string& value) {
  int status = 0;
  char text[FLEN_VALUE] = {0};
  fits_read_key_str(f, key, text, nullptr, &status);
  if (status != 0) {
    // The failed read leaves text on cfitsio's error stack, which would otherwise turn up in a
    // later, unrelated report.
    fits_clear_errmsg();
    return false;
  }
  value = std::string(util::significant(text));
  return true;
}

void read_real(fitsfile* f, const char* key, float& value, const std::string& message) {
  int status = 0;
  fits_read_key_flt(f, key, &value, nullptr, &status);
  if (status != 0) util::exit_fitsio_(message, status);
}

// Any read error gives 0, which PixToDet takes as no rotation.
float read_optional_real(fitsfile* f, const char* key) {
  int status = 0;
  float v = 0.0f;
  fits_read_key_flt(f, key, &v, nullptr, &status);
  if (status != 0) {
    fits_clear_errmsg();
    return 0.0f;
  }
  return v;
}

// The six linear-WCS numbers under their keyword names with the given suffix ("" or "P");
// a failure is reported under the plain name.
void read_linear_wcs(fitsfile* f, const std::string& suffix, WcsRecord& w,
                     const std::function<std::string(const char*)>& text) {
  read_real(f, ("CRPIX1" + suffix).c_str(), w.crpix1, text("CRPIX1"));
  read_real(f, ("CRPIX2" + suffix).c_str(), w.crpix2, text("CRPIX2"));
  read_real(f, ("CRVAL1" + suffix).c_str(), w.crval1, text("CRVAL1"));
  read_real(f, ("CRVAL2" + suffix).c_str(), w.crval2, text("CRVAL2"));
  read_real(f, ("CDELT1" + suffix).c_str(), w.cdelt1, text("CDELT1"));
  read_real(f, ("CDELT2" + suffix).c_str(), w.cdelt2, text("CDELT2"));
  w.crota2 = read_optional_real(f, ("CROTA2" + suffix).c_str());
}

}  // namespace

void read_det_lin_wcs_(fitsfile* unit, std::string_view filename, WcsRecord& w) {
  const bool in_chip = params::yespar_("wmap_in_chip");
  const std::string name = util::cut_to_width(filename, 80);
  auto text = [&name](const char* key) { return std::string(key) + ", " + name; };

  std::string ctype1, ctype2;
  const bool have1 = read_string(unit, "CTYPE1", ctype1);
  const bool linear_x = have1 && ctype1 == "DETX-LIN";
  const bool have2 = read_string(unit, "CTYPE2", ctype2);
  // Both axes must match. A header with only one of the two falls through to the physical
  // keywords, and nothing from its linear set is used.
  if (have2 && linear_x && ctype2 == "DETY-LIN") {
    read_linear_wcs(unit, "", w, text);
    w.ctype1 = "DETX-LIN";
    w.ctype2 = "DETY-LIN";
    return;
  }

  std::string p1, p2;
  int status = 0;
  char value[FLEN_VALUE] = {0};
  fits_read_key_str(unit, "CTYPE1P", value, nullptr, &status);
  if (status != 0) util::exit_fitsio_(text("CTYPE1P"), status);
  p1 = std::string(util::significant(value));
  // The match is exact, so detx and DETX pass but Detx stops the run. The chip names count only
  // under wmap_in_chip.
  if (!(p1 == "detx" || p1 == "DETX" || (in_chip && (p1 == "chipx" || p1 == "CHIPX"))))
    util::exiterror_("ctype1!=detx-lin && ctype1p!=detx");
  // The record says DETX-LIN even when the axis was named CHIPX, so a caller cannot tell a chip
  // map from ctype1 and ctype2.
  w.ctype1 = "DETX-LIN";
  fits_read_key_str(unit, "CTYPE2P", value, nullptr, &status);
  if (status != 0) util::exit_fitsio_(text("CTYPE2P"), status);
  p2 = std::string(util::significant(value));
  if (!(p2 == "dety" || p2 == "DETY" || (in_chip && (p2 == "chipy" || p2 == "CHIPY"))))
    util::exiterror_("ctype2!=dety-lin && ctype2p!=dety");
  w.ctype2 = "DETY-LIN";
  read_linear_wcs(unit, "P", w, text);
}

void read_det_lin_wcs_(fitsfile* unit, std::string_view filename, float& crval1, float& crval2,
                       float& crpix1, float& crpix2, float& cdelt1, float& cdelt2, float& crota2,
                       std::string& ctype1, std::string& ctype2) {
  WcsRecord w;
  read_det_lin_wcs_(unit, filename, w);
  crval1 = w.crval1;
  crval2 = w.crval2;
  crpix1 = w.crpix1;
  crpix2 = w.crpix2;
  cdelt1 = w.cdelt1;
  cdelt2 = w.cdelt2;
  crota2 = w.crota2;
  ctype1 = w.ctype1;
  ctype2 = w.ctype2;
}

PixToDet::PixToDet(float crval1, float crval2, float crpix1, float crpix2, float cdelt1,
                   float cdelt2, float crota2)
    : crval1_(crval1), crval2_(crval2), crpix1_(crpix1), crpix2_(crpix2), cdelt1_(cdelt1),
      cdelt2_(cdelt2), rotated_(crota2 != 0.0f) {
  // Without rotation c_ and s_ keep their defaults and apply skips the products, so no rounding is
  // added. A NaN angle compares unequal to 0, counts as rotated and makes the positions NaN. An
  // angle of 90 degrees takes (u, v) to about (-v, u).
  if (rotated_) {
    const float a = crota2 * 3.1415927f / 180.0f;
    c_ = std::cos(a);
    s_ = std::sin(a);
  }
}

void pix2det_(float i, float j, float& detx, float& dety, float crval1, float crval2, float crpix1,
              float crpix2, float cdelt1, float cdelt2, float crota2) {
  // With CRPIX1 = 1, CDELT1 = 8, CRVAL1 = 3000 and no rotation, i = 3 gives detx = (3 - 1) * 8 +
  // 3000 = 3016.
  PixToDet(crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2).apply(i, j, detx, dety);
}

namespace {

// Nearest integer (halves away from zero) outside 1..1024; a value that is
// not a number has no nearest integer on the chip either.
bool off_chip(float c) {
  if (std::isnan(c)) return true;
  // 0.5 rounds to 1 and 1024.4 to 1024, so both count as on the chip and are later clamped without
  // a warning; 1024.5 rounds to 1025 and is off.
  const float r = std::round(c);
  return r < 1.0f || r > 1024.0f;
}

// F8.2, or as wide as the value needs: DET coordinates run to 8192 and more.
std::string det_field(float v) {
  // Formatted in a wide field first, then trimmed and padded back to 8, so 4096.5 becomes one
  // blank and 4096.50.
  std::string s(util::trim(util::fmt_f(v, 40, 2)));
  if (s.size() < 8) s.insert(0, 8 - s.size(), ' ');
  return s;
}

}  // namespace

void det_coords_to_chip_(float detx, float dety, float s, float& chipx, float& chipy, int& ccd) {
  geometry::det2chip_(detx, dety, chipx, chipy, ccd);
  if (ccd < 0) {
    // On a hit, chipx and chipy belong to the nudged point, not to the one asked for. The loop
    // must stop there, as the next lookup would overwrite them.
    for (const RetryStep& step : kRetrySteps) {
      geometry::det2chip_(detx + step.fx * s, dety + step.fy * s, chipx, chipy, ccd);
      if (ccd >= 0) break;
    }
    if (ccd < 0) {
      util::say_err((util::FreeLine() << " ! could not calculate chip coordinates for detx,dety="
                                      << detx << dety)
                        .str());
      // The point is on no chip: no chip values to carry, but defined ones.
      chipx = 0.0f;
      chipy = 0.0f;
      ccd = -1;
      return;
    }
  }
  // The warning names the position the caller gave, even when a retry supplied the chip values.
  check_chip_bounds_(detx, dety, ccd, chipx, chipy);
}

void check_chip_bounds_(float detx, float dety, int ccd, float& chipx, float& chipy) {
  // Tested before the clamp, so that the message shows the values as they were looked up.
  if (off_chip(chipx) || off_chip(chipy)) {
    util::say_err("WARNING: chip coords outside the bounds for: " + std::string(" ") +
                  det_field(detx) + " " + det_field(dety) + " " + " => " + util::fmt_i(ccd, 1) +
                  " " + util::fmt_f(chipx, 6, 2) + " " + util::fmt_f(chipy, 6, 2));
  }
  auto clamp = [](float c) {
    // NaN needs its own test: both comparisons below are false for it, and it would pass through
    // unclamped.
    if (std::isnan(c)) return 1024.0f;
    return c < 1.0f ? 1.0f : (c > 1024.0f ? 1024.0f : c);
  };
  chipx = clamp(chipx);
  chipy = clamp(chipy);
}

}  // namespace wmap
