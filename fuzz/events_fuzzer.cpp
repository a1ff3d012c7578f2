// Event lists, as three programs read them: the 3x3 island summer (PHAS),
// the 5x5 island cleaner (PHAS, CCD_ID, STATUS or grades, updated in place)
// and the light-curve cleaner (TIME, CCD_ID, TSTART, INSTRUME).
//
// Input: the FITS file. Besides crashes and sanitizer reports, a run that
// changes its input is a finding: the summer and the light-curve cleaner
// only read it, and the island cleaner leaves it as it was when it fails.
#include <string>

#include "fuzz/fuzz_support.h"
#include "programs/flaresieve/flaresieve.h"
#include "programs/islandtools/islandsift.h"
#include "programs/islandtools/islandsum.h"

namespace {

void expect_unchanged(const std::string& path, const std::string& before, const char* program,
                      int status) {
  if (fuzz::read_file(path) != before)
    fuzz::finding(std::string(program) + " changed its input (exit status " +
                  std::to_string(status) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::fits_headers_standard(fuzz::as_text(data, size))) return -1;
  const std::string bytes(fuzz::as_text(data, size));
  const std::string dir = fuzz::scratch_dir();

  fuzz::reset_common();
  const std::string ev = fuzz::write_file("ev.fits", bytes);
  fuzz::remove_file("sum.fits");
  int status = fuzz::run_driver({"islandsum", ev, dir + "/sum.fits"}, islandsum::driver);
  expect_unchanged(ev, bytes, "islandsum", status);

  fuzz::reset_common();
  for (const char* mode : {"-b20", "-g"}) {
    fuzz::write_file("ev.fits", bytes);
    status = fuzz::run_driver({"islandsift", mode, ev}, islandsift::driver);
    if (status != 0) expect_unchanged(ev, bytes, "islandsift", status);
    fuzz::reset_common();
  }

  fuzz::write_file("ev.fits", bytes);
  const std::string par = fuzz::write_file(
      "flaresieve.par", "num_datafiles = 1\nfile1 = " + ev + "\nbinsize = 200\nclean_gti_file = " +
                            dir + "/clean.gti\nlc_dirty = " + dir + "/dirty.lc\nflaresieve = " +
                            dir + "/clean.lc\nwrite_separate_chips = yes\n");
  fuzz::remove_file("clean.gti");
  status = fuzz::run_driver({"flaresieve", par}, flaresieve::driver);
  expect_unchanged(ev, bytes, "flaresieve", status);
  return 0;
}
