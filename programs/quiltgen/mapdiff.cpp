// quiltgen_mapdiff: the largest difference between two chip maps of the same
// size, for the main job's comparison of the two chip-map makers. A helper
// of the demo, never installed.
//
//   quiltgen_mapdiff A.fits B.fits
#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "util/fits.h"

namespace {

bool read_map(const char* path, long& nx, long& ny, std::vector<float>& v) {
  int status = 0, naxis = 0;
  long axes[2] = {0, 0};
  util::FitsFile f = util::FitsFile::open_image(path, READONLY, status);
  fits_get_img_dim(f, &naxis, &status);
  fits_get_img_size(f, 2, axes, &status);
  if (status == 0 && (naxis != 2 || axes[0] < 1 || axes[1] < 1)) status = BAD_NAXIS;
  // The header sizes the pixel buffer: it must agree with the file first.
  if (status == 0 && !util::hdu_data_in_file(f)) {
    std::fprintf(stderr, "%s: the image declares more data than the file holds\n", path);
    return false;
  }
  if (status == 0) {
    nx = axes[0];
    ny = axes[1];
    v.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0.0f);
    int anynul = 0;
    fits_read_img(f, TFLOAT, 1, static_cast<LONGLONG>(v.size()), nullptr, v.data(), &anynul,
                  &status);
  }
  if (status == 0) status = f.close();
  if (status != 0) {
    std::fprintf(stderr, "%s: ", path);
    fits_report_error(stderr, status);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quiltgen_mapdiff A.fits B.fits\n");
    return 2;
  }
  long nxa = 0, nya = 0, nxb = 0, nyb = 0;
  std::vector<float> a, b;
  if (!read_map(argv[1], nxa, nya, a) || !read_map(argv[2], nxb, nyb, b)) return 1;
  if (nxa != nxb || nya != nyb) {
    std::fprintf(stderr, "the maps differ in size: %ld x %ld and %ld x %ld\n", nxa, nya, nxb, nyb);
    return 1;
  }
  double worst = -1.0, peak = 0.0;
  std::size_t at = 0, differ = 0;
  for (std::size_t p = 0; p < a.size(); ++p) {
    const double d = std::fabs(static_cast<double>(a[p]) - b[p]);
    if (!(d <= worst)) {
      worst = d;
      at = p;
    }
    if (d > 0.0) ++differ;
    peak = std::fmax(peak, std::fabs(static_cast<double>(a[p])));
  }
  std::printf("largest difference %.6g at pixel (%ld, %ld): %.6g and %.6g; %zu of %zu pixels "
              "differ; largest value %.6g\n",
              worst, static_cast<long>(at % static_cast<std::size_t>(nxa)) + 1,
              static_cast<long>(at / static_cast<std::size_t>(nxa)) + 1, a[at], b[at], differ,
              a.size(), peak);
  return 0;
}
