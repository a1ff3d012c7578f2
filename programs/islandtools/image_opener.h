#pragma once
// Opener of an existing 2-D FITS image.
#include <string>
#include <vector>

#include "util/fits.h"

namespace islandtools {

inline constexpr int kMaxImageAxes = 10;

// The 2-D rule: NAXIS = 2 gives its two lengths; otherwise exactly two axes
// longer than 1 give theirs in axis order. is2d false for anything else.
void check_naxis_(int naxis, const long* axes, long& nx, long& ny, bool& is2d);

// Opens the file ("rw"/"w" read-write, anything else read-only) and reads the
// image header of the HDU it lands on. Stops with the FITS error report
// (exit 1) on a FITS failure, with the two "not a 2-D image" lines (exit 1)
// for any other shape, and (exit 1) when the file does not hold the data its
// header declares.
void open_fits_image_(const std::string& name, const std::string& mode, util::FitsFile& unit,
                      long& nx, long& ny, int& bitpix, int& status);

// open_fits_image_ read-only.
void op_fits_img_(const std::string& name, util::FitsFile& unit, long& nx, long& ny);

}  // namespace islandtools
