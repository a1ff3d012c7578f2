// get_pv_default_: a number with a default.
#include "params/free_item.h"
#include "params/params.h"
#include "util/strings.h"

namespace params {

namespace {

// The accessor reads the value into a 200-character text.
constexpr std::size_t kTextWidth = 200;
constexpr const char* kRoutine = "get_pv_default";

template <typename T, typename Reader>
void get_with_default(std::string_view name, T& variable, T default_value, std::string_view type,
                      char letter, Reader read, const char* attempt) {
  const std::string nm(util::significant(name));
  const std::string value(util::significant(util::cut_to_width(get_cl_par_(nm), kTextWidth)));
  if (!type_is(type, letter)) bad_type_letter(kRoutine);
  if (!defined_(value)) {
    variable = default_value;
    return;
  }
  T v{};
  switch (read(value, v)) {
    case ItemRead::kValue:
      variable = v;
      return;
    case ItemRead::kNoItem:
      // A text with no item ("," or "/" first) gives the default rather than
      // leaving the caller's variable unset.
      variable = default_value;
      return;
    case ItemRead::kBad:
      bad_parameter_value(nm, value, attempt);
  }
}

}  // namespace

void get_pv_default_(std::string_view name, int& variable, int default_value, std::string_view type) {
  get_with_default(name, variable, default_value, type, 'j', read_int_item,
                   " (attempt to read as an integer) ");
}

void get_pv_default_(std::string_view name, float& variable, float default_value,
                     std::string_view type) {
  get_with_default(name, variable, default_value, type, 'e', read_float_item,
                   " (attempt to read as a real) ");
}

void get_pv_default_(std::string_view name, double& variable, double default_value,
                     std::string_view type) {
  get_with_default(name, variable, default_value, type, 'd', read_double_item,
                   " (attempt to read as double precision) ");
}

}  // namespace params
