// arfsummary: one line about the SPECRESP extension of an ARF.
//
//   arfsummary FILE
//
// Prints the number of bins, the energy range, the peak area with the energy
// of its bin centre, and the area at 1 and 6 keV.
#include <fitsio.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arfsummary FILE\n");
    return 2;
  }
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, argv[1], READONLY, &status);
  char ext[] = "SPECRESP";
  fits_movnam_hdu(f, BINARY_TBL, ext, 0, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  std::vector<float> lo(static_cast<std::size_t>(n)), hi(lo.size()), area(lo.size());
  const char* names[] = {"ENERG_LO", "ENERG_HI", "SPECRESP"};
  std::vector<float>* cols[] = {&lo, &hi, &area};
  for (int c = 0; c < 3 && n > 0; ++c) {
    int num = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(names[c]), &num, &status);
    fits_read_col(f, TFLOAT, num, 1, 1, n, nullptr, cols[c]->data(), nullptr, &status);
  }
  int s = 0;
  if (f) fits_close_file(f, &s);
  if (status) {
    fits_report_error(stderr, status);
    return 1;
  }
  if (n == 0) {
    std::printf("ARF %s: no bins\n", argv[1]);
    return 0;
  }
  std::size_t peak = 0;
  for (std::size_t i = 1; i < area.size(); ++i)
    if (area[i] > area[peak]) peak = i;
  auto at = [&](float e) {
    for (std::size_t i = 0; i < area.size(); ++i)
      if (lo[i] <= e && e < hi[i]) return static_cast<double>(area[i]);
    return 0.0;
  };
  std::printf("ARF %s: %ld bins, %.3f-%.3f keV, peak %.1f cm**2 at %.3f keV, %.1f cm**2 at 1 keV, "
              "%.1f cm**2 at 6 keV\n",
              argv[1], n, lo.front(), hi.back(), area[peak], 0.5 * (lo[peak] + hi[peak]), at(1.0f),
              at(6.0f));
  return 0;
}
