/*
 * Reads one number from the front of a text, and stops the program with a message for bad
 * parameter values or type letters. Each read function first has take_item cut out the item, then
 * checks its form before accepting it. The output is written only when the result is kValue, so a
 * caller's default survives a null or bad item. The two real readers share real_form, which also
 * brings the exponent into a form that strtof and strtod understand.
 */
#include "params/free_item.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace params {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool separates(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// Finds the item; kValue with the item's text, or the null / bad outcome.
ItemRead take_item(std::string_view text, std::string_view& item) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size()) return ItemRead::kBad;
  // A separator in first place means a null item, which differs from blank text: ",5" gives
  // kNoItem and an empty line kBad.
  if (text[i] == ',' || text[i] == '/') return ItemRead::kNoItem;
  std::size_t j = i;
  while (j < text.size() && !separates(text[j])) ++j;
  // What follows the separator is ignored, so "12,5" reads as 12.
  item = text.substr(i, j - i);
  return ItemRead::kValue;
}

// The real-number form; on success `normal` holds it with E for D.
bool real_form(std::string_view item, std::string& normal) {
  std::size_t i = 0;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < item.size() && is_digit(item[i])) ++i, ++digits;
  if (i < item.size() && item[i] == '.') {
    ++i;
    while (i < item.size() && is_digit(item[i])) ++i, ++digits;
  }
  // At least one digit is required, before or after the point: "5." and ".5" pass, a lone point or
  // sign does not.
  if (digits == 0) return false;
  const std::size_t mantissa_end = i;
  if (i < item.size()) {
    const char e = item[i];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    ++i;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < item.size() && is_digit(item[i])) ++i, ++exp_digits;
    if (exp_digits == 0 || i != item.size()) return false;
  }
  normal.assign(item);
  // The C conversion functions do not know D as an exponent letter, so 1.5D3 is passed on as
  // 1.5E3.
  if (mantissa_end < normal.size()) normal[mantissa_end] = 'E';
  return true;
}

}  // namespace

ItemRead read_int_item(std::string_view text, int& out) {
  std::string_view item;
  const ItemRead r = take_item(text, item);
  if (r != ItemRead::kValue) return r;
  std::size_t i = 0;
  const bool negative = !item.empty() && item[0] == '-';
  if (!item.empty() && (item[0] == '+' || item[0] == '-')) ++i;
  if (i >= item.size()) return ItemRead::kBad;
  long long v = 0;
  for (; i < item.size(); ++i) {
    if (!is_digit(item[i])) return ItemRead::kBad;
    v = v * 10 + (item[i] - '0');
    // A value beyond 32 bits is not readable (never wrapped round).
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return ItemRead::kBad;
  }
  if (negative) v = -v;
  // The loop lets 2147483648 through because its negative is a valid int; without a minus sign it
  // is refused here.
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
    return ItemRead::kBad;
  out = static_cast<int>(v);
  return ItemRead::kValue;
}

ItemRead read_float_item(std::string_view text, float& out) {
  std::string_view item;
  const ItemRead r = take_item(text, item);
  if (r != ItemRead::kValue) return r;
  std::string normal;
  if (!real_form(item, normal)) return ItemRead::kBad;
  out = std::strtof(normal.c_str(), nullptr);
  return ItemRead::kValue;
}

ItemRead read_double_item(std::string_view text, double& out) {
  std::string_view item;
  const ItemRead r = take_item(text, item);
  if (r != ItemRead::kValue) return r;
  std::string normal;
  if (!real_form(item, normal)) return ItemRead::kBad;
  out = std::strtod(normal.c_str(), nullptr);
  return ItemRead::kValue;
}

void bad_parameter_value(std::string_view name, std::string_view value, std::string_view attempt) {
  util::FreeLine first;
  first << "Bad value of parameter " << name << ": " << value;
  util::FreeLine second;
  second << attempt;
  util::say_err(first.str());
  util::say_err(second.str());
  util::stop(1);
}

void bad_type_letter(std::string_view routine) {
  util::FreeLine line;
  line << " Use type = j, e, or d in " << routine;
  util::say_err(line.str());
  util::stop(1);
}

// Either case of the letter matches, but a longer type text does not.
bool type_is(std::string_view type, char lower_letter) {
  type = util::significant(type);
  if (type.size() != 1) return false;
  char c = type[0];
  util::tolower_(c);
  return c == lower_letter;
}

}  // namespace params
