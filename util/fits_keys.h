#pragma once
// Header keywords read for a check: the caller's status and cfitsio's error
// stack are left as they were, whatever the header holds.
#include <fitsio.h>

#include <string>

namespace util {

// True when the current header has a card of that name.
bool has_key(fitsfile* f, const std::string& key);

// A keyword read as a number: absent; present and a finite number (value);
// or present and no finite number (raw: the value as written).
struct KeyNumber {
  bool present = false;
  bool finite = false;
  double value = 0.0;
  std::string raw;
};
KeyNumber read_key_number(fitsfile* f, const std::string& key);

// The first keyword of the current image's WCS that is absent or unusable
// (a blank CTYPEn, a CRVALn, CRPIXn or increment that is no finite number);
// empty when the WCS is whole. The increments are CDELT1 and CDELT2, or a CD
// matrix with a value in each row. cfitsio's WCS readers take a default for
// every keyword they miss, and a conversion would then be silently wrong.
std::string missing_image_wcs_key(fitsfile* f);
// The same for the column WCS of table column col (TCTYPn, TCRVLn, TCRPXn,
// TCDLTn).
std::string missing_column_wcs_key(fitsfile* f, int col);

}  // namespace util
