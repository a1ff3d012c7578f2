#include "util/row_blocks.h"

#include <algorithm>
#include <cstdint>

namespace util {

namespace {
// cfitsio's mark, in its table description, of a column without TNULLn
// (NULL_UNDEFINED of its internal header).
constexpr LONGLONG kNoTnull = 1234554321;
}  // namespace

bool stored_column(fitsfile* f, int col, StoredColumn& c) {
  int status = 0, hdutype = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_hdu_type(f, &hdutype, &status);
  if (status != 0 || hdutype != BINARY_TBL || col < 1 || col > f->Fptr->tfield) return false;
  fits_get_coltypell(f, col, &typecode, &repeat, &width, &status);
  if (status != 0 || typecode <= 0) return false;
  // cfitsio's own table description (public in fitsio.h) holds where each
  // column begins in the row and how it is scaled.
  const tcolumn& t = f->Fptr->tableptr[col - 1];
  // The bytes of the column in a row (cfitsio gives a text column's width as
  // that of its whole text).
  const long long bytes =
      typecode == TBIT ? (repeat + 7) / 8 : typecode == TSTRING ? repeat : repeat * width;
  if (t.tbcol < 0 || t.tbcol + bytes > f->Fptr->rowlength) return false;
  c.number = col;
  c.type = typecode;
  c.repeat = repeat;
  c.offset = t.tbcol;
  c.scaled = t.tscale != 1.0 || t.tzero != 0.0;
  c.has_null = t.tnull != kNoTnull;
  c.tnull = t.tnull;
  return true;
}

bool stored_as(const StoredColumn& c, std::initializer_list<int> types, long long repeat) {
  if (c.number == 0 || c.scaled || (repeat > 0 && c.repeat != repeat)) return false;
  return std::find(types.begin(), types.end(), c.type) != types.end();
}

bool stored_as_integers(const StoredColumn& c, std::initializer_list<int> types, long long repeat) {
  if (!stored_as(c, types, repeat)) return false;
  if (!c.has_null) return true;
  if (c.type == TSHORT) return c.tnull >= INT16_MIN && c.tnull <= INT16_MAX;
  if (c.type == TLONG) return c.tnull >= INT32_MIN && c.tnull <= INT32_MAX;
  return false;
}

long long RowBlocks::rows_per_block(fitsfile* f, long long multiple) {
  const long long length = std::max<long long>(1, f->Fptr->rowlength);
  multiple = std::max<long long>(1, multiple);
  return std::max<long long>(1, kBlockBytes / (length * multiple)) * multiple;
}

RowBlocks::RowBlocks(fitsfile* f, long long rows, long long rows_per_block)
    : f_(f),
      rows_(rows),
      per_block_(std::max<long long>(1, rows_per_block)),
      row_length_(f->Fptr->rowlength) {}

bool RowBlocks::read_next(int& status) {
  if (status != 0) return false;
  first_ = next_;
  count_ = std::max<long long>(0, std::min(per_block_, rows_ - first_ + 1));
  next_ += count_;
  if (count_ == 0 || row_length_ <= 0) return false;
  bytes_.resize(static_cast<std::size_t>(count_ * row_length_));
  fits_read_tblbytes(f_, first_, 1, count_ * row_length_, bytes_.data(), &status);
  return status == 0;
}

void RowBlocks::write(int& status) {
  if (status != 0 || count_ == 0 || row_length_ <= 0) return;
  fits_write_tblbytes(f_, first_, 1, count_ * row_length_, bytes_.data(), &status);
}

}  // namespace util
