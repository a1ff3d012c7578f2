#include "util/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace util {

namespace {

template <typename T>
std::string shortest(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

}  // namespace

std::string free_number(float v) { return shortest(v); }
std::string free_number(double v) { return shortest(v); }

void FreeLine::number(std::string_view repr) {
  // back() needs a non-empty line; line_ starts as one blank and only grows, so this holds.
  if (line_.back() != ' ') line_ += ' ';
  line_ += repr;
  last_was_number_ = true;
}

FreeLine& FreeLine::operator<<(std::string_view text) {
  if (last_was_number_ && !text.empty() && text[0] != ' ') line_ += ' ';
  line_ += text;
  last_was_number_ = false;
  return *this;
}

FreeLine& FreeLine::operator<<(int v) {
  number(std::to_string(v));
  return *this;
}
FreeLine& FreeLine::operator<<(long v) {
  number(std::to_string(v));
  return *this;
}
FreeLine& FreeLine::operator<<(long long v) {
  number(std::to_string(v));
  return *this;
}
FreeLine& FreeLine::operator<<(float v) {
  number(shortest(v));
  return *this;
}
FreeLine& FreeLine::operator<<(double v) {
  number(shortest(v));
  return *this;
}
FreeLine& FreeLine::operator<<(bool v) {
  number(v ? "T" : "F");
  return *this;
}

// With w = 6 and m = 3, -5 becomes "-005" and then "  -005". An m of 0 still gives one digit, so
// zero prints as "0".
std::string fmt_i(long long v, int w, int m) {
  char buf[64];
  // %.*lld gives at least m digits, zero-filled, with the sign before them.
  std::snprintf(buf, sizeof buf, "%.*lld", m > 0 ? m : 1, v);
  return right(buf, w);
}

std::string fmt_f(double v, int w, int d) {
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, v);
  // A negative value that rounds to zero keeps its minus sign, as the
  // Fortran runtime writes it (-0.000).
  return right(buf, w);
}

namespace {

// Takes numbers from one line into values until k are held; false on a token
// that is not a number.
bool take_numbers(std::string_view line, int k, std::vector<double>& values) {
  std::size_t i = 0;
  while (static_cast<int>(values.size()) < k) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',' ||
                               line[i] == '\r'))
      ++i;
    // Running out of text is no error here, even with fewer than k values; the callers check the
    // count.
    if (i >= line.size()) return true;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' &&
           line[j] != '\r')
      ++j;
    std::string tok(line.substr(i, j - i));
    // Fortran exponent letters D/d read like E.
    for (char& c : tok)
      if (c == 'D' || c == 'd') c = 'E';
    // strtod would also take hexadecimal floats, which no Fortran reader does.
    if (tok.find_first_of("xX") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(tok.c_str(), &end);
    // The whole token must be used up, so "12abc" is refused rather than read as 12.
    if (end == tok.c_str() || *end != '\0') return false;
    values.push_back(v);
    i = j;
  }
  return true;
}

}  // namespace

bool read_free_record(std::istream& in, int k, std::vector<double>& values) {
  values.clear();
  std::string line;
  // Values add up across lines: for k = 3, the lines "1 2" and "3 4" give 1, 2, 3, and the 4 is
  // lost with its line. With k = 0 no line is read.
  while (static_cast<int>(values.size()) < k) {
    if (!std::getline(in, line)) return false;
    if (!take_numbers(line, k, values)) return false;
  }
  return true;
}

bool read_free_numbers(std::string_view text, int k, std::vector<double>& values) {
  values.clear();
  return take_numbers(text, k, values) && static_cast<int>(values.size()) == k;
}

}  // namespace util
