#pragma once
// FITS helpers shared by the calibration readers (internal to the library).
#include <fitsio.h>

#include <string>

#include "util/fits.h"

namespace calib::detail {

// What a binary table without EXTNAME means to a reader looking for a named one.
enum class UnnamedTable { step_over, fits_error };

// The file opened read-only when it is a FITS file; otherwise an empty handle, with
// cfitsio's error stack cleared (the caller then reads the file as a text table).
// A table that the name selects and leaves without rows stops the run
// (refuse_empty_selection).
util::FitsFile open_if_fits(const std::string& file);

// Stops when the HDU at which the open of file left f is a table without
// rows: a name that selects a table (a row filter that keeps nothing, say)
// gives no calibration data, and must not pass for a file that has them.
void refuse_empty_selection(fitsfile* f, const std::string& file);

// Moves forward from the current HDU to the next binary table whose EXTNAME is `extname`.
// Returns false at the end of the file; any other FITS failure goes to exit_fitsio_ under
// the file's name.
bool next_table_named(fitsfile* f, const char* extname, const std::string& file,
                      UnnamedTable unnamed);

// Number of a column of the current table, found case-insensitively (exit_fitsio_ on error).
int column_number(fitsfile* f, const char* name, const std::string& file);

}  // namespace calib::detail
