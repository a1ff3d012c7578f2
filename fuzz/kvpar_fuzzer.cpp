// The key-value parameter files of the light-curve cleaner and the
// background maker, and the GTI reader with its good-time test.
//
// Input: the key-value file, then optionally a line "%%" and the GTI file
// (text pairs or a FITS table). "@GTI@" in the key-value file stands for the
// GTI file's path ("gti_file = @GTI@").
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_common();
  kvpar::reset_for_tests();
  const std::vector<std::string> parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  if (parts.size() > 1 && !fuzz::fits_headers_standard(parts[1])) return -1;
  const std::string gti = fuzz::scratch_dir() + "/gti.dat";
  if (parts.size() > 1)
    fuzz::write_file("gti.dat", parts[1]);
  else
    fuzz::remove_file("gti.dat");
  const std::string par = fuzz::write_file("kv.par", fuzz::replace_all(parts[0], "@GTI@", gti));
  fuzz::refusal([&] { kvpar::set_parf_({"fuzzprog", "@" + par}, "default.par"); });

  for (const char* key : {"a", "num_datafiles", "binsize", "gti_file", "clip"}) {
    fuzz::refusal([&] {
      int status = 0;
      std::string value;
      kvpar::get_param_(status, par, key, value);
    });
    fuzz::refusal([&] { kvpar::lookup_int(key); });
    fuzz::refusal([&] { kvpar::lookup_float(key, "b"); });
    fuzz::refusal([&] { kvpar::lookup_double(key); });
    fuzz::refusal([&] { kvpar::lookup_flag(key); });
    fuzz::refusal([&] { kvpar::lookup_text(key); });
  }
  for (int n : {1, 12, 123}) {
    fuzz::refusal([&] {
      int status = 0;
      std::string value;
      kvpar::get_numbered_param_(status, par, "file", n, value);
    });
  }

  fuzz::refusal([&] {
    std::vector<kvpar::Interval> intervals(16);
    int ngti = 0;
    bool fits = false;
    kvpar::read_ggti_(intervals, 16, ngti, fits);
  });
  fuzz::refusal([&] {
    for (double t : {-1.0, 0.0, 0.5, 100.0, 1.0e6, 3.0e8, 1.0e9}) kvpar::if_goodttime_(t);
    kvpar::count_good_seconds(0.0, 200.0);
    kvpar::count_good_seconds(3.0e8, 3.0e8 + 1000.0);
  });
  return 0;
}
