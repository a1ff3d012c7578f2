#include "util/finite_check.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/fits.h"
#include "util/messages.h"
#include "util/row_blocks.h"

namespace util {

namespace {

template <typename T>
std::size_t first_bad(const T* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return i;
  return n;
}

// The values read in one call: a few megabytes at most, however large the
// image or the vector column.
constexpr LONGLONG kBlockValues = 1 << 18;

bool is_real(int typecode) {
  const int t = std::abs(typecode);
  return t == TFLOAT || t == TDOUBLE || t == TCOMPLEX || t == TDBLCOMPLEX;
}

bool is_complex(int typecode) {
  const int t = std::abs(typecode);
  return t == TCOMPLEX || t == TDBLCOMPLEX;
}

// "extension NAME", or "HDU n" for an HDU without a name.
std::string hdu_name(fitsfile* f, int hdu) {
  char name[FLEN_VALUE] = {0};
  int status = 0;
  fits_write_errmark();
  if (fits_read_key_str(f, "EXTNAME", name, nullptr, &status) == 0 && name[0] != '\0') {
    fits_clear_errmark();
    return std::string("extension ") + name;
  }
  fits_clear_errmark();
  return "HDU " + std::to_string(hdu);
}

// ---- Images ----

template <typename T>
int scan_pixels(fitsfile* f, int datatype, LONGLONG npix, LONGLONG& bad) {
  int status = 0;
  std::vector<T> buf(static_cast<std::size_t>(std::min(npix, kBlockValues)));
  for (LONGLONG first = 1; first <= npix && status == 0; first += kBlockValues) {
    const LONGLONG n = std::min(kBlockValues, npix - first + 1);
    if (fits_read_img(f, datatype, first, n, nullptr, buf.data(), nullptr, &status) != 0) break;
    const std::size_t k = first_bad(buf.data(), static_cast<std::size_t>(n));
    if (k < static_cast<std::size_t>(n)) {
      bad = first - 1 + static_cast<LONGLONG>(k);
      break;
    }
  }
  return status;
}

int scan_image(fitsfile* f, int hdu, NotFinite& found) {
  int status = 0, bitpix = 0, naxis = 0;
  LONGLONG axes[999] = {0};
  fits_get_img_paramll(f, 999, &bitpix, &naxis, axes, &status);
  if (status != 0 || (bitpix != FLOAT_IMG && bitpix != DOUBLE_IMG) || naxis < 1) return status;
  LONGLONG npix = 1;
  for (int k = 0; k < naxis; ++k) npix *= axes[k];
  LONGLONG bad = -1;
  status = bitpix == FLOAT_IMG ? scan_pixels<float>(f, TFLOAT, npix, bad)
                               : scan_pixels<double>(f, TDOUBLE, npix, bad);
  if (status != 0 || bad < 0) return status;
  // The pixel's coordinates, first axis fastest.
  std::string where = "at pixel (";
  for (int k = 0; k < naxis; ++k) {
    where += (k ? ", " : "") + std::to_string(bad % axes[k] + 1);
    bad /= axes[k];
  }
  found.what = hdu == 1 ? "the primary image" : "the image of " + hdu_name(f, hdu);
  found.where = where + ")";
  return 0;
}

// ---- Tables ----

struct Column {
  int number = 0;
  std::string name;
  int type = 0;         // datatype to read it in: its own, so that nothing is converted
  LONGLONG repeat = 1;  // values per row (fixed length)
  bool variable = false;
  bool vector = false;  // more than one value per row: the element is named
  // A fixed-length column of a binary table is checked in the row's bytes:
  // where it begins in the row, the bytes of one real, reals per row.
  bool in_bytes = false;
  LONGLONG offset = 0;
  int real_bytes = 0;
  LONGLONG reals = 0;
};

// Fills c for a column of reals; c.number stays 0 for any other column (an
// integer or a text holds no NaN).
int describe(fitsfile* f, int number, Column& c) {
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(f, number, &typecode, &repeat, &width, &status);
  if (status != 0 || !is_real(typecode)) return status;
  c.number = number;
  switch (std::abs(typecode)) {
    case TFLOAT: c.type = TFLOAT; break;
    case TCOMPLEX: c.type = TCOMPLEX; break;
    case TDBLCOMPLEX: c.type = TDBLCOMPLEX; break;
    default: c.type = TDOUBLE; break;
  }
  c.variable = typecode < 0;
  c.repeat = c.variable ? 1 : std::max<LONGLONG>(repeat, 0);
  c.vector = c.variable || repeat > 1;
  StoredColumn stored;
  if (!c.variable && stored_column(f, number, stored)) {
    c.in_bytes = true;
    c.offset = stored.offset;
    c.real_bytes = c.type == TFLOAT || c.type == TCOMPLEX ? 4 : 8;
    c.reals = c.repeat * (is_complex(c.type) ? 2 : 1);
  }
  char ttype[FLEN_KEYWORD] = {0}, value[FLEN_VALUE] = {0};
  fits_make_keyn("TTYPE", number, ttype, &status);
  fits_write_errmark();
  int st = 0;
  if (fits_read_key_str(f, ttype, value, nullptr, &st) == 0 && value[0] != '\0')
    c.name = value;
  else
    c.name = std::to_string(number);
  fits_clear_errmark();
  return status;
}

void report(fitsfile* f, int hdu, const Column& c, LONGLONG row, LONGLONG element, NotFinite& found) {
  found.what = "column " + c.name + " of " + hdu_name(f, hdu);
  found.where = "in row " + std::to_string(row);
  if (c.vector) found.where += ", element " + std::to_string(element);
}

// An IEEE real as FITS stores it (big-endian) is not finite when its
// exponent bits are all set: 8 bits of a 32-bit real, 11 of a 64-bit one.
bool stored_not_finite(const unsigned char* b, int real_bytes) {
  if ((b[0] & 0x7F) != 0x7F) return false;
  return real_bytes == 4 ? (b[1] & 0x80) == 0x80 : (b[1] & 0xF0) == 0xF0;
}

// Checks the columns held in the bytes of rows first..first+n-1.
void scan_row_bytes(fitsfile* f, int hdu, const std::vector<Column>& cols,
                    const unsigned char* bytes, LONGLONG row_length, LONGLONG first, LONGLONG n,
                    NotFinite& found) {
  for (LONGLONG r = 0; r < n; ++r) {
    const unsigned char* row = bytes + r * row_length;
    for (const Column& c : cols) {
      if (!c.in_bytes) continue;
      const unsigned char* v = row + c.offset;
      for (LONGLONG k = 0; k < c.reals; ++k, v += c.real_bytes) {
        if (!stored_not_finite(v, c.real_bytes)) continue;
        report(f, hdu, c, first + r, k / (c.reals / c.repeat) + 1, found);
        return;
      }
    }
  }
}

struct Buffers {
  std::vector<float> reals;
  std::vector<double> doubles;
};

// Reads n values of column c (a variable-length column, or one of an ASCII
// table) from (row, element) and reports the first that is not finite. A
// value cfitsio cannot parse (text "nan" in an ASCII table) counts as one.
int scan_values(fitsfile* f, int hdu, const Column& c, LONGLONG row, LONGLONG element,
                LONGLONG n, Buffers& buffers, NotFinite& found) {
  if (n <= 0) return 0;
  const std::size_t per = is_complex(c.type) ? 2 : 1;
  const std::size_t count = static_cast<std::size_t>(n) * per;
  const bool single = c.type == TFLOAT || c.type == TCOMPLEX;
  if (single)
    buffers.reals.resize(count);
  else
    buffers.doubles.resize(count);
  void* data = single ? static_cast<void*>(buffers.reals.data()) : buffers.doubles.data();
  int status = 0;
  fits_read_col(f, c.type, c.number, row, element, n, nullptr, data, nullptr, &status);
  if (status == BAD_C2D || status == BAD_C2F) {
    status = 0;
    fits_clear_errmsg();
    if (n == 1) {
      report(f, hdu, c, row, element, found);
      return 0;
    }
    // Value by value, to name the one that does not parse.
    for (LONGLONG k = 0; k < n && !found.any() && status == 0; ++k) {
      const LONGLONG at = element - 1 + k;
      const LONGLONG r = c.variable ? row : row + at / c.repeat;
      const LONGLONG e = c.variable ? at + 1 : at % c.repeat + 1;
      status = scan_values(f, hdu, c, r, e, 1, buffers, found);
    }
    return status;
  }
  if (status != 0) return status;
  const std::size_t bad = single ? first_bad(buffers.reals.data(), count)
                                 : first_bad(buffers.doubles.data(), count);
  if (bad == count) return 0;
  // The index of the value (a complex value is two reals).
  const LONGLONG at = element - 1 + static_cast<LONGLONG>(bad / per);
  if (c.variable)
    report(f, hdu, c, row, at + 1, found);
  else
    report(f, hdu, c, row + at / c.repeat, at % c.repeat + 1, found);
  return 0;
}

// The columns of reals among the numbered ones, described.
int real_columns(fitsfile* f, const std::vector<int>& numbers, std::vector<Column>& cols) {
  for (int number : numbers) {
    Column c;
    if (const int status = describe(f, number, c); status != 0) return status;
    if (c.number != 0) cols.push_back(c);
  }
  return 0;
}

bool in_bytes(const Column& c) { return c.in_bytes; }

int scan_table(fitsfile* f, int hdu, const std::vector<int>& numbers, LONGLONG rows,
               NotFinite& found) {
  std::vector<Column> cols;
  int status = real_columns(f, numbers, cols);
  if (status != 0) return status;
  const bool any_in_bytes = std::any_of(cols.begin(), cols.end(), in_bytes);
  LONGLONG nrows = 0;
  fits_get_num_rowsll(f, &nrows, &status);
  if (rows >= 0) nrows = std::min(nrows, rows);
  if (status != 0 || cols.empty() || nrows <= 0) return status;
  // Blocks of rows that cfitsio's buffers hold, every column checked in them
  // before the next block: the data are read once.
  long optimal = 0;
  fits_get_rowsize(f, &optimal, &status);
  if (status != 0) return status;
  // At most a few megabytes of rows at a time, however wide a row is.
  const LONGLONG row_length = std::max<LONGLONG>(1, f->Fptr->rowlength);
  const LONGLONG block =
      std::max<LONGLONG>(1, std::min<LONGLONG>(optimal, 8 * kBlockValues / row_length));
  RowBlocks blocks(f, nrows, block);
  Buffers buf;
  for (LONGLONG first = 1; first <= nrows && status == 0 && !found.any(); first += block) {
    const LONGLONG n = std::min(block, nrows - first + 1);
    // The blocks are read in step with this loop: the same rows.
    if (any_in_bytes) {
      if (!blocks.read_next(status)) break;
      scan_row_bytes(f, hdu, cols, blocks.row(0), row_length, first, n, found);
    }
    for (const Column& c : cols) {
      if (status != 0 || found.any()) break;
      if (c.in_bytes) continue;
      if (!c.variable) {
        status = scan_values(f, hdu, c, first, 1, n * c.repeat, buf, found);
        continue;
      }
      for (LONGLONG row = first; row < first + n && status == 0 && !found.any(); ++row) {
        LONGLONG length = 0, offset = 0;
        fits_read_descriptll(f, c.number, row, &length, &offset, &status);
        for (LONGLONG e = 1; e <= length && status == 0 && !found.any(); e += kBlockValues)
          status =
              scan_values(f, hdu, c, row, e, std::min(kBlockValues, length - e + 1), buf, found);
      }
    }
  }
  return status;
}

int scan_hdu(fitsfile* f, int hdu, NotFinite& found) {
  int status = 0, type = 0, ncols = 0;
  fits_get_hdu_type(f, &type, &status);
  if (status != 0) return status;
  if (type == IMAGE_HDU) return scan_image(f, hdu, found);
  fits_get_num_cols(f, &ncols, &status);
  std::vector<int> all;
  for (int c = 1; c <= ncols; ++c) all.push_back(c);
  return status != 0 ? status : scan_table(f, hdu, all, -1, found);
}

// The numbers of the columns a scope names, in the HDU f is at; returns the
// status of a lookup that failed. cfitsio's messages of a name found twice
// are cleared, unless the caller has marked the stack itself.
int scope_columns(fitsfile* f, const FiniteScope& scope, std::vector<int>& numbers,
                  bool clear_messages = true) {
  int status = 0;
  for (const std::string& name : scope.columns) {
    int number = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name.c_str()), &number, &status);
    // Two columns of one name: the first is the one a writer finds too.
    if (status == COL_NOT_UNIQUE) {
      status = 0;
      if (clear_messages) fits_clear_errmsg();
    }
    if (status != 0) return status;
    numbers.push_back(number);
  }
  return status;
}

}  // namespace

