#pragma once
// Writer of a 2-D image from memory as the primary array of a new FITS file.
#include <fitsio.h>

#include <string>

#include "util/fits.h"

namespace islandtools {

// BITPIX of a type letter (B I J E D, either case); 0 for any other letter.
int bitpix_of_letter(char letter);

// The file an image is written to: a new disk file, written beside its name
// and renamed over it only when it is whole, or standard output ("-").
struct ImageOutput {
  util::NewFitsFile file;
  util::FitsFile stream;

  fitsfile* get() const { return file ? file.get() : stream.get(); }
  operator fitsfile*() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  // Closes the image; a disk file is checked and renamed over its name.
  // Returns cfitsio's status; on failure the name is untouched.
  int commit();
};

// Starts the new file of the name (a directory is refused, and so is any
// input of the run) and writes the primary header (BITPIX from the file
// letter, NAXIS = 2, no BSCALE/BZERO); the file stays open in unit. "-" is
// handed to cfitsio unchanged (standard output).
void create_fits_image_(const std::string& name, long nx, long ny, char file_letter,
                        ImageOutput& unit, int& status);

// Writes the nx x ny array (column-major, element type of the data letter)
// as the primary image of a new file that replaces any file of the name.
// Returns only on success; on any failure a file of the name stays as it
// was and no half-written file is left.
void write_fits_image_(const std::string& name, const void* array, long nx, long ny,
                       char data_letter, char file_letter);

}  // namespace islandtools
