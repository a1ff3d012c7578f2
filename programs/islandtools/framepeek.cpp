/*
 * Loads a 2-D image as floats and prints five lines: the x range, the y range and the rounded peak
 * of the pixels above 0.5. Control runs from driver to do_imexam_, which sizes the buffer and
 * fills it, then to do_imexam2_, which prints what bounding_box computes. Pixels lie row after row
 * with x varying fastest, while the reported coordinates count from 1.
 */
#include "programs/islandtools/framepeek.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "programs/islandtools/image_opener.h"
#include "programs/photbinner/fits_image_reader.h"
#include "util/format.h"
#include "util/messages.h"

namespace framepeek {

namespace {

long long nearest(float v) {
  // Past the range of a 64-bit integer (an infinite pixel) the peak saturates.
  if (!(static_cast<double>(v) < 9.2e18)) return LLONG_MAX;
  return std::llround(v);
}

}  // namespace

Peek bounding_box(const float* pixels, long nx, long ny) {
  // The box starts inverted so that the first pixel found sets both ends. If none is found it
  // stays so: a 100 x 50 image then reports 100, 1, 50, 1, 0.
  Peek p{nx, 1, ny, 1, 0};
  for (long j = 1; j <= ny; ++j) {
    const float* row = pixels + (j - 1) * nx;
    for (long i = 1; i <= nx; ++i) {
      const float v = row[i - 1];
      // A NaN fails this comparison, so it reaches neither the box nor nearest.
      if (v > 0.5f) {
        if (i < p.xmin) p.xmin = i;
        if (i > p.xmax) p.xmax = i;
        if (j < p.ymin) p.ymin = j;
        if (j > p.ymax) p.ymax = j;
        const long long r = nearest(v);
        if (r > p.peak) p.peak = r;
      }
    }
  }
  return p;
}

void do_imexam2_(const float* pixels, long nx, long ny) {
  const Peek p = bounding_box(pixels, nx, ny);
  for (long long v : {static_cast<long long>(p.xmin), static_cast<long long>(p.xmax),
                      static_cast<long long>(p.ymin), static_cast<long long>(p.ymax), p.peak}) {
    util::FreeLine line;
    line << v;
    util::say_out(line.str());
  }
}

void do_imexam_(const std::string& name, util::FitsFile& unit, long nx, long ny) {
  // The reader takes 32-bit sizes; the pixel count must also fit in memory.
  if (nx < 0 || ny < 0 || nx > INT_MAX || ny > INT_MAX) {
    util::say_err("ERROR: " + name + ": image size too large");
    util::stop(1);
  }
  // Both factors are at most INT_MAX here, so the 64-bit product cannot wrap.
  const unsigned long long n = static_cast<unsigned long long>(nx) * static_cast<unsigned long long>(ny);
  std::vector<float> pixels;
  try {
    // resize throws length_error for a count beyond max_size and bad_alloc when the memory is
    // refused; both end with the same message.
    pixels.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    util::say_err("ERROR: cannot allocate memory for the " + std::to_string(nx) + " x " +
                  std::to_string(ny) + " image of " + name);
    util::stop(1);
  } catch (const std::length_error&) {
    util::say_err("ERROR: cannot allocate memory for the " + std::to_string(nx) + " x " +
                  std::to_string(ny) + " image of " + name);
    util::stop(1);
  }
  if (n > 0)
    photbinner::read_fits_image_unit_(unit, name, pixels.data(), static_cast<int>(nx),
                                      static_cast<int>(ny), "e");
  do_imexam2_(pixels.data(), nx, ny);
}

void driver(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "";
  util::FitsFile unit;
  long nx = 0, ny = 0;
  islandtools::op_fits_img_(name, unit, nx, ny);
  do_imexam_(name, unit, nx, ny);
}

}  // namespace framepeek
