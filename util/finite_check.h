#pragma once
// The last check of a product's numbers: a FITS file the suite writes or
// updates never holds a NaN or an Inf. Values are checked where they enter;
// this check reads a finished file once more, before it takes its name, so
// that a value no reader could have refused (an overflow, say) still stops
// the run instead of reaching the user.
#include <cstddef>
#include <string>
#include <vector>

namespace util {

// The index of the first value that is not a finite number; n when every
// value is finite.
std::size_t first_not_finite(const float* values, std::size_t n);
std::size_t first_not_finite(const double* values, std::size_t n);

// The one-line message of a product refused for such a value:
// "<what> holds a value that is not a finite number <where>; <file> is not
// written" ("is not updated" for a file updated in place).
std::string not_finite_message(const std::string& what, const std::string& where,
                               const std::string& file, bool update);

// The part of a finished file to check.
struct FiniteScope {
  // hdu 0: every floating-point value of the file (images of 32- and 64-bit
  // reals; real and complex table columns, fixed or variable length), the
  // HDUs in skip_hdus (1-based) left out.
  std::vector<int> skip_hdus;
  // hdu > 0: only the named columns of that HDU (1-based), in its first
  // rows rows (every row when rows is negative).
  int hdu = 0;
  std::vector<std::string> columns;
  long long rows = -1;
};

// Reads the closed file at path, in blocks of rows or pixels, and looks for
// a value that is not a finite number in the part that scope names. Returns
// 0, or a cfitsio status when the file cannot be read (its message on
// cfitsio's error stack). what and where describe the first such value
// ("column EFF of extension EVENTS", "in row 12"; "the primary image", "at
// pixel (3, 7)"); what is empty when every value is finite.
int find_not_finite(const std::string& path, const FiniteScope& scope, std::string& what,
                    std::string& where);

}  // namespace util
