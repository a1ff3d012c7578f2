#pragma once
// Writer of a 2-D image from memory as the primary array of a new FITS file.
#include <fitsio.h>

#include <string>

#include "util/fits.h"

namespace islandtools {

// BITPIX of a type letter (B I J E D, either case); 0 for any other letter.
int bitpix_of_letter(char letter);

// Replaces any file of the name and writes the primary header (BITPIX from
// the file letter, NAXIS = 2, no BSCALE/BZERO); the file stays open in unit.
// "-" is handed to cfitsio unchanged (standard output).
void create_fits_image_(const std::string& name, long nx, long ny, char file_letter,
                        util::FitsFile& unit, int& status);

// Writes the nx x ny array (column-major, element type of the data letter)
// as the primary image of a new file. Returns only on success; on any
// failure nothing is left under the name.
void write_fits_image_(const std::string& name, const void* array, long nx, long ny,
                       char data_letter, char file_letter);

}  // namespace islandtools
