/*
 * Adds up the islands of an event list pixel by pixel and writes them as a 3x3 image of fractions
 * of their total. driver reads the PHAS column in blocks into integer sums, closes the list, then
 * passes the sums through normalise to write_fits_image_. Output therefore starts only after every
 * row has been read without error.
 */
#include "programs/islandtools/islandsum.h"

#include <fitsio.h>

#include <cmath>
#include <string>
#include <vector>

#include "programs/islandtools/image_writer.h"
#include "programs/islandtools/phas_column.h"
#include "util/fits.h"
#include "util/messages.h"

namespace islandsum {

namespace {

constexpr long kRowsPerRead = 4096;

}  // namespace

std::array<float, kIslandPixels> normalise(const std::array<std::int64_t, kIslandPixels>& sum) {
  double total = 0.0;
  for (std::int64_t s : sum) total += static_cast<double>(s);
  // A total below 1, as from a list with no rows, becomes 1, so zero sums give a zero image
  // instead of 0/0. Sums 2, 1, 1 and the rest 0 give 0.5, 0.25, 0.25.
  if (!(total >= 1.0)) total = 1.0;
  std::array<float, kIslandPixels> out{};
  for (int k = 0; k < kIslandPixels; ++k)
    out[k] = static_cast<float>(static_cast<double>(sum[k]) / total);
  return out;
}

void driver(int argc, char** argv) {
  // With one argument the "last argument" would be the event list itself.
  if (argc < 3) {
    util::say_err("Usage: islandsum events.fits output_image.fits");
    util::stop(1);
  }
  const std::string events = argv[1];
  const std::string output = argv[argc - 1];
  util::refuse_output_over_inputs(output, {events});

  // The list is only read, so a read-only file is summed as well.
  int status = 0;
  util::FitsFile f = util::FitsFile::open(events, READONLY, status);
  // cfitsio calls do nothing once status is positive, so the single check below also covers the
  // open and this move.
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("EVENTS"), 0, &status);
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("PHAS"), &col, &status);
  util::fits_check(status, events);
  islandtools::require_phas_column(f, col, events, kIslandPixels, "3x3");
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  util::fits_check(status, events);

  // 64-bit sums: a long list overflows 32 bits.
  std::array<std::int64_t, kIslandPixels> sum{};
  std::vector<int> buf(static_cast<size_t>(kRowsPerRead) * kIslandPixels);
  std::vector<char> undefined(buf.size());
  for (long first = 1; first <= nrows; first += kRowsPerRead) {
    // The last block may be short: 5000 rows are read as 4096, then 904 from row 4097.
    const long n = std::min(kRowsPerRead, nrows - first + 1);
    int anynul = 0;
    fits_read_colnull(f, TINT, col, first, 1, n * kIslandPixels, buf.data(), undefined.data(),
                      &anynul, &status);
    util::fits_check(status, events);
    // Undefined pixels (TNULLn) count as 0.
    if (anynul)
      for (size_t k = 0; k < static_cast<size_t>(n) * kIslandPixels; ++k)
        if (undefined[k]) buf[k] = 0;
    // Rows lie end to end in buf, kIslandPixels values each.
    for (long r = 0; r < n; ++r)
      for (int k = 0; k < kIslandPixels; ++k) sum[k] += buf[r * kIslandPixels + k];
  }
  status = f.close();
  util::fits_check(status, events);

  const std::array<float, kIslandPixels> image = normalise(sum);
  islandtools::write_fits_image_(output, image.data(), 3, 3, 'e', 'e');
}

}  // namespace islandsum