struct FiniteRowScan::Columns {
  std::vector<Column> list;
};

FiniteRowScan::FiniteRowScan(fitsfile* f, const FiniteScope& scope) : cols_(new Columns) {
  int status = 0, hdutype = 0;
  fits_get_hdu_num(f, &hdu_);
  fits_get_hdu_type(f, &hdutype, &status);
  if (status != 0 || hdutype != BINARY_TBL || scope.hdu != hdu_) return;
  // Whatever cannot be checked here (a missing column, a real column of
  // variable length) is left to the check of the closed file, which reports it.
  fits_write_errmark();
  std::vector<int> numbers;
  status = scope_columns(f, scope, numbers, false);
  if (status == 0) status = real_columns(f, numbers, cols_->list);
  LONGLONG nrows = 0;
  if (status == 0) fits_get_num_rowsll(f, &nrows, &status);
  fits_clear_errmark();
  if (status != 0 || !std::all_of(cols_->list.begin(), cols_->list.end(), in_bytes)) return;
  rows_ = scope.rows >= 0 ? std::min<long long>(nrows, scope.rows) : nrows;
  row_length_ = f->Fptr->rowlength;
  ok_ = true;
}

FiniteRowScan::~FiniteRowScan() { delete cols_; }

void FiniteRowScan::scan(fitsfile* f, const unsigned char* bytes, long long first, long long n) {
  if (!ok_ || first != seen_ + 1) return;
  n = std::min(n, rows_ - seen_);
  if (n <= 0) return;
  seen_ += n;
  if (found_.any() || cols_->list.empty()) return;
  scan_row_bytes(f, hdu_, cols_->list, bytes, row_length_, first, n, found_);
}

