#pragma once
// Names of the cases of parameterised tests, made of each case's own texts
// and numbers, so that a test's name is the same in every build (without a
// name, CTest would show the parameter's bytes, addresses included).
#include <string>
#include <type_traits>

namespace testkit {

// A text as a part of a name: its letters and digits, each other run of
// characters one "_" (none at either end), the sign of a number as "minus"
// or "plus" ("ccd=-1" gives "ccd_minus1"); a text with no letter or digit
// gives its characters' codes ("%" gives "x25"), an empty one "empty", a null
// pointer "none".
std::string name_part(const char* text);
std::string name_part(const std::string& text);
// A number as a part of a name: an integer as written, a real in six
// significant digits; "-" is written "minus" and "." "p" (-2.5: "minus2p5").
std::string name_part_of_integer(long long value);
std::string name_part_of_real(double value);

// Any part: a text, a number, a character (0: "none"), a flag ("yes", "no"),
// or a sequence of numbers (joined by "x": {1024, 64} gives "1024x64").
template <typename T>
std::string name_part_of(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "yes" : "no";
  } else if constexpr (std::is_same_v<T, char>) {
    return value ? name_part(std::string(1, value)) : "none";
  } else if constexpr (std::is_integral_v<T>) {
    return name_part_of_integer(static_cast<long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return name_part_of_real(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, const char*>) {
    return name_part(static_cast<const char*>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string>) {
    return name_part(std::string(value));
  } else {
    std::string s;
    for (const auto& element : value) s += (s.empty() ? "" : "x") + name_part_of(element);
    return s.empty() ? "empty" : s;
  }
}

// A case's name: its parts joined by "_" (case_name("ccd", 7, 0.5) gives
// "ccd_7_0p5").
template <typename... Parts>
std::string case_name(const Parts&... parts) {
  std::string s;
  ((s += (s.empty() ? "" : "_") + name_part_of(parts)), ...);
  return s;
}

}  // namespace testkit
