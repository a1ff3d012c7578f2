/*
 * Reads a whole 2-D image into the caller's array through the library routine for the chosen
 * element type. The type letter and size are checked first, then whether the file holds the data
 * its header declares, and only then are pixels read. All failures end the run with a message, so
 * a return means the array is filled.
 */
#include "programs/photbinner/fits_image_reader.h"

#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace photbinner {

// Returns at once when the data fit. The header is read again only for the message, where an axis
// the image lacks shows as 0.
void image_data_in_file_or_stop(fitsfile* f, std::string_view filename) {
  if (util::hdu_data_in_file(f)) return;
  int status = 0, bitpix = 0, naxis = 0;
  long naxes[2] = {0, 0};
  fits_get_img_param(f, 2, &bitpix, &naxis, naxes, &status);
  util::FreeLine line;
  line << "ERROR: the image of " << util::significant(filename) << " (BITPIX" << bitpix
       << ", NAXIS1" << naxes[0] << ", NAXIS2" << naxes[1]
       << ") declares more data than the file holds";
  util::say_err(line.str());
  util::stop(1);
}

void read_fits_image_unit_(fitsfile* f, std::string_view filename, void* array, int nx, int ny,
                           std::string_view type) {
  // Clearing bit 0x20 turns an ASCII small letter into its capital: 'i' (0x69) becomes 'I' (0x49).
  // An empty type becomes a blank and ends in the default case.
  const char letter = type.empty() ? ' ' : static_cast<char>(type[0] & ~0x20);
  int datatype = 0;
  switch (letter) {
    case 'B': datatype = TBYTE; break;
    case 'I': datatype = TSHORT; break;
    case 'J': datatype = TINT; break;
    case 'E': datatype = TFLOAT; break;
    case 'D': datatype = TDOUBLE; break;
    default: {
      util::FreeLine line;
      line << "wrong image type: " << util::significant(type) << " in read_fits_image";
      util::say_err(line.str());
      util::stop(1);
    }
  }
  if (nx < 1 || ny < 1) {
    util::FreeLine line;
    line << "wrong image size: " << nx << ny << " in read_fits_image";
    util::say_err(line.str());
    util::stop(1);
  }
  // Repeated here for callers that did not run the check before allocating.
  image_data_in_file_or_stop(f, filename);
  int status = 0;
  int anynul = 0;
  // A zero null value: pixels are passed on as the file holds them.
  switch (datatype) {
    case TBYTE: {
      unsigned char nul = 0;
      // The first nx is the row length of the array and the second that of the image. Being equal,
      // they pack the rows without gaps: in a 3 x 2 image, pixel (3, 2) lands at index 5.
      fits_read_2d_byt(f, 0, nul, nx, nx, ny, static_cast<unsigned char*>(array), &anynul, &status);
      break;
    }
    case TSHORT: {
      short nul = 0;
      fits_read_2d_sht(f, 0, nul, nx, nx, ny, static_cast<short*>(array), &anynul, &status);
      break;
    }
    case TINT: {
      int nul = 0;
      fits_read_2d_int(f, 0, nul, nx, nx, ny, static_cast<int*>(array), &anynul, &status);
      break;
    }
    case TFLOAT: {
      float nul = 0;
      fits_read_2d_flt(f, 0, nul, nx, nx, ny, static_cast<float*>(array), &anynul, &status);
      break;
    }
    // Only TDOUBLE gets here, as unknown letters have already stopped the run.
    default: {
      double nul = 0;
      fits_read_2d_dbl(f, 0, nul, nx, nx, ny, static_cast<double*>(array), &anynul, &status);
      break;
    }
  }
  if (status != 0) {
    util::perror_fitsio_(filename, status);
    util::stop(1);
  }
}

}  // namespace photbinner
