#pragma once
// The whole of a 2-D FITS image read into memory, converted to the element
// type the caller names by a letter. Shared with the detector-image examiner.
#include <fitsio.h>

#include <string_view>

namespace photbinner {

// Reads the nx x ny image at the current HDU of f into array (first axis
// fastest). Only the first character of type counts, case-blind:
//   B unsigned char, I short, J int, E float, D double.
// Another letter: " wrong image type: <type> in read_fits_image", status 1.
// A read failure: perror_fitsio_ with the file name, status 1.
// array must hold nx*ny elements of the named type; nx, ny must be positive.
// Before anything is read, the image's declared data must lie within the file
// (image_data_in_file_or_stop).
void read_fits_image_unit_(fitsfile* f, std::string_view filename, void* array, int nx, int ny,
                           std::string_view type);

// Stops (status 1, naming the file and the declared size) when the data of
// the current HDU, as its header declares them, go beyond the end of the
// file. A caller runs this before it sizes its array by NAXISn, so that a
// damaged or hostile header never costs the memory it declares.
void image_data_in_file_or_stop(fitsfile* f, std::string_view filename);

}  // namespace photbinner
