/*
 * Checks numbers taken from tables, keywords and parameters, and ends the run with a message that
 * names the place of the first bad one. The public functions return silently when the values pass,
 * and an array of length 0 passes. Array checks loop over the data and build text just for a
 * failing value, mostly through where(). The reported position is first plus the array offset, so
 * first has to be the number of the array's first element in the table.
 */
#include "calib/finite.h"

#include <cmath>

#include "params/params.h"
#include "util/energy_range.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace calib {

namespace {

// Where a value stands. An image has no column: its values are named by pixel alone.
std::string where(std::string_view column, std::string_view item, long index,
                  std::string_view table) {
  const std::string col = column.empty() ? std::string() : "column " + std::string(column) + ", ";
  return col + std::string(item) + " " + std::to_string(index) + " of " + std::string(table);
}

// Kept out of line and marked cold, so that the string building does not weigh on the loops that
// call it. The noreturn mark relies on util::exiterror_ not coming back.
[[noreturn, gnu::noinline, gnu::cold]] void not_finite(double v, std::string_view column, long index,
                                                      std::string_view table, std::string_view item) {
  util::exiterror_(where(column, item, index, table) + " is " + util::free_number(v) +
                   ", not a finite number");
}

// Refuses NaN and both infinities. With first = 1, a bad v[4] is reported as number 5.
template <typename T>
void require_all(const T* v, std::size_t n, std::string_view column, std::string_view table,
                 std::string_view item, long first) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) [[unlikely]]
      not_finite(static_cast<double>(v[i]), column, first + static_cast<long>(i), table, item);
}

// Takes the value as text, so the caller formats it in its own type, float or double.
[[noreturn, gnu::noinline, gnu::cold]] void not_an_energy(const std::string& v, std::string_view column,
                                                         long index, std::string_view table,
                                                         std::string_view item) {
  util::exiterror_(where(column, item, index, table) + " is " + v +
                   ", not an energy of 0 to " +
                   std::to_string(static_cast<int>(util::kEnergyLimitKeV)) + " keV");
}

// Demands a strict rise. For 1, 2, 2 with first = 1 the loop stops at i = 2 and reports element 3
// as not above element 2. A NaN on either side fails the comparison and is refused as well. Arrays
// of fewer than two values pass unexamined.
template <typename T>
void require_ascending_all(const T* v, std::size_t n, std::string_view column, std::string_view table,
                           std::string_view item, long first) {
  for (std::size_t i = 1; i < n; ++i) {
    if (v[i] > v[i - 1]) [[likely]]
      continue;
    const long k = first + static_cast<long>(i);
    util::exiterror_(where(column, item, k, table) + " is " + util::free_number(v[i]) + ", not above " +
                     std::string(item) + " " + std::to_string(k - 1) + " (" + util::free_number(v[i - 1]) +
                     "): the axis must ascend");
  }
}

}  // namespace

void require_energy(double v, std::string_view column, long index, std::string_view table,
                    std::string_view item) {
  // Tested first so that a NaN or infinity is reported as not finite and not as an energy out of
  // range.
  if (!std::isfinite(v)) not_finite(v, column, index, table, item);
  if (!util::is_energy_kev(v)) not_an_energy(util::free_number(v), column, index, table, item);
}

void require_energies(const float* v, std::size_t n, std::string_view column,
                      std::string_view table, std::string_view item, long first) {
  for (std::size_t i = 0; i < n; ++i)
    if (!util::is_energy_kev(v[i])) [[unlikely]] {
      const long k = first + static_cast<long>(i);
      // The loop makes one test per value; this second one merely picks the message for a value
      // that has already failed.
      if (!std::isfinite(v[i])) not_finite(v[i], column, k, table, item);
      not_an_energy(util::free_number(v[i]), column, k, table, item);
    }
}

// Both limits are allowed values, and a NaN fails because its comparisons are false. Values are
// widened to double before the test: a stored 0.1f becomes about 0.1000000015 and is refused when
// hi is 0.1. The text in what completes the message after "not".
void require_range(const float* v, std::size_t n, double lo, double hi, std::string_view what,
                   std::string_view column, std::string_view table, std::string_view item,
                   long first) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = v[i];
    if (!(x >= lo && x <= hi)) [[unlikely]]
      util::exiterror_(where(column, item, first + static_cast<long>(i), table) + " is " +
                       util::free_number(v[i]) + ", not " + std::string(what));
  }
}

// Builds wording that fits the what argument of require_range. It tests nothing itself: the limit
// applied is the lo given there, so the number in this text and that lo have to be kept equal.
std::string at_least_efficiency(std::string_view quantity) {
  return std::string(quantity) + " of at least -0.0001";
}

// The float and double overloads share one template, which stays private to this file.
void require_ascending(const float* v, std::size_t n, std::string_view column, std::string_view table,
                       std::string_view item, long first) {
  require_ascending_all(v, n, column, table, item, first);
}

void require_ascending(const double* v, std::size_t n, std::string_view column, std::string_view table,
                       std::string_view item, long first) {
  require_ascending_all(v, n, column, table, item, first);
}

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

// The parameter named where hides the helper function of that name, so the message is put together
// here.
void require_finite_key(double v, std::string_view key, std::string_view where) {
  if (std::isfinite(v)) return;
  util::exiterror_("keyword " + std::string(key) + " of " + std::string(where) + " is " +
                   util::free_number(v) + ", not a finite number");
}

void require_finite_parameter(std::string_view name, double value) {
  if (std::isfinite(value)) return;
  // Quotes the parameter's text from params::get_cl_par_ and not the converted number, which would
  // show just a NaN or infinity.
  const std::string text(util::significant(params::get_cl_par_(name)));
  util::exiterror_("parameter " + std::string(name) + "=" + text +
                   " does not give a finite number");
}

}  // namespace calib
