#include "programs/islandtools/islandsift.h"

#include <fitsio.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs/islandtools/phas_column.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/row_blocks.h"
#include "util/strings.h"

namespace islandsift {

namespace {

constexpr int kStatusBits = 32;
constexpr const char* kUsage =
    "Usage: islandsift [-bN | -fg | -g] [-ct coeff] [-spth sp_thresh] file1.fits file2.fits ...";

enum class Mode { kStatus, kFltGrade, kGrade };

// Accepts the text only if all of it is a decimal integer: "12x" stops at the x, and an overflow
// sets errno. v may be changed even when the result is false.
bool read_int(const std::string& text, long& v) {
  const std::string t(util::trim(text));
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtol(t.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool read_real(const std::string& text, float& v) {
  const std::string t(util::trim(text));
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtof(t.c_str(), &end);
  return errno == 0 && *end == '\0';
}

[[noreturn]] void bad_number(const std::string& sw, const std::string& text) {
  util::say_err("ERROR: cannot read the value of " + sw + " as a number: \"" + text + "\"");
  util::stop(1);
}

// The island of one row; undefined pixels (TNULLn) are 0.
void read_island(fitsfile* f, int col, long row, std::vector<int>& phas, std::vector<char>& undefined,
                 int& status) {
  // Errors stay in status for the caller, which must check it before using phas.
  int anynul = 0;
  fits_read_colnull(f, TINT, col, row, 1, kIslandPixels, phas.data(), undefined.data(), &anynul,
                    &status);
  if (anynul)
    for (int k = 0; k < kIslandPixels; ++k)
      if (undefined[static_cast<size_t>(k)]) phas[static_cast<size_t>(k)] = 0;
}

// How PHAS, CCD_ID and the mode's column are stored, when every one is
// stored plainly (16- or 32-bit integers, PHAS 25 of them, none scaled; the
// STATUS bits a bit field): the rows can then move as raw bytes, a block at a
// time, each value read and written as cfitsio would read and write it.
struct PlainColumns {
  util::StoredColumn phas, ccd, mode;
};

bool plain_columns(fitsfile* f, int phas_col, int ccd_col, int mode_col, Mode mode, PlainColumns& p) {
  if (!util::stored_column(f, phas_col, p.phas) || !util::stored_column(f, ccd_col, p.ccd) ||
      !util::stored_column(f, mode_col, p.mode))
    return false;
  const bool mode_plain = mode == Mode::kStatus ? util::stored_as(p.mode, {TBIT}, 0)
                                                : util::stored_as_integers(p.mode, {TSHORT, TLONG});
  return util::stored_as_integers(p.phas, {TSHORT, TLONG}, kIslandPixels) &&
         util::stored_as_integers(p.ccd, {TSHORT, TLONG}) && mode_plain;
}

int stored_int(const util::StoredColumn& c, const unsigned char* row, int k) {
  return c.type == TSHORT ? util::get_i16(row + c.offset + 2 * k) : util::get_i32(row + c.offset + 4 * k);
}

// The rows, a block at a time, with the results of the row-by-row calls:
// the island with undefined pixels as 0, CCD_ID as stored, every STATUS
// rewritten with bit N set or cleared, 255 in the grade of a marked event.
void sift_in_blocks(fitsfile* f, long nrows, const PlainColumns& p, Mode mode, int bit_index,
                    int& status) {
  util::RowBlocks rows(f, nrows, util::RowBlocks::rows_per_block(f));
  int phas[kIslandPixels];
  // Bit 0 of the STATUS field is the last of its 32, the first bit of each
  // byte the most significant.
  const long long status_byte = p.mode.offset + bit_index / 8;
  const unsigned char status_mask = static_cast<unsigned char>(0x80u >> (bit_index % 8));
  while (rows.read_next(status)) {
    bool changed = false;
    for (long long k = 0; k < rows.size(); ++k) {
      unsigned char* row = rows.row(k);
      for (int e = 0; e < kIslandPixels; ++e) {
        const int v = stored_int(p.phas, row, e);
        phas[e] = p.phas.has_null && v == p.phas.tnull ? 0 : v;
      }
      int marked = 0;
      an_phas5_(phas, marked, stored_int(p.ccd, row, 0));
      if (mode == Mode::kStatus) {
        unsigned char& b = row[status_byte];
        const unsigned char now = marked ? static_cast<unsigned char>(b | status_mask)
                                         : static_cast<unsigned char>(b & ~status_mask);
        changed = changed || now != b;
        b = now;
      } else if (marked) {
        unsigned char* g = row + p.mode.offset;
        if (p.mode.type == TSHORT)
          util::put_u16(g, 255);
        else
          util::put_u32(g, 255);
        changed = true;
      }
    }
    // A block whose bytes are as they were is left as it is.
    if (changed) rows.write(status);
  }
}

// Any other columns: the rows read and written one at a time by cfitsio;
// the first failure stops the run.
void sift_row_by_row(fitsfile* f, const std::string& name, long nrows, int phas_col, int ccd_col,
                     int mode_col, Mode mode, int bit_index, int& status) {
  std::vector<int> phas(kIslandPixels);
  std::vector<char> undefined(kIslandPixels);
  char bits[kStatusBits];
  for (long row = 1; row <= nrows; ++row) {
    int ccd = 0, anynul = 0, marked = 0;
    int zero = 0;
    read_island(f, phas_col, row, phas, undefined, status);
    fits_read_col(f, TINT, ccd_col, row, 1, 1, &zero, &ccd, &anynul, &status);
    util::fits_check(status, name);
    an_phas5_(phas.data(), marked, ccd);
    if (mode == Mode::kStatus) {
      fits_read_col_bit(f, mode_col, row, 1, kStatusBits, bits, &status);
      bits[bit_index] = marked ? 1 : 0;
      fits_write_col_bit(f, mode_col, row, 1, kStatusBits, bits, &status);
    } else if (marked) {
      int v = 255;
      fits_write_col(f, TINT, mode_col, row, 1, 1, &v, &status);
    }
    util::fits_check(status, name);
  }
}

// The list is updated on a copy that replaces it only once every row is
// done: a run that fails half-way (a full disk, a row that cannot be read)
// leaves the file as it was.
void process_file(const std::string& name, Mode mode, int bit) {
  int status = 0;
  if (!util::identity_of(name)) {
    // No such file: reported as cfitsio reports it.
    util::FitsFile missing = util::FitsFile::open(name, READONLY, status);
    util::fits_check(status, name);
  }
  util::FitsUpdate update(name);
  util::FitsFile f = update.open(status);
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("EVENTS"), 0, &status);
  int phas_col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("PHAS"), &phas_col, &status);
  util::fits_check(status, name);
  // Several lists may be named: the refusal says which one, and what it holds.
  islandtools::require_phas_column(f, phas_col, name, kIslandPixels, "5x5");
  int ccd_col = 0, mode_col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("CCD_ID"), &ccd_col, &status);
  const char* mode_name =
      mode == Mode::kStatus ? "STATUS" : (mode == Mode::kFltGrade ? "FLTGRADE" : "GRADE");
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(mode_name), &mode_col, &status);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  util::fits_check(status, name);
  if (mode == Mode::kStatus) {
    // Bit N must lie inside the row's STATUS field before any row is rewritten.
    int typecode = 0;
    long repeat = 0, width = 0;
    fits_get_coltype(f, mode_col, &typecode, &repeat, &width, &status);
    util::fits_check(status, name);
    const long bits = typecode == TBIT ? repeat : (typecode == TBYTE ? 8 * repeat : 0);
    if (bits < kStatusBits) {
      util::say_err("ERROR: the STATUS column of " + name + " does not hold 32 bits");
      util::stop(1);
    }
  }

