/*
 * Finds named tables and columns in calibration FITS files through cfitsio. A reader opens the
 * file, steps with next_table_named until it stands on the table it wants, then asks
 * column_number; the position is kept in the cfitsio handle, so that order matters.
 */
#include "calib/calib_fits.h"

#include "util/fits.h"
#include "util/messages.h"
#include "util/strings.h"

namespace calib::detail {

util::FitsFile open_if_fits(const std::string& file) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(file, READONLY, status);
  if (!f) fits_clear_errmsg();
  if (f) refuse_empty_selection(f, file);
  return f;
}

void refuse_empty_selection(fitsfile* f, const std::string& file) {
  int status = 0, hdutype = IMAGE_HDU;
  fits_get_hdu_type(f, &hdutype, &status);
  if (status != 0 || hdutype == IMAGE_HDU) return;
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  if (status == 0 && nrows == 0) util::exiterror_("the table selected by " + file + " has no rows");
}

bool next_table_named(fitsfile* f, const char* extname, const std::string& file,
                      UnnamedTable unnamed) {
  int status = 0;
  while (true) {
    int hdutype = 0;
    // Moving before testing lets a repeated call go on past the table it found last.
    fits_movrel_hdu(f, 1, &hdutype, &status);
    if (status == END_OF_FILE) return false;
    util::fits_check(status, file);
    if (hdutype != BINARY_TBL) continue;
    char value[FLEN_VALUE] = "";
    fits_read_key_str(f, "EXTNAME", value, nullptr, &status);
    if (status == KEY_NO_EXIST && unnamed == UnnamedTable::step_over) {
      // cfitsio routines do nothing while status is nonzero, so without this reset the next move
      // would fail with the old error.
      status = 0;
      fits_clear_errmsg();
      continue;
    }
    util::fits_check(status, file);
    if (util::significant(value) == extname) return true;
  }
}

int column_number(fitsfile* f, const char* name, const std::string& file) {
  int status = 0, col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  util::fits_check(status, file);
  return col;
}

}  // namespace calib::detail