std::size_t first_not_finite(const float* values, std::size_t n) { return first_bad(values, n); }
std::size_t first_not_finite(const double* values, std::size_t n) { return first_bad(values, n); }

std::string not_finite_message(const std::string& what, const std::string& where,
                               const std::string& file, bool update) {
  return what + " holds a value that is not a finite number " + where + "; " + file +
         (update ? " is not updated" : " is not written");
}

int find_not_finite(fitsfile* f, const FiniteScope& scope, NotFinite& found) {
  found = NotFinite();
  int status = 0;
  if (scope.hdu > 0) {
    fits_movabs_hdu(f, scope.hdu, nullptr, &status);
    std::vector<int> numbers;
    if (status == 0) status = scope_columns(f, scope, numbers);
    if (status != 0) return status;
    status = scan_table(f, scope.hdu, numbers, scope.rows, found);
  } else {
    int nhdu = 0;
    fits_get_num_hdus(f, &nhdu, &status);
    for (int hdu = 1; hdu <= nhdu && status == 0 && !found.any(); ++hdu) {
      if (std::find(scope.skip_hdus.begin(), scope.skip_hdus.end(), hdu) != scope.skip_hdus.end())
        continue;
      fits_movabs_hdu(f, hdu, nullptr, &status);
      if (status == 0) status = scan_hdu(f, hdu, found);
    }
  }
  return status;
}

