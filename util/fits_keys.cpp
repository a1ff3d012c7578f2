/*
 * Probes header keywords of the current HDU, each with a local status and an error mark set before
 * the cfitsio calls and cleared after them. The WCS checks run these probes in a fixed order and
 * return the first name that fails.
 */
#include "util/fits_keys.h"

#include <cmath>

#include "util/strings.h"

namespace util {

bool has_key(fitsfile* f, const std::string& key) {
  char card[FLEN_CARD];
  int st = 0;
  fits_write_errmark();
  fits_read_card(f, key.c_str(), card, &st);
  fits_clear_errmark();
  return st == 0;
}

KeyNumber read_key_number(fitsfile* f, const std::string& key) {
  KeyNumber k;
  char raw[FLEN_VALUE] = {0};
  int st = 0;
  fits_write_errmark();
  // The raw value is read first so that a keyword holding text is told apart from an absent one:
  // present is true, finite false, and value stays 0.
  k.present = fits_read_keyword(f, key.c_str(), raw, nullptr, &st) == 0;
  if (k.present) {
    k.raw = std::string(significant(raw));
    st = 0;
    double v = 0.0;
    k.finite = fits_read_key_dbl(f, key.c_str(), &v, nullptr, &st) == 0 && std::isfinite(v);
    if (k.finite) k.value = v;
  }
  fits_clear_errmark();
  return k;
}

namespace {

bool usable_text(fitsfile* f, const std::string& key) {
  char value[FLEN_VALUE] = "";
  int st = 0;
  fits_write_errmark();
  fits_read_key_str(f, key.c_str(), value, nullptr, &st);
  fits_clear_errmark();
  return st == 0 && !significant(value).empty();
}

bool usable_number(fitsfile* f, const std::string& key) { return read_key_number(f, key).finite; }

}  // namespace

std::string missing_image_wcs_key(fitsfile* f) {
  for (const char* key : {"CTYPE1", "CTYPE2"})
    if (!usable_text(f, key)) return key;
  for (const char* key : {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2"})
    if (!usable_number(f, key)) return key;
  if (usable_number(f, "CDELT1") && usable_number(f, "CDELT2")) return {};
  // One usable element per row is enough, so CD1_2 with CD2_1 passes.
  if ((usable_number(f, "CD1_1") || usable_number(f, "CD1_2")) &&
      (usable_number(f, "CD2_1") || usable_number(f, "CD2_2")))
    return {};
  // The pair has already failed, so a usable CDELT1 means CDELT2 is the bad one. An incomplete CD
  // matrix is also reported under a CDELT name.
  return usable_number(f, "CDELT1") ? "CDELT2" : "CDELT1";
}

std::string missing_column_wcs_key(fitsfile* f, int col) {
  const std::string n = std::to_string(col);
  if (!usable_text(f, "TCTYP" + n)) return "TCTYP" + n;
  for (const char* root : {"TCRVL", "TCRPX", "TCDLT"})
    if (!usable_number(f, root + n)) return root + n;
  return {};
}

}  // namespace util
