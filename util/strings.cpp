/*
 * Helpers for blank-padded text, resting on two notions of blank: significant() drops trailing
 * spaces only, while word splitting and trim() count tabs too. Functions that return a string_view
 * point into the caller's text, which must outlive the result; those taking a std::string& rewrite
 * it in place.
 */
#include "util/strings.h"

#include <algorithm>

namespace util {

std::vector<std::string> first_records(int count, const std::vector<std::string>& lines) {
  // The clamp keeps the end iterator inside the vector: of 4 lines, a count of -3 gives none and 9
  // gives all 4.
  return {lines.begin(), lines.begin() + std::clamp(count, 0, static_cast<int>(lines.size()))};
}

namespace {
bool blank_or_tab(char c) { return c == ' ' || c == '\t'; }
// Width 0 means no cut here, whereas cut_to_width() returns an empty string for it.
std::string cut(std::string_view s, std::size_t width) {
  if (width != 0 && s.size() > width) s = s.substr(0, width);
  return std::string(s);
}
}  // namespace

std::string_view significant(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string cut_to_width(std::string_view s, std::size_t width) {
  return std::string(s.substr(0, std::min(width, s.size())));
}

void rmblanks_(std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (!blank_or_tab(c)) r.push_back(c);
  s = std::move(r);
}

void remleadblanks_(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && blank_or_tab(s[i])) ++i;
  s.erase(0, i);
  // The copy is complete before s is overwritten, since significant() returns a view into s
  // itself. A trailing tab stays.
  s = std::string(significant(s));
}

std::vector<std::string> splitwords_(std::string_view line, std::size_t slot_width) {
  std::vector<std::string> words;
  line = significant(line);
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank_or_tab(line[i])) ++i;
    // Reached when the line ends in tabs, which significant() leaves: "a\t" would otherwise add an
    // empty word.
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !blank_or_tab(line[j])) ++j;
    words.push_back(cut(line.substr(i, j - i), slot_width));
    i = j;
  }
  return words;
}

std::vector<std::string> splitwords_char_(std::string_view line, char separator,
                                          std::size_t slot_width) {
  std::vector<std::string> fields;
  line = significant(line);
  std::size_t p = 0;
  while (true) {
    std::size_t q = line.find(separator, p);
    if (q == std::string_view::npos) {
      fields.push_back(p < line.size() ? std::string(significant(cut(line.substr(p), slot_width)))
                                       : std::string());
      break;
    }
    // The cut comes before the strip, so "ab cd" at width 3 becomes "ab ", then "ab".
    fields.push_back(std::string(significant(cut(line.substr(p, q - p), slot_width))));
    p = q + 1;
  }
  return fields;
}

void strcat_(std::string& a, std::string_view b, std::size_t width) {
  // Built apart from a, so b may be a view into a. Leading blanks of b survive: "ab " and " c "
  // give "ab c".
  std::string r(significant(a));
  r += significant(b);
  a = cut(r, width);
}

void tolower_(char& c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void strlow_(std::string& s) {
  for (char& c : s) tolower_(c);
}

bool yes_(std::string_view s) { return !s.empty() && (s[0] == 'Y' || s[0] == 'y'); }

bool no_(std::string_view s) {
  // Padding is ignored, but "nO" and " no" are not accepted.
  s = significant(s);
  return s == "n" || s == "no" || s == "N" || s == "NO" || s == "No";
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    tolower_(x);
    tolower_(y);
    if (x != y) return false;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  std::string r(s);
  strlow_(r);
  return r;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && blank_or_tab(s[b])) ++b;
  while (e > b && blank_or_tab(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace util
