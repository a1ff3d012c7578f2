#pragma once
// The last check of a product's numbers: a FITS file the suite writes or
// updates never holds a NaN or an Inf. Values are checked where they enter;
// this check reads a finished file once more, before it takes its name, so
// that a value no reader could have refused (an overflow, say) still stops
// the run instead of reaching the user.
#include <fitsio.h>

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

// The first value of a check that is not a finite number: what and where
// describe it ("column EFF of extension EVENTS", "in row 12"; "the primary
// image", "at pixel (3, 7)"); what is empty when every value is finite.
struct NotFinite {
  std::string what, where;
  bool any() const { return !what.empty(); }
};

// Reads the file open as f (a finished file, opened again to read what is on
// the disk), in blocks of rows or pixels, and looks for a value that is not
// a finite number in the part that scope names. Returns 0, or a cfitsio
// status when the file cannot be read (its message on cfitsio's error
// stack); found is the first such value.
int find_not_finite(fitsfile* f, const FiniteScope& scope, NotFinite& found);

// The same check of the named columns of one table HDU (a scope with hdu >
// 0) made on the rows' bytes as a reader of the HDU's data meets them, in
// row order, so that a pass over the data that is made anyway (its checksum)
// checks them too. It finds what find_not_finite finds.
class FiniteRowScan {
 public:
  // For the HDU f is at, which must be scope's. ok() is false when a named
  // column is not among the rows' bytes (or cannot be found): such a scope
  // is left to find_not_finite.
  FiniteRowScan(fitsfile* f, const FiniteScope& scope);
  ~FiniteRowScan();
  FiniteRowScan(const FiniteRowScan&) = delete;
  FiniteRowScan& operator=(const FiniteRowScan&) = delete;
  bool ok() const { return ok_; }
  long long rows() const { return rows_; }
  long long row_length() const { return row_length_; }
  // Checks rows first..first+n-1 (1-based), whose bytes follow one another
  // at bytes; the first value that is not finite is kept, later rows are
  // passed over.
  void scan(fitsfile* f, const unsigned char* bytes, long long first, long long n);
  // Whether every row was seen, and what was found.
  long long rows_seen() const { return seen_; }
  const NotFinite& found() const { return found_; }

 private:
  struct Columns;
  Columns* cols_ = nullptr;
  bool ok_ = false;
  int hdu_ = 0;
  long long rows_ = 0, row_length_ = 0, seen_ = 0;
  NotFinite found_;
};

}  // namespace util
