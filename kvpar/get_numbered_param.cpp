/*
 * Finds parameters in a "key = value" text file and turns their text into numbers or flags.
 * set_parf_ must run first, since the lookup_ functions read the file name it stores in the shared
 * state. They go through get_param_, which scans the file from the top on each call, and then pass
 * the text to a read_ function. An absent key and an unreadable number both end as nullopt.
 */
#include "kvpar/get_numbered_param.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/format.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace kvpar {

KvparState& kvpar_state() {
  static KvparState state;
  return state;
}

// Also drops the good-time table and its cache, which are part of the same state.
void reset_for_tests() { kvpar_state() = KvparState{}; }

void set_parf_(const std::vector<std::string>& args, std::string_view default_name) {
  // The name is kept whole: a name cut to the field width would name another file.
  std::string name = args.size() > 1 ? args[1] : std::string();
  // "@run.par" becomes "run.par", while "@" alone leaves nothing and so selects the default name.
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  if (name.find_first_not_of(' ') == std::string::npos) name = std::string(default_name);
  kvpar_state().parf = std::string(util::significant(name));
  // Every lookup reads it: no output of the run may replace it.
  util::note_input(kvpar_state().parf);
}

const std::string& parf() { return kvpar_state().parf; }

// Yields one word: " a b" gives "a". A line end is not a separator here and stays in the result,
// so callers must strip it.
std::string RemoveBlanks(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  std::size_t e = b;
  while (e < s.size() && s[e] != ' ' && s[e] != '\t') ++e;
  return std::string(s.substr(b, e - b));
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Matches anywhere in the line, and only these two spellings. get_param_ asks before it skips
// comments, so a "#" line holding the word ends the scan too.
bool has_end_marker(std::string_view line) {
  return line.find("endparameters") != std::string_view::npos ||
         line.find("ENDPARAMETERS") != std::string_view::npos;
}

}  // namespace

// The first line whose key matches decides the result, even when its value is empty; later lines
// with the same key are not reached.
void get_param_(int& status, std::string_view file, std::string_view key, std::string& value) {
  const std::string fname = RemoveBlanks(file);
  const std::string wanted = RemoveBlanks(key);
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(fname.c_str(), "r"));
  if (!f) {
    status = kUnreadable;
    return;
  }
  // fgets stores at most kLineLimit characters, leaving one place for the terminating null.
  char buf[kLineLimit + 1];
  bool any_line = false;
  while (std::fgets(buf, sizeof buf, f.get())) {
    // Separates a file without the key (kNotFound) from one that holds no line at all
    // (kUnreadable).
    any_line = true;
    std::string_view line(buf, std::strlen(buf));
    if (has_end_marker(line)) {
      status = kNotFound;
      return;
    }
    // "*key = 3" reads like "key = 3"; one star is removed.
    if (!line.empty() && line[0] == '*') line.remove_prefix(1);
    if (line.empty() || line[0] == ' ' || line[0] == '#' || line[0] == '\n') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (RemoveBlanks(line.substr(0, eq)) != wanted) continue;

    std::string text = RemoveBlanks(line.substr(eq + 1));
    const std::size_t quote = text.find('"');
    std::string v;
    if (quote != std::string::npos) {
      const std::size_t from = quote + 1;
      std::size_t to = text.find_first_of("\"\n", from);
      if (to == std::string::npos) to = text.size();
      v = text.substr(from, to - from);
    } else {
      // Removes the line end that RemoveBlanks keeps. For "key =" the text is just that line end,
      // so v is empty and the status kEmptyValue.
      std::size_t to = text.find('\n');
      if (to == std::string::npos) to = text.size();
      v = text.substr(0, to);
    }
    value = v;
    status = v.empty() ? kEmptyValue : kFound;
    return;
  }
  status = any_line ? kNotFound : kUnreadable;
}

void get_numbered_param_(int& status, std::string_view file, std::string_view name, int n,
                         std::string& value) {
  const std::string base(util::significant(name));
  for (int width : {3, 2, 1}) {
    get_param_(status, file, base + util::fmt_i(n, width, width), value);
    // An empty value does not end the search, although it has already overwritten value.
    if (status == kFound) return;
  }
}

namespace {

// The first item of a free-format record: the text up to the first separator.
std::string first_item(std::string_view value) {
  std::size_t b = 0;
  while (b < value.size() && (value[b] == ' ' || value[b] == '\t')) ++b;
  std::size_t e = b;
  // "3.5/note" yields "3.5"; a leading comma yields an empty item, which the readers reject.
  while (e < value.size() && value[e] != ' ' && value[e] != '\t' && value[e] != ',' &&
         value[e] != '/' && value[e] != '\r' && value[e] != '\n')
    ++e;
  return std::string(value.substr(b, e - b));
}

// Decimal and exponent forms only (no hexadecimal, no inf or nan words);
// a Fortran D exponent reads like E.
bool decimal_form(std::string& item) {
  if (item.empty()) return false;
  bool digit = false;
  for (char& c : item) {
    // Changed in place because strtof and strtod do not know the D exponent: "1.5D3" becomes
    // "1.5E3".
    if (c == 'd' || c == 'D') c = 'E';
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  // Only the characters are checked. A wrong order such as "1-2" passes here and is caught by the
  // callers' test that the whole item was consumed.
  return digit;
}

}  // namespace

std::optional<int> read_int_value(std::string_view value) {
  std::string item = first_item(value);
  if (item.empty()) return std::nullopt;
  std::size_t i = (item[0] == '+' || item[0] == '-') ? 1 : 0;
  if (i >= item.size()) return std::nullopt;
  // Digits only, so "12.0" is refused rather than cut to 12.
  for (std::size_t k = i; k < item.size(); ++k)
    if (item[k] < '0' || item[k] > '9') return std::nullopt;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  const long long v = std::strtoll(item.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<float> read_float_value(std::string_view value) {
  std::string item = first_item(value);
  if (!decimal_form(item)) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(item.c_str(), &end);
  // Overflow yields infinity and is refused: "1e39" fails here but is valid for read_double_value.
  if (end == item.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> read_double_value(std::string_view value) {
  std::string item = first_item(value);
  if (!decimal_form(item)) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(item.c_str(), &end);
  if (end == item.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool flag_value(std::string_view value) { return util::yes_(value); }

std::optional<std::string> lookup_text(std::string_view key, std::string_view alias) {
  int status = 0;
  std::string value;
  get_param_(status, parf(), key, value);
  // The alias is also tried when the first key is present with an empty value.
  if (status != kFound && !alias.empty()) get_param_(status, parf(), alias, value);
  if (status != kFound) return std::nullopt;
  return value;
}

std::optional<float> lookup_float(std::string_view key, std::string_view alias) {
  const auto v = lookup_text(key, alias);
  // A value that is found but does not read as a number gives nullopt without trying the alias.
  return v ? read_float_value(*v) : std::nullopt;
}

std::optional<double> lookup_double(std::string_view key, std::string_view alias) {
  const auto v = lookup_text(key, alias);
  return v ? read_double_value(*v) : std::nullopt;
}

bool lookup_flag(std::string_view key, std::string_view alias) {
  const auto v = lookup_text(key, alias);
  return v && flag_value(*v);
}

}  // namespace kvpar
