// get_parameter_value_ and get_parameter_value_s_: parameters that must be given.
#include "params/free_item.h"
#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace params {

namespace {

// The accessors read the value into an 80-character text.
constexpr std::size_t kTextWidth = 80;
constexpr const char* kRoutine = "get_parameter_value";

[[noreturn]] void missing(const std::string& name) {
  util::FreeLine line;
  line << util::cut_to_width(name, kTextWidth) << "=?";
  util::say_err(line.str());
  util::stop(1);
}

// What a text with no item ("," or "/" first) does.
enum class NoItem {
  kBadValue,      // the caller has no value of its own: a bad value
  kKeepVariable,  // the caller's variable holds its value: it stays
};

template <typename T, typename Reader>
void get_required(std::string_view name, T& variable, std::string_view type, char letter,
                  Reader read, const char* attempt, NoItem no_item = NoItem::kBadValue) {
  const std::string nm(util::significant(name));
  const std::string value(util::significant(util::cut_to_width(get_cl_par_(nm), kTextWidth)));
  if (!type_is(type, letter)) bad_type_letter(kRoutine);
  if (!defined_(value)) missing(nm);
  T v{};
  switch (read(value, v)) {
    case ItemRead::kValue:
      variable = v;
      return;
    case ItemRead::kNoItem:
      // A required parameter without a value would leave an unset variable:
      // it is a bad value, unless the caller's variable already holds one.
      if (no_item == NoItem::kKeepVariable) return;
      [[fallthrough]];
    case ItemRead::kBad:
      bad_parameter_value(nm, value, attempt);
  }
}

}  // namespace

void get_parameter_value_(std::string_view name, int& variable, std::string_view type) {
  get_required(name, variable, type, 'j', read_int_item, " (attempt to read as an integer) ");
}

void get_parameter_value_(std::string_view name, float& variable, std::string_view type) {
  get_required(name, variable, type, 'e', read_float_item, " (attempt to read as a real) ");
}

void get_parameter_value_(std::string_view name, double& variable, std::string_view type) {
  get_required(name, variable, type, 'd', read_double_item,
               " (attempt to read as a double precision) ");
}

void get_parameter_value_or_keep(std::string_view name, float& variable, std::string_view type) {
  get_required(name, variable, type, 'e', read_float_item, " (attempt to read as a real) ",
               NoItem::kKeepVariable);
}

std::string get_parameter_value_s_(std::string_view name) {
  const std::string nm(util::significant(name));
  // The whole value: it is often a file name, which a cut would change.
  std::string value = get_cl_par_(nm);
  if (!defined_(util::cut_to_width(value, kTextWidth))) missing(nm);
  return value;
}

}  // namespace params
