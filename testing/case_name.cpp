/*
 * Turns texts and numbers into fragments of letters, digits and underscores. Texts go through one
 * scan that looks at neighbouring characters, with hex codes as the fallback; numbers are printed
 * first, then rewritten character by character. No state is kept between calls.
 */
#include "testing/case_name.h"

#include <cctype>
#include <cstdio>

namespace testkit {

std::string name_part(const char* text) { return text ? name_part(std::string(text)) : "none"; }

std::string name_part(const std::string& text) {
  if (text.empty()) return "empty";
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
    const bool digit_next = i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (std::isalnum(static_cast<unsigned char>(c))) {
      s += c;
    } else if ((c == '-' || c == '+') && word_start && digit_next) {
      // The sign of a number: "-1" and "+1" are other cases than "1".
      if (!s.empty() && s.back() != '_') s += '_';
      // "a -2" gives "a_minus2", but in "1-2" the minus follows a digit, so it only separates:
      // "1_2".
      s += c == '-' ? "minus" : "plus";
    } else if (!s.empty() && s.back() != '_') {
      s += '_';
    }
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (!s.empty()) return s;
  // Nothing but signs and blanks: their codes tell such texts apart.
  for (char c : text) {
    char code[8];
    // Without the inner cast a negative char would widen to eight hex digits and be cut short.
    std::snprintf(code, sizeof code, "x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    s += code;
  }
  return s;
}

namespace {
// A plus is dropped, so 1e6, printed as "1e+06", becomes "1e06", while 1e-5 becomes "1eminus05".
std::string number_part(const std::string& written) {
  std::string s;
  for (char c : written) {
    if (c == '-')
      s += "minus";
    else if (c == '.')
      s += 'p';
    else if (std::isalnum(static_cast<unsigned char>(c)))
      s += c;
  }
  return s;
}
}  // namespace

std::string name_part_of_integer(long long value) { return number_part(std::to_string(value)); }

std::string name_part_of_real(double value) {
  char written[32];
  std::snprintf(written, sizeof written, "%g", value);
  return number_part(written);
}

}  // namespace testkit
