/*
 * Stops the program with a message naming the source when a table value, keyword or parameter is
 * NaN or infinite. The overloads for tables share one loop and one message builder; keywords and
 * parameters have their own wording.
 */
#include "calib/finite.h"

#include <cmath>

#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace calib {

namespace {

// Kept out of line and marked cold, so that building the message does not weigh on the loops that
// check large arrays.
[[noreturn, gnu::noinline, gnu::cold]] void not_finite(double v, std::string_view column, long index,
                                                      std::string_view table, std::string_view item) {
  // An image has no column: its values are named by pixel alone.
  const std::string col = column.empty() ? std::string() : "column " + std::string(column) + ", ";
  util::exiterror_(col + std::string(item) + " " + std::to_string(index) + " of " +
                   std::string(table) + " is " + util::free_number(v) + ", not a finite number");
}

// Stops at the first bad value and passes an empty array. The index in the message counts from
// first: with first = 1, a NaN in v[2] is reported as number 3.
template <typename T>
void require_all(const T* v, std::size_t n, std::string_view column, std::string_view table,
                 std::string_view item, long first) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) [[unlikely]]
      not_finite(static_cast<double>(v[i]), column, first + static_cast<long>(i), table, item);
}

}  // namespace

void require_finite(double v, std::string_view column, long index, std::string_view table,
                    std::string_view item) {
  if (!std::isfinite(v)) not_finite(v, column, index, table, item);
}

void require_finite(const float* v, std::size_t n, std::string_view column, std::string_view table,
                    std::string_view item, long first) {
  require_all(v, n, column, table, item, first);
}

void require_finite(const double* v, std::size_t n, std::string_view column,
                    std::string_view table, std::string_view item, long first) {
  require_all(v, n, column, table, item, first);
}

void require_finite_key(double v, std::string_view key, std::string_view where) {
  if (std::isfinite(v)) return;
  util::exiterror_("keyword " + std::string(key) + " of " + std::string(where) + " is " +
                   util::free_number(v) + ", not a finite number");
}

void require_finite_parameter(std::string_view name, double value) {
  if (std::isfinite(value)) return;
  // The message quotes the parameter's text, because the converted value would show only an
  // infinity or NaN and not what was typed.
  const std::string text(util::significant(params::get_cl_par_(name)));
  util::exiterror_("parameter " + std::string(name) + "=" + text +
                   " does not give a finite number");
}

}  // namespace calib