  const int bit_index = kStatusBits - 1 - bit;  // bit 0 is the last of the 32
  PlainColumns plain;
  if (plain_columns(f, phas_col, ccd_col, mode_col, mode, plain))
    sift_in_blocks(f, nrows, plain, mode, bit_index, status);
  else
    sift_row_by_row(f, name, nrows, phas_col, ccd_col, mode_col, mode, bit_index, status);
  util::fits_check(status, name);
  // CHECKSUM/DATASUM are refreshed with the update.
  status = update.commit(f);
  util::fits_check(status, name);
}

}  // namespace

// Built at first use and shared by the option parser and the island test.
State& state() {
  static State s;
  return s;
}

void an_phas5_(const int* phas, int& marked, int ccd_id) {
  AnPhas5Table& t = state().table;
  // The copy is taken once per process, so a change to c_an55 after the first island has no effect
  // unless the table is reset.
  if (!t.filled) {
    t.coeff.fill(state().c_an55.coeff);
    t.thresh = state().c_an55.sp_thresh;
    t.filled = true;
  }
  const int T = t.thresh;
  const float c = (ccd_id >= 0 && ccd_id < kNumCcds) ? t.coeff[ccd_id] : state().table.coeff[0];
  // Indices count from 1 with i varying fastest: p(5, 1) is phas[4] and p(1, 5) is phas[20].
  auto p = [phas](int i, int j) { return phas[(i - 1) + 5 * (j - 1)]; };
  marked = 0;
  // Covers the columns i = 1 and i = 5 over their full height, corners included. The comparison is
  // strict, so a pixel equal to the threshold does not mark.
  for (int j = 1; j <= 5; ++j)
    if (p(1, j) > T || p(5, j) > T) marked = 1;
  for (int i = 1; i <= 5; ++i)
    if (p(i, 1) > T) marked = 1;
  if (p(1, 5) > T || p(5, 5) > T) marked = 1;
  for (int i = 2; i <= 4; ++i) {
    // The inner pixels of row 5 get an allowance proportional to the central-row pixel of the same
    // column. With T = 14, c = 0.027 and p(i, 3) = 1000 the limit is 14 + 27 = 41, so 40 passes
    // and 42 marks.
    const float product = c * static_cast<float>(p(i, 3));
    const float limit = static_cast<float>(T) + product;
    if (static_cast<float>(p(i, 5)) > limit) marked = 1;
  }
}

