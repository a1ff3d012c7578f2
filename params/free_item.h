#pragma once
// Reading one number from a parameter's text the way a free-format read
// does: leading blanks skipped, the item ends at a blank, a comma, a slash
// or the end of the text, the rest ignored.
#include <string_view>

namespace params {

enum class ItemRead {
  kValue,   // one item of the requested form was read
  kNoItem,  // the text begins with "," or "/": a null item
  kBad,     // empty, all blank, not of the requested form, or out of range
};

// An optional sign and decimal digits, within 32 bits.
ItemRead read_int_item(std::string_view text, int& out);
// An optional sign, digits with an optional decimal point, an optional
// exponent with E or D (either case) and an optional sign.
ItemRead read_float_item(std::string_view text, float& out);
ItemRead read_double_item(std::string_view text, double& out);

// The accessors' fatal messages (free-format lines on standard error, exit
// status 1): the bad value with the attempted type, and a type letter that
// is not j, e or d (or does not fit the variable).
[[noreturn]] void bad_parameter_value(std::string_view name, std::string_view value,
                                      std::string_view attempt);
[[noreturn]] void bad_type_letter(std::string_view routine);

// True when the type text (trailing blanks ignored) is the letter, either case.
bool type_is(std::string_view type, char lower_letter);

}  // namespace params
