// The yes/no and presence tests.
#include "params/params.h"
#include "util/strings.h"

namespace params {

namespace {

// Characters beyond this width are cut off before any comparison.
constexpr std::size_t kTextWidth = 200;

std::string text_of(std::string_view name) {
  return std::string(util::significant(util::cut_to_width(get_cl_par_(util::significant(name)), kTextWidth)));
}

}  // namespace

// False does not mean no: for a value in neither list, or an undefined parameter, both yespar_ and
// nopar_ are false.
bool yespar_(std::string_view name) {
  const std::string v = text_of(name);
  return v == "y" || v == "yes" || v == "Yes" || v == "YES" || v == "\xC4\xC1";
}

bool nopar_(std::string_view name) {
  const std::string v = text_of(name);
  return v == "n" || v == "no" || v == "No" || v == "NO" || v == "\xCE\xC5\xD4";
}

bool defpar_(std::string_view name) { return defined_(text_of(name)); }

}  // namespace params
