// The parameter library's text input: command-line words, "@" parameter
// files with includes and groups, the file that MY_READPAR_FILE names, and
// variable expansion of what is found.
//
// Input: texts separated by lines "%%". The first holds the command line,
// one word a line, and the names to look up, each on a line that begins
// with "?" (the name "a" when there is none). The next four are the
// parameter files p1.par .. p4.par of the scratch folder; MY_READPAR_FILE names
// p2.par. In every text "@DIR@" stands for the scratch folder, so a file
// can include another: "@include{@DIR@/p3.par}".
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "params/params.h"
#include "util/program_exit.h"

namespace {

constexpr std::size_t kMaxWords = 64;
constexpr std::size_t kMaxNames = 8;

// Every accessor looks the name up afresh; these cover the lookup, the
// number readers, the yes/no words and the file-only lookup. A lookup that
// stops the run would stop each of them the same way (at the same cost), so
// the others are skipped then.
void look_up_all_ways(const std::string& name, const std::string& p1) {
  if (fuzz::refusal([&] { params::get_cl_par_(name); })) return;
  fuzz::refusal([&] { params::yespar_(name); });
  fuzz::refusal([&] {
    int v = 0;
    params::get_pv_default_(name, v, 1, "j");
  });
  fuzz::refusal([&] {
    double v = 0;
    params::get_parameter_value_(name, v, "d");
  });
  fuzz::refusal([&] { params::get_file_par(name); });
  fuzz::refusal([&] { params::get_pf_par_(p1, name); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("MY_READPAR_FILE", (fuzz::scratch_dir() + "/p2.par").c_str(), 1);
  ::unsetenv("RP_EXPAND_VARS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_common();
  const std::string dir = fuzz::scratch_dir();
  std::vector<std::string> parts = fuzz::split_parts(fuzz::as_text(data, size), 5);
  for (std::string& p : parts) p = fuzz::replace_all(p, "@DIR@", dir);
  for (std::size_t k = 1; k <= 4; ++k) {
    const std::string name = "p" + std::to_string(k) + ".par";
    if (k < parts.size())
      fuzz::write_file(name, parts[k]);
    else
      fuzz::remove_file(name);
  }

  std::vector<std::string> words = {"fuzzprog"};
  std::vector<std::string> names;
  std::size_t i = 0;
  const std::string& first = parts[0];
  while (i < first.size()) {
    std::size_t eol = first.find('\n', i);
    if (eol == std::string::npos) eol = first.size();
    const std::string line = first.substr(i, eol - i);
    i = eol + 1;
    if (!line.empty() && line[0] == '?') {
      if (names.size() < kMaxNames) names.push_back(line.substr(1));
    } else if (words.size() < kMaxWords) {
      words.push_back(line);
    }
  }
  if (names.empty()) names.push_back("a");
  util::set_process_arguments(words);

  const std::string p1 = dir + "/p1.par";
  for (const std::string& name : names) look_up_all_ways(name, p1);
  // Registered defaults serve the lookups after them.
  fuzz::refusal([&] {
    params::set_default_par_("wmap_xbin", "    4");
    params::set_default_par_(names[0], "dflt");
  });
  for (const std::string& name : names) look_up_all_ways(name, p1);
  return 0;
}
