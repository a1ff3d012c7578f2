#pragma once
// Rows of a binary table moved as raw bytes, a block of rows at a time: one
// read and one write per block, however many of its columns a program uses.
// cfitsio moves a table column by column through its small record buffers,
// with a seek and a read (and later a write) for every 2880-byte record and
// column; the bytes of plainly stored columns are read and written here as
// cfitsio itself would convert them, and a program falls back to cfitsio's
// column calls for any other column.
#include <fitsio.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace util {

// A fixed-length column of a binary table as it is stored.
struct StoredColumn {
  int number = 0;
  int type = 0;          // cfitsio's type code of the column (TSHORT for I, TLONG for J, ...)
  long long repeat = 0;  // elements per row (bits for X)
  long long offset = 0;  // where the column begins in the row
  bool scaled = false;   // TSCALn/TZEROn other than 1 and 0
  bool has_null = false; // TNULLn given (integer columns)
  long long tnull = 0;
};

// Describes column col of the current HDU; false when the HDU is no binary
// table or the column is of variable length or lies outside the row.
bool stored_column(fitsfile* f, int col, StoredColumn& c);

// True when c is stored as one of types (cfitsio type codes), unscaled, with
// repeat elements (any repeat when repeat is 0).
bool stored_as(const StoredColumn& c, std::initializer_list<int> types, long long repeat = 1);
// The same for integer types (TSHORT, TLONG), which also need a TNULLn, if
// any, that the column's integers can hold: cfitsio compares a stored value
// with TNULLn taken to the column's width, and hands TNULLn itself over for
// a null value.
bool stored_as_integers(const StoredColumn& c, std::initializer_list<int> types, long long repeat = 1);

// The rows 1..rows of the current HDU, visited in blocks.
class RowBlocks {
 public:
  // The bytes a block aims at: a few hundred kilobytes, which the caches hold
  // and which cfitsio reads and writes directly, past its buffers.
  static constexpr long long kBlockBytes = 1 << 18;
  // Rows per block for the table f is at: as many whole multiples of
  // multiple rows as fit in kBlockBytes, at least multiple.
  static long long rows_per_block(fitsfile* f, long long multiple = 1);

  RowBlocks(fitsfile* f, long long rows, long long rows_per_block);
  // Reads the next block; false when every row has been visited or status
  // is set (a failed read sets it).
  bool read_next(int& status);
  long long first_row() const { return first_; }
  long long size() const { return count_; }
  unsigned char* row(long long k) { return bytes_.data() + k * row_length_; }
  const unsigned char* row(long long k) const { return bytes_.data() + k * row_length_; }
  // Writes the block read last back into its rows.
  void write(int& status);

 private:
  fitsfile* f_;
  long long rows_, per_block_, row_length_;
  long long next_ = 1, first_ = 0, count_ = 0;
  std::vector<unsigned char> bytes_;
};

// Big-endian values as FITS stores them.
inline std::uint16_t get_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t get_u64(const unsigned char* p) {
  return (std::uint64_t{get_u32(p)} << 32) | get_u32(p + 4);
}
inline std::int16_t get_i16(const unsigned char* p) { return static_cast<std::int16_t>(get_u16(p)); }
inline std::int32_t get_i32(const unsigned char* p) { return static_cast<std::int32_t>(get_u32(p)); }
inline float get_f32(const unsigned char* p) {
  const std::uint32_t u = get_u32(p);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline double get_f64(const unsigned char* p) {
  const std::uint64_t u = get_u64(p);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_u32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void put_f32(unsigned char* p, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  put_u32(p, u);
}
inline void put_f64(unsigned char* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  put_u32(p, static_cast<std::uint32_t>(u >> 32));
  put_u32(p + 4, static_cast<std::uint32_t>(u));
}

// v into column c of a row, the column stored as 32- or 64-bit reals
// (stored_as has said which).
inline void put_real(unsigned char* row, const StoredColumn& c, float v) {
  if (c.type == TFLOAT)
    put_f32(row + c.offset, v);
  else
    put_f64(row + c.offset, static_cast<double>(v));
}

}  // namespace util
