#include "fuzz/fuzz_support.h"

#include <fitsio.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>

#include "testing/reset/reset_state.h"
#include "util/program_exit.h"

namespace fuzz {

namespace {

// Owns the scratch folder: the constructor makes it and the destructor deletes it. An abort runs
// no destructors, so the folder outlives a run that ends in finding.
struct Scratch {
  std::string path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/suite-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would terminate the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Reads the value of an 80-column card: "= " must stand in columns 9 and 10, and the value runs to
// the first slash or the end. "NAXIS   =    2 / axes" gives 2. False, with v untouched, for
// anything but an optional sign and digits.
bool integer_value(std::string_view card, long long& v) {
  if (card.size() < 10 || card.substr(8, 2) != "= ") return false;
  std::string_view value = card.substr(10);
  const std::size_t slash = value.find('/');
  if (slash != std::string_view::npos) value = value.substr(0, slash);
  std::size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  std::size_t j = value.size();
  while (j > i && value[j - 1] == ' ') --j;
  value = value.substr(i, j - i);
  // Eighteen characters, sign included, stay below the long long limit of about 9.2e18, so the
  // loop cannot overflow.
  if (value.empty() || value.size() > 18) return false;
  std::size_t k = value[0] == '-' || value[0] == '+' ? 1 : 0;
  // A sign with no digit after it is not a number.
  if (k == value.size()) return false;
  long long r = 0;
  for (; k < value.size(); ++k) {
    if (value[k] < '0' || value[k] > '9') return false;
    r = r * 10 + (value[k] - '0');
  }
  v = value[0] == '-' ? -r : r;
  return true;
}

bool structural(std::string_view key) {
  if (key == "BITPIX" || key == "NAXIS" || key == "PCOUNT" || key == "GCOUNT" || key == "TFIELDS")
    return true;
  // NAXIS followed by digits only: NAXIS1 and NAXIS12 count, NAXISX does not.
  return key.size() > 5 && key.substr(0, 5) == "NAXIS" &&
         key.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// The keywords a header must begin with, in the order FITS fixes: cfitsio
// reads them by place, and one missing from its place (a later copy of it
// does not count) leaves a count it never set, from which it sizes an
// allocation. Headers that begin with neither SIMPLE nor XTENSION are no
// HDU and are not looked at.
bool mandatory_in_order(const std::vector<std::string>& keys, long long naxis, bool table) {
  if (keys.empty() || (keys[0] != "SIMPLE" && keys[0] != "XTENSION")) return true;
  std::vector<std::string> want = {keys[0], "BITPIX", "NAXIS"};
  for (long long i = 1; i <= naxis; ++i) want.push_back("NAXIS" + std::to_string(i));
  if (keys[0] == "XTENSION") {
    want.push_back("PCOUNT");
    want.push_back("GCOUNT");
    if (table) want.push_back("TFIELDS");
  }
  if (keys.size() < want.size()) return false;
  return std::equal(want.begin(), want.end(), keys.begin());
}

}  // namespace

// cfitsio 4.2.0 leaks the name buffers of ffifile2 when a name such as
// "/missing/file://" cannot be opened; not the suite's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:ffifile2\n"; }

bool fits_headers_standard(std::string_view b) {
  constexpr std::size_t kCard = 80, kRecord = 2880;
  // gzip, compress and pack begin with 0x1f; zip with "PK"; bzip2 with "BZh".
  if (!b.empty() && static_cast<unsigned char>(b[0]) == 0x1f) return false;
  if (b.substr(0, 2) == "PK" || b.substr(0, 3) == "BZh") return false;
  if (b.substr(0, 6) != "SIMPLE") return true;
  std::size_t pos = 0;
  while (pos < b.size()) {
    std::map<std::string, long long, std::less<>> ints;
    std::vector<std::string> keys;
    std::size_t p = pos;
    bool end = false, table = false;
    for (; p < b.size(); p += kCard) {
      const std::string_view card = b.substr(p, kCard);
      for (char c : card)
        if (c < 0x20 || c > 0x7e) return false;
      std::string_view key = card.substr(0, 8);
      while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
      keys.emplace_back(key);
      if (key == "END") {
        end = true;
        p += kCard;
        break;
      }
      if (key == "XTENSION" && card.find("TABLE") != std::string_view::npos) table = true;
      if (structural(key)) {
        long long v = 0;
        if (!integer_value(card, v)) return false;
        ints[std::string(key)] = v;
      }
    }
    // A header without its END card, or without the keywords of its layout,
    // is not given to cfitsio: it reads on with values it never set.
    if (!end) return false;
    for (const char* key : {"BITPIX", "NAXIS"})
      if (!ints.count(key)) return false;
    if (table)
      for (const char* key : {"NAXIS1", "NAXIS2", "PCOUNT", "GCOUNT", "TFIELDS"})
        if (!ints.count(key)) return false;
    const long long naxis = ints["NAXIS"];
    if (naxis < 0 || naxis > 999) return false;
    if (!mandatory_in_order(keys, naxis, table)) return false;
    if (ints.count("TFIELDS") && (ints["TFIELDS"] < 0 || ints["TFIELDS"] > 999)) return false;
    long long n = naxis > 0 ? 1 : 0;
    for (long long i = 1; i <= naxis; ++i) {
      const auto it = ints.find("NAXIS" + std::to_string(i));
      if (it == ints.end() || it->second < 0) return false;
      if (it->second > 0 && n > (1LL << 50) / it->second) return false;
      n *= it->second;
    }
    const long long bytes_per = (ints["BITPIX"] < 0 ? -ints["BITPIX"] : ints["BITPIX"]) / 8;
    const long long pcount = ints.count("PCOUNT") ? ints["PCOUNT"] : 0;
    const long long gcount = ints.count("GCOUNT") ? ints["GCOUNT"] : 1;
    if (pcount < 0 || gcount < 0 || pcount > (1LL << 40) || gcount > (1LL << 20)) return false;
    const long long data = bytes_per * gcount * (pcount + n);
    const std::size_t header_end = (p + kRecord - 1) / kRecord * kRecord;
    const unsigned long long next =
        header_end + (static_cast<unsigned long long>(data) + kRecord - 1) / kRecord * kRecord;
    if (next >= b.size()) return true;
    pos = static_cast<std::size_t>(next);
  }
  return true;
}

const std::string& scratch_dir() {
  static Scratch s;
  return s.path;
}

std::string write_file(const std::string& name, std::string_view bytes) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also sees a write that failed only at the end.
  out.close();
  if (!out) finding("cannot write the scratch file " + path);
  return path;
}

void remove_file(const std::string& name) { std::remove((scratch_dir() + "/" + name).c_str()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_parts(std::string_view text, std::size_t max_parts) {
  // There is at least one part even for empty text, so callers may use parts[0] unchecked.
  std::vector<std::string> parts(1);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eol = text.find('\n', i);
    const std::size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
    const std::string_view line = text.substr(i, end - i);
    // Once max_parts is reached, a separator line is ordinary text and stays in the last part.
    if (parts.size() < max_parts && (line == "%%\n" || line == "%%")) {
      // The newline before a separator belongs to the separator: "a\n%%\nb\n" gives "a" and "b\n".
      if (!parts.back().empty() && parts.back().back() == '\n') parts.back().pop_back();
      parts.emplace_back();
    } else {
      parts.back().append(line);
    }
    i = end;
  }
  return parts;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would not end.
  if (from.empty()) return s;
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

std::optional<int> refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::ProgramExit& e) {
    return e.status;
  }
  return std::nullopt;
}

int run_driver(const std::vector<std::string>& words, void (*driver)(int, char**)) {
  util::set_process_arguments(words);
  // The driver takes char**, so it gets writable copies. copy must not change once argv points
  // into its strings.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  // argv ends with a null pointer as main's does; the count passed below leaves it out.
  argv.push_back(nullptr);
  const std::optional<int> status =
      refusal([&] { driver(static_cast<int>(copy.size()), argv.data()); });
  std::fflush(stdout);
  std::fflush(stderr);
  return status.value_or(0);
}

void reset_common() {
  static const bool stdin_empty = std::freopen("/dev/null", "r", stdin) != nullptr;
  (void)stdin_empty;
  std::clearerr(stdin);
  // Two programs' drivers send the fatal messages to standard output: the
  // messages' state goes back too, with every other table.
  testkit::reset_all_state();
  fits_clear_errmsg();
}

void finding(const std::string& what) {
  // Flushed first because abort need not write out buffered output.
  std::fflush(stdout);
  std::fprintf(stderr, "\nFUZZ FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  // Also where the sanitizers report, which stays open when a run closes
  // the target's standard error (-close_fd_mask).
  __sanitizer_report_error_summary(("FUZZ FINDING: " + what).c_str());
  std::abort();
}

}  // namespace fuzz
