// The key-value parameter files of the light-curve cleaner and the
// background maker, and the GTI reader with its good-time test.
//
// Input: the key-value file, then optionally a line "%%" and the GTI file
// (text pairs or a FITS table). "@GTI@" in the key-value file stands for the
// GTI file's path ("gti_file = @GTI@"). An input whose key-value file could
// name another GTI file is skipped: cfitsio would open whatever it names,
// network addresses included, and it crashes on a name such as "~" or
// "~nosuchuser/gti.fits" (a defect of cfitsio 4.2.0, not of the reader).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"

namespace {

// True when the line names the GTI file as it is: after "=" or a quote, and
// followed by nothing but blanks or a quote (no extended-name syntax such as
// "[#row<0]" or "(copy.fits)", which cfitsio would act on).
bool names_only(std::string_view line, const std::string& path) {
  const std::size_t at = line.find(path);
  if (at == std::string_view::npos) return false;
  std::size_t b = at;
  while (b > 0 && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
  if (b == 0 || (line[b - 1] != '=' && line[b - 1] != '"')) return false;
  return line.substr(at + path.size()).find_first_not_of(" \t\r\"") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_common();
  const std::vector<std::string> parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  if (parts.size() > 1 && !fuzz::fits_headers_standard(parts[1])) return -1;
  const std::string gti = fuzz::scratch_dir() + "/gti.dat";
  if (parts.size() > 1)
    fuzz::write_file("gti.dat", parts[1]);
  else
    fuzz::remove_file("gti.dat");
  const std::string kv = fuzz::replace_all(parts[0], "@GTI@", gti);
  for (std::size_t i = 0; i < kv.size();) {
    std::size_t eol = kv.find('\n', i);
    if (eol == std::string::npos) eol = kv.size();
    const std::string_view line(kv.data() + i, eol - i);
    if (line.find("gti") != std::string_view::npos && !names_only(line, gti)) return -1;
    i = eol + 1;
  }
  const std::string par = fuzz::write_file("kv.par", kv);
  fuzz::refusal([&] { kvpar::set_parf_({"fuzzprog", "@" + par}, "default.par"); });

  for (const char* key : {"a", "num_datafiles", "binsize", "gti_file", "clip"}) {
    fuzz::refusal([&] {
      int status = 0;
      std::string value;
      kvpar::get_param_(status, par, key, value);
    });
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
