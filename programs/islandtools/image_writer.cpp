/*
 * Writes a 2-D array from memory as the primary image of a new FITS file or of standard output.
 * write_fits_image_ checks the type letters, has create_fits_image_ open the target and write the
 * header, then writes the pixels and commits. One cfitsio status links the steps: once it is
 * nonzero the rest are skipped, commit included, and the error is reported.
 */
#include "programs/islandtools/image_writer.h"

#include <cctype>
#include <cstdint>

#include "programs/islandtools/abs_path.h"
#include "util/format.h"
#include "util/messages.h"

namespace islandtools {

int bitpix_of_letter(char letter) {
  // The cast matters because toupper is undefined for negative char values.
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'B': return BYTE_IMG;
    case 'I': return SHORT_IMG;
    case 'J': return LONG_IMG;
    case 'E': return FLOAT_IMG;
    case 'D': return DOUBLE_IMG;
    default: return 0;
  }
}

namespace {

[[noreturn]] void wrong_type(char letter) {
  util::FreeLine line;
  line << "wrong image type: " << std::string(1, letter);
  util::say_err(line.str());
  util::stop(1);
}

}  // namespace

int ImageOutput::commit() {
  // create_fits_image_ opens just one of the two members, so whichever is open is the one to
  // finish.
  if (file) return file.commit();
  return stream.close();
}

void create_fits_image_(const std::string& name, long nx, long ny, char file_letter,
                        ImageOutput& unit, int& status) {
  const int bitpix = bitpix_of_letter(file_letter);
  if (bitpix == 0) wrong_type(file_letter);
  if (status != 0) return;
  if (name == "-") {
    fitsfile* f = nullptr;
    if (fits_create_file(&f, "-", &status) == 0) unit.stream = util::FitsFile(f);
  } else {
    // Only disk names come this way; get_absolute_path_ would treat "-" as an ordinary file name.
    util::refuse_directory_output(name);
    unit.file = util::NewFitsFile::create(get_absolute_path_(name), status);
  }
  if (status != 0) return;
  long axes[2] = {nx, ny};
  fits_create_img(unit, bitpix, 2, axes, &status);
  fits_set_bscale(unit, 1.0, 0.0, &status);
  if (status != 0) return;
  // Deleting an absent keyword is an error to cfitsio, so a separate status absorbs it. It is
  // reset between the calls because cfitsio functions do nothing when entered with an error, and
  // the message stack is cleared so that these failures do not show up in a later report.
  int s = 0;
  fits_delete_key(unit, "BSCALE", &s);
  s = 0;
  fits_delete_key(unit, "BZERO", &s);
  fits_clear_errmsg();
}

void write_fits_image_(const std::string& name, const void* array, long nx, long ny,
                       char data_letter, char file_letter) {
  // Both letters are checked before anything is touched: a bad letter is a
  // caller's mistake and must not cost the existing file.
  if (bitpix_of_letter(data_letter) == 0) wrong_type(data_letter);
  if (bitpix_of_letter(file_letter) == 0) wrong_type(file_letter);
  int status = 0;
  ImageOutput unit;
  create_fits_image_(name, nx, ny, file_letter, unit, status);
  if (status == 0) {
    // Widened before multiplying: 50000 x 50000 is 2.5e9, too large for a 32-bit long.
    const LONGLONG n = static_cast<LONGLONG>(nx) * ny;
    int type = 0;
    switch (std::toupper(static_cast<unsigned char>(data_letter))) {
      case 'B': type = TBYTE; break;
      case 'I': type = TSHORT; break;
      // The array elements are int, so TINT is used; TLONG would step by 8 bytes where long is 64
      // bits.
      case 'J': type = TINT; break;
      case 'E': type = TFLOAT; break;
      default: type = TDOUBLE; break;
    }
    fits_write_img(unit, type, 1, n, const_cast<void*>(array), &status);
  }
  // A half-written image never reaches the name.
  if (status == 0) status = unit.commit();
  if (status != 0) util::exit_fitsio_(name, status);
}

}  // namespace islandtools