void usage_() {
  util::FreeLine line;
  line << kUsage;
  util::say_err(line.str());
  util::stop(1);
}

void driver(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage_();
  int nmodes = 0;
  bool status_mode = false, fltgrade = false, grade = false;
  long bit = kDefaultBit;
  size_t first_file = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a.empty() || a[0] != '-') continue;
    // Files are taken only from after the last switch: "a.fits -g b.fits" processes b.fits alone.
    // An unrecognised switch moves this point too.
    first_file = k + 1;
    if (a.size() >= 2 && a[1] == 'b') {
      long v = 0;
      // Only bits 0..31 address a STATUS bit.
      if (!read_int(a.substr(2), v) || v < 0 || v >= kStatusBits) usage_();
      bit = v;
      // Each mode counts once however often it is given, so "-b3 -b5" is valid and uses bit 5,
      // while "-g -fg" counts two and ends in the usage message.
      if (!status_mode) ++nmodes;
      status_mode = true;
    } else if (a == "-fg") {
      if (!fltgrade) ++nmodes;
      fltgrade = true;
    } else if (a == "-g") {
      if (!grade) ++nmodes;
      grade = true;
    } else if (a == "-ct") {
      // A missing value becomes an empty string, which read_real rejects. A value that is present
      // is skipped below, so "-0.5" is not parsed as a switch.
      const std::string v = k + 1 < args.size() ? args[k + 1] : "";
      float c = 0;
      if (!read_real(v, c)) bad_number(a, v);
      state().c_an55.coeff = c;
      util::FreeLine line;
      line << "CTI train coeff = " << c;
      util::say_out(line.str());
      ++k;
      first_file = k + 1;
    } else if (a == "-spth") {
      const std::string v = k + 1 < args.size() ? args[k + 1] : "";
      long t = 0;
      // long may be wider than int, so the range is checked before the narrowing cast.
      if (!read_int(v, t) || t < INT32_MIN || t > INT32_MAX) bad_number(a, v);
      state().c_an55.sp_thresh = static_cast<int>(t);
      ++k;
      first_file = k + 1;
    }
  }
  if (nmodes > 1) usage_();
  // With no mode switch the result goes to STATUS at the default bit.
  const Mode mode = fltgrade ? Mode::kFltGrade : (grade ? Mode::kGrade : Mode::kStatus);
  {
    util::FreeLine line;
    line << (mode == Mode::kStatus ? 1 : 0) << static_cast<int>(bit);
    util::say_out(line.str());
  }
  // Flushed before the files are handled, so that buffered lines come out ahead of any error from
  // them.
  std::fflush(stdout);
  // Each file is committed separately, so a failure leaves the files before it already updated.
  for (size_t k = first_file; k < args.size(); ++k) process_file(args[k], mode, static_cast<int>(bit));
}

}  // namespace islandsift
