#pragma once
#include <string_view>

namespace wmap {

// One line on standard error: "Warning from <who>:  <message>" (each cut to
// 200 characters, trailing blanks removed).
void putwarning_(std::string_view who, std::string_view message);

}  // namespace wmap