// ---- The hooks of the whole-file classes ----

namespace {

// find_not_finite on the finished file, which is then closed.
int find_and_close(FitsFile& on_disk, const FiniteScope& scope, NotFinite& found) {
  const int status = find_not_finite(on_disk, scope, found);
  const int closed = on_disk.close();
  return status != 0 ? status : closed;
}

}  // namespace

void NewFitsFile::copied_from_input(int hdu) { finite_.skip_hdus.push_back(hdu); }

int NewFitsFile::check_finite(FitsFile& on_disk) {
  NotFinite found;
  const int status = find_and_close(on_disk, finite_, found);
  if (status != 0 || !found.any()) return status;
  discard();
  exiterror_(not_finite_message(found.what, found.where, path(), false));
}

void FitsUpdate::wrote_columns(fitsfile* f, std::vector<std::string> names, long long rows) {
  int hdu = 0;
  fits_get_hdu_num(f, &hdu);
  finite_.hdu = hdu;
  finite_.columns = std::move(names);
  finite_.rows = rows;
}

int FitsUpdate::check_finite(FitsFile& on_disk) {
  if (finite_.hdu <= 0) return 0;
  NotFinite found = finite_scanned_.value_or(NotFinite());
  const int status = finite_scanned_ ? 0 : find_and_close(on_disk, finite_, found);
  if (status != 0 || !found.any()) return status;
  copy_.discard();
  exiterror_(not_finite_message(found.what, found.where, fits_file_part(name_), true));
}

}  // namespace util
