/*
 * Opens a FITS file and accepts it only if its header describes a 2-D image whose data are
 * present. open_fits_image_ reads the header, lets check_naxis_ pick the two lengths and then
 * checks the data; a failure at any step ends the run, so callers may use nx and ny without
 * testing status.
 */
#include "programs/islandtools/image_opener.h"

#include <algorithm>
#include <string>

#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace islandtools {

// When is2d comes back false, nx and ny are left as they were.
void check_naxis_(int naxis, const long* axes, long& nx, long& ny, bool& is2d) {
  is2d = false;
  if (naxis == 2) {
    nx = axes[0];
    ny = axes[1];
    is2d = true;
    return;
  }
  int found = 0;
  long len[2] = {0, 0};
  for (int k = 0; k < std::min(naxis, kMaxImageAxes); ++k) {
    if (axes[k] > 1) {
      if (found < 2) len[found] = axes[k];
      // Counting goes on past two so that a third long axis is noticed: 1 x 512 x 1 x 256 gives
      // 512 and 256, while 64 x 64 x 3 ends with found = 3 and is refused.
      ++found;
    }
  }
  if (found == 2) {
    nx = len[0];
    ny = len[1];
    is2d = true;
  }
}

void open_fits_image_(const std::string& name, const std::string& mode, util::FitsFile& unit,
                      long& nx, long& ny, int& bitpix, int& status) {
  const int access = (mode == "rw" || mode == "w") ? READWRITE : READONLY;
  unit = util::FitsFile::open(name, access, status);
  long axes[kMaxImageAxes] = {0};
  int naxis = 0;
  if (status == 0) {
    int simple = 0, extend = 0;
    long pcount = 0, gcount = 0;
    fits_read_imghdr(unit, kMaxImageAxes, &simple, &bitpix, &naxis, axes, &pcount, &gcount,
                     &extend, &status);
  }
  // Tested before the shape, because after a failed open naxis is still 0 and would be reported as
  // a wrong shape.
  if (status != 0) util::exit_fitsio_(name, status);
  bool is2d = false;
  check_naxis_(naxis, axes, nx, ny, is2d);
  if (!is2d) {
    util::FreeLine first;
    first << std::string(util::significant(name)) << ": not a 2-D image";
    util::say_err(first.str());
    // naxis may exceed the array, which holds only the first kMaxImageAxes lengths.
    const int shown = std::clamp(naxis, 0, kMaxImageAxes);
    if (shown == 0) {
      util::say_err("");
    } else {
      util::FreeLine lengths;
      for (int k = 0; k < shown; ++k) lengths << axes[k];
      util::say_err(lengths.str());
    }
    util::stop(1);
  }
  // The caller sizes its pixel buffer by these lengths: a header whose data
  // the file does not hold is refused before any memory is reserved.
  if (!util::hdu_data_in_file(unit)) {
    util::say_err("ERROR: " + name + ": the header declares a " + std::to_string(nx) + " x " +
                  std::to_string(ny) + " image whose data are not in the file");
    util::stop(1);
  }
}

void op_fits_img_(const std::string& name, util::FitsFile& unit, long& nx, long& ny) {
  int bitpix = 0, status = 0;
  open_fits_image_(name, "r", unit, nx, ny, bitpix, status);
}

}  // namespace islandtools
