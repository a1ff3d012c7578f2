// The I/O floor of a program that updates a FITS file: cfitsio reading every
// HDU of a file and writing it to a new one (fits_copy_file, every header
// and every data byte, the way the fitscopy utility copies a file). The
// programs' copy of the file for an update is timed apart, with cp.
//
//   fits_floor IN OUT     (OUT is replaced)
#include <fitsio.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fits_floor IN OUT\n");
    return 2;
  }
  ::unlink(argv[2]);
  int status = 0;
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  fits_open_file(&in, argv[1], READONLY, &status);
  fits_create_file(&out, argv[2], &status);
  fits_copy_file(in, out, 1, 1, 1, &status);
  int closed = 0;
  if (out) fits_close_file(out, &closed);
  if (status == 0) status = closed;
  closed = 0;
  if (in) fits_close_file(in, &closed);
  if (status == 0) status = closed;
  if (status != 0) {
    fits_report_error(stderr, status);
    return 1;
  }
  return 0;
}
