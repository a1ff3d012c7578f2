// 2-D images: the spectrum extractor's image reader (shared with the
// detector-image examiner) on every image of the file, and the examiner
// itself, which opens the image by name, sizes it from its header and reads
// it.
//
// Input: the FITS file. It is read from a file in the scratch folder, not
// from memory: cfitsio's memory driver reads whole 2880-byte records past
// the end of a buffer whose last HDU is cut short, which its disk driver
// reports as the end of the file.
#include <fitsio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "programs/islandtools/framepeek.h"
#include "programs/photbinner/photbinner.h"
#include "programs/photbinner/r_f_i_u.h"
#include "util/fits.h"

namespace {

// Pixels read at most per image: the reader is given the buffer its caller
// would size, and a caller checks the declared data against the file first.
constexpr long long kMaxPixels = 1 << 22;

void read_every_image(const std::string& path) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  if (!f) {
    fits_clear_errmsg();
    return;
  }
  for (int hdu = 1;; ++hdu) {
    status = 0;
    int type = 0;
    if (fits_movabs_hdu(f, hdu, &type, &status) != 0) break;
    if (type != IMAGE_HDU) continue;
    int nx = 0, ny = 0;
    if (fuzz::refusal([&] { photbinner::get_image_size_("fuzz.fits", f, nx, ny); })) continue;
    if (nx < 1 || ny < 1 || static_cast<long long>(nx) * ny > kMaxPixels) continue;
    if (!util::hdu_data_in_file(f)) continue;
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    std::vector<double> pixels(n);  // room for the widest element type
    for (const char* letter : {"B", "I", "j", "E", "d", "x"})
      fuzz::refusal([&] {
        photbinner::read_fits_image_unit_(f, "fuzz.fits", pixels.data(), nx, ny, letter);
      });
  }
  fits_clear_errmsg();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::fits_headers_standard(fuzz::as_text(data, size))) return -1;
  fuzz::reset_common();
  const std::string path = fuzz::write_file("image.fits", fuzz::as_text(data, size));
  read_every_image(path);

  fuzz::reset_common();
  fuzz::run_driver({"framepeek", path}, framepeek::driver);
  return 0;
}
