#include "respio/rmf_read.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "respio/messages.h"
#include "respio/rmf_write.h"
#include "util/energy_range.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace respio {

namespace {

constexpr std::size_t kField = 80;
constexpr int kKeyNotFound = KEY_NO_EXIST;  // 202

struct Routine {
  std::string_view name;
  std::string_view version;
};

constexpr Routine kRdrmf3{"rdrmf3", "1.2.0  "};
constexpr Routine kRdebd3{"rdebd3", "1.1.0  "};
constexpr Routine kMatrix{"read_rmf_matrix", "1.0.0  "};

// Reads a text keyword with a fresh status. On failure a warning block at the
// threshold; when the keyword is absent the value becomes absent_value.
void read_text_key(fitsfile* unit, const Routine& r, int chatter, const char* key, int threshold,
                   std::string& value, const char* absent_value) {
  // CFITSIO routines return at once when entered with an error status, so a status shared between
  // keywords would turn one missing keyword into a failure of those after it.
  int status = 0;
  char buf[FLEN_VALUE] = {0};
  fits_read_key_str(unit, key, buf, nullptr, &status);
  if (status == 0) {
    value = std::string(util::significant(buf));
    return;
  }
  wtfwrn_(r.name, r.version, chatter, threshold, status,
          "Problem reading " + std::string(key) + " keyword");
  // The substitute applies to an absent keyword only; one that exists but cannot be read yields an
  // empty string, so TELESCOP can come back as UNKNOWN or as blank.
  value = (status == kKeyNotFound && absent_value) ? absent_value : "";
}

// HDUVERS2, or RMFVERSN when that leaves the version blank.
void read_format_version(fitsfile* unit, const Routine& r, int chatter, std::string& version) {
  version.clear();
  read_text_key(unit, r, chatter, "HDUVERS2", 30, version, nullptr);
  // The fallback also runs when HDUVERS2 is present but blank. With neither keyword the version
  // stays empty.
  if (util::trim(version).empty()) read_text_key(unit, r, chatter, "RMFVERSN", 30, version, nullptr);
}

void read_mission_keys(fitsfile* unit, const Routine& r, int chatter, std::string& telescop,
                       std::string& instrume, std::string& filter, std::string& detnam) {
  read_text_key(unit, r, chatter, "TELESCOP", 20, telescop, "UNKNOWN");
  read_text_key(unit, r, chatter, "INSTRUME", 20, instrume, "UNKNOWN");
  read_text_key(unit, r, chatter, "FILTER", 30, filter, "NONE");
  read_text_key(unit, r, chatter, "DETNAM", 30, detnam, "NONE");
}

void read_effarea(fitsfile* unit, const Routine& r, int chatter, float& areascal) {
  int status = 0;
  float v = 1.0f;
  fits_read_key_flt(unit, "EFFAREA", &v, nullptr, &status);
  wtfwrn_(r.name, r.version, chatter, 30, status, "Problem reading EFFAREA keyword");
  areascal = status == 0 ? v : 1.0f;
}

void read_chantype(fitsfile* unit, const Routine& r, int chatter, const char* from,
                   std::string& chantype) {
  // Any failure gives UNKNOWN here, not just an absent keyword as in read_text_key. The
  // substitution is announced from chatter 1, the warning itself only from 20.
  int status = 0;
  char buf[FLEN_VALUE] = {0};
  fits_read_key_str(unit, "CHANTYPE", buf, nullptr, &status);
  if (status == 0) {
    chantype = std::string(util::significant(buf));
    return;
  }
  wtfwrn_(r.name, r.version, chatter, 20, status,
          std::string("Problem reading CHANTYPE keyword from ") + from);
  wtinfo_(chatter, 1, 1, "setting CHANTYPE = UNKNOWN");
  chantype = "UNKNOWN";
}

// NAXIS2 with a fresh status; when it cannot be read, the error with the
// FITS line (its text the caller's) and the code for a missing table.
bool read_row_count(fitsfile* unit, const Routine& r, std::string_view text, long& rows, int& ierr) {
  int status = 0;
  rows = 0;
  fits_read_key_lng(unit, "NAXIS2", &rows, nullptr, &status);
  if (status == 0) return true;
  wtferr_(r.name, r.version, status, text);
  ierr = kReadNoTable;
  return false;
}

bool find_column(fitsfile* unit, const Routine& r, const char* name, int& col, int& status) {
  status = 0;
  col = 0;
  fits_get_colnum(unit, CASEINSEN, const_cast<char*>(name), &col, &status);
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem finding " + std::string(name) + " column");
    return false;
  }
  return true;
}

// Takes as many consecutive elements as there are rows, starting at row 1, which is one value per
// row for a scalar column.
template <typename T>
bool read_column(fitsfile* unit, const Routine& r, const char* name, int type, int col, long rows,
                 T* out, int& status) {
  status = 0;
  // With no rows, out is not touched, so callers may pass null for an empty table.
  if (rows <= 0) return true;
  // A null value of 0 tells CFITSIO not to look for undefined elements; they arrive as stored, and
  // anynul says nothing about them.
  T nul = 0;
  int anynul = 0;
  fits_read_col(unit, type, col, 1, 1, rows, &nul, out, &anynul, &status);
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem reading " + std::string(name) + " column");
    return false;
  }
  return true;
}

// The overloads pick the CFITSIO type code from the output pointer's type, so code and buffer
// cannot disagree; the pointer itself is unused. An element type without an overload does not
// compile.
constexpr int fits_type(const int*) { return TINT; }
constexpr int fits_type(const float*) { return TFLOAT; }

// Finds the named column and reads its rows 1 .. rows; on failure the
// finding or reading error is out and ierr is the code for it. col (when
// given) receives the column's number.
template <typename T>
bool read_named_column(fitsfile* unit, const Routine& r, const char* name, long rows, T* out,
                       int missing_code, int unreadable_code, int& ierr, int* col = nullptr) {
  int status = 0, c = 0;
  if (!find_column(unit, r, name, c, status)) {
    ierr = missing_code;
    return false;
  }
  // Set before the data are read; rdebd3_ builds the TLMIN keyword name from it.
  if (col) *col = c;
  if (!read_column(unit, r, name, fits_type(out), c, rows, out, status)) {
    ierr = unreadable_code;
    return false;
  }
  return true;
}

// A value as the messages show it: "nan", "inf", "-inf", or the shortest
// text that reads back as the value.
std::string value_text(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return util::free_number(v);
}

std::string at_row(std::string_view column, long row) {
  return "column " + std::string(column) + ", row " + std::to_string(row) + ": ";
}

// An energy that is not a number, or beyond what an X-ray response covers,
// would be copied into every product made on this response.
std::string value_fault(std::string_view column, long row, float v) {
  if (util::is_energy_kev(v)) return "";
  return at_row(column, row) + value_text(v) + " is not an energy from 0 to below " +
         util::free_number(static_cast<float>(util::kEnergyLimitKeV)) + " keV";
}

std::string falling_fault(std::string_view column, long row, float v, float before) {
  return at_row(column, row) + value_text(v) + " is below the " + value_text(before) + " of row " +
         std::to_string(row - 1) + ": the energy bins must rise";
}

// Checks one table's energies as they are read; on a fault the error block
// and the code, and the fault for the caller.
bool energies_good(const Routine& r, const std::string& why, int& ierr, std::string* fault) {
  if (why.empty()) return true;
  wterrm_(r.name, r.version, why);
  ierr = kReadBadEnergy;
  if (fault) *fault = why;
  return false;
}

}  // namespace

std::string energy_column_fault(std::string_view column, const float* values, long rows) {
  for (long i = 0; i < rows; ++i)
    if (std::string why = value_fault(column, i + 1, values[i]); !why.empty()) return why;
  return "";
}

std::string energy_grid_fault(const float* energ_lo, const float* energ_hi, long rows) {
  for (long i = 0; i < rows; ++i) {
    const long row = i + 1;
    const float lo = energ_lo[i], hi = energ_hi[i];
    if (std::string why = value_fault("ENERG_LO", row, lo); !why.empty()) return why;
    if (std::string why = value_fault("ENERG_HI", row, hi); !why.empty()) return why;
    // A bin may be empty (its edges equal), never reversed, and the bins
    // may not fall: the products made on the grid take its rows as
    // rising bins.
    if (hi < lo)
      return at_row("ENERG_HI", row) + value_text(hi) + " is below the row's ENERG_LO " + value_text(lo);
    if (i > 0 && lo < energ_lo[i - 1]) return falling_fault("ENERG_LO", row, lo, energ_lo[i - 1]);
    if (i > 0 && hi < energ_hi[i - 1]) return falling_fault("ENERG_HI", row, hi, energ_hi[i - 1]);
  }
  return "";
}

void rdrmf3_info_(fitsfile* unit, int chatter, ResponseHeader& h, int& nchan, int max_energies, int& nenerg,
                  float* energ_lo, float* energ_hi, int& ierr, std::string* fault) {
  const Routine& r = kRdrmf3;
  ierr = kReadOk;
  wtinfo_(chatter, 15, 1, field("using rdrmf3 1.2.0", kField));

  auto body = [&]() {
    long rows = 0;
    if (!read_row_count(unit, r, "reading NAXIS2 keyword", rows, ierr)) return;
    // The grid goes into the caller's arrays: refuse a table longer than they are.
    if (rows > std::max(max_energies, 0) || (rows > 0 && (!energ_lo || !energ_hi))) {
      wterrm_(r.name, r.version,
              "Energy Array dimension is too small:" +
                  (util::FreeLine() << rows << " rows for " << max_energies).str());
      ierr = kReadTooLarge;
      return;
    }
    nenerg = static_cast<int>(rows);

    h.hduclas3.clear();
    read_text_key(unit, r, chatter, "HDUCLAS3", 30, h.hduclas3, nullptr);
    read_format_version(unit, r, chatter, h.rmfversn);
    read_mission_keys(unit, r, chatter, h.telescop, h.instrume, h.filter, h.detnam);
    read_effarea(unit, r, chatter, h.areascal);

    int status = 0;
    long detchans = 0;
    fits_read_key_lng(unit, "DETCHANS", &detchans, nullptr, &status);
    if (status != 0) {
      wtferr_(r.name, r.version, status, "Problem reading DETCHANS keyword");
      ierr = kReadFailed;
      return;
    }
    // A channel count is used as a length by every caller.
    if (detchans < 0 || detchans > INT32_MAX) {
      wterrm_(r.name, r.version, "DETCHANS keyword out of range:" +
                                     (util::FreeLine() << detchans).str());
      ierr = kReadFailed;
      return;
    }
    nchan = static_cast<int>(detchans);

    read_chantype(unit, r, chatter, "RMF", h.chantype);
    wtinfo_(chatter, 20, 1, "read all the keywords");
    wtinfo_(chatter, 20, 1, "reading the data");

    if (!read_named_column(unit, r, "ENERG_LO", rows, energ_lo, kReadNoTable, kReadFailed, ierr) ||
        !read_named_column(unit, r, "ENERG_HI", rows, energ_hi, kReadNoTable, kReadFailed, ierr))
      return;
    if (!energies_good(r, energy_grid_fault(energ_lo, energ_hi, rows), ierr, fault)) return;
    wtinfo_(chatter, 20, 1, "successfully read RSP_MATRIX data");
  };
  body();
  if (ierr != kReadOk) {
    util::say_out((util::FreeLine() << ierr).str());
    wterrm_(r.name, r.version, " Fatal - aborting");
  }
}

void rdebd3_(fitsfile* unit, int chatter, int maxchan, ResponseHeader& h, int& fchan, int& nchan, int* channel,
             float* e_min, float* e_max, int& ierr, std::string* fault) {
  const Routine& r = kRdebd3;
  ierr = kReadOk;
  wtinfo_(chatter, 15, 1, field("using rdebd3 1.1.0", kField));

  auto body = [&]() {
    long rows = 0;
    if (!read_row_count(unit, r, " reading NAXIS2 keyword", rows, ierr)) return;
    if (rows > std::max(maxchan, 0) || (rows > 0 && (!channel || !e_min || !e_max))) {
      wterrm_(r.name, r.version, "Channel Array dimension is too small");
      ierr = kReadTooLarge;
      return;
    }
    nchan = static_cast<int>(rows);

    read_format_version(unit, r, chatter, h.rmfversn);
    read_mission_keys(unit, r, chatter, h.telescop, h.instrume, h.filter, h.detnam);
    read_chantype(unit, r, chatter, "EBOUNDS", h.chantype);
    read_effarea(unit, r, chatter, h.areascal);
    wtinfo_(chatter, 20, 1, "read all the keywords");
    wtinfo_(chatter, 20, 1, "reading the data");

    int col = 0;
    if (!read_named_column(unit, r, "CHANNEL", rows, channel, kReadNoTable, kReadUnreadable, ierr, &col))
      return;
    // The TLMIN keyword of the CHANNEL column, whatever its column number.
    const std::string key = "TLMIN" + std::to_string(col);
    int status = 0;
    long first = 1;
    fits_read_key_lng(unit, key.c_str(), &first, nullptr, &status);
    if (status != 0 || first < INT32_MIN || first > INT32_MAX) {
      if (status == 0) status = NUM_OVERFLOW;
      wtfwrn_(r.name, r.version, chatter, 20, status,
              "Problem reading " + field(key, 8) + " keyword");
      wtinfo_(chatter, 1, 1,
              field("assuming first legal channel in the detector is numbered channel 1", kField));
      first = 1;
    }
    fchan = static_cast<int>(first);

    if (!read_named_column(unit, r, "E_MIN", rows, e_min, kReadColumnMissing, kReadUnreadable, ierr) ||
        !read_named_column(unit, r, "E_MAX", rows, e_max, kReadColumnMissing, kReadUnreadable, ierr))
      return;
    if (!energies_good(r, energy_column_fault("E_MIN", e_min, rows), ierr, fault) ||
        !energies_good(r, energy_column_fault("E_MAX", e_max, rows), ierr, fault))
      return;
    wtinfo_(chatter, 20, 1, "successfully read EBOUNDS data");
  };
  body();
  if (ierr != kReadOk) wterrm_(r.name, r.version, " Fatal - aborting");
}

namespace {

// How one column of a matrix extension holds its rows: one width for every
// row (fixed), or a descriptor per row into the heap (variable-length).
struct ColumnLayout {
  int col = 0;
  bool variable = false;
  long repeat = 0;
  int bytes = 0;  // of one element
};

int element_bytes(int type) {
  switch (type < 0 ? -type : type) {
    case TBYTE: case TSBYTE: case TLOGICAL: return 1;
    case TSHORT: case TUSHORT: return 2;
    case TDOUBLE: case TLONGLONG: case TULONGLONG: case TCOMPLEX: return 8;
    case TDBLCOMPLEX: return 16;
    default: return 4;
  }
}

// The grouped matrix's columns and the heap their variable-length arrays
// must lie in.
struct MatrixColumns {
  int grp = 0, first = 0, count = 0, matrix = 0;
  ColumnLayout lf, ln, lm;  // F_CHAN, N_CHAN, MATRIX
  LONGLONG heap = 0;
};

// The caller's matrix and group arrays (layout of rmf_write.h) and what
// they hold.
struct MatrixTarget {
  int fchan, nchan, maxchan, max_energies, maxgrp;
  int* ngrp;
  int* f_chan;
  int* n_chan;
  float* fmatrix;
};

// The work arrays of one row.
struct RowBuffers {
  std::vector<int> firsts, counts;
  std::vector<float> values;
};

void matrix_fail(int& ierr, int code, const std::string& why) {
  wterrm_(kMatrix.name, kMatrix.version, why);
  ierr = code;
}

// The caller's capacities against the table's rows; false (the error out,
// ierr set) when the matrix cannot go into the arrays.
bool matrix_fits(const MatrixTarget& t, long rows, int& ierr) {
  if (t.nchan < 0 || t.nchan > t.maxchan || t.maxgrp < 0) {
    matrix_fail(ierr, kReadTooLarge, "Channel count outside the matrix:" +
                                         (util::FreeLine() << t.nchan << " channels for " << t.maxchan).str());
    return false;
  }
  if (rows > std::max(t.max_energies, 0)) {
    matrix_fail(ierr, kReadTooLarge, "Energy Array dimension is too small:" +
                                         (util::FreeLine() << rows << " rows for " << t.max_energies).str());
    return false;
  }
  if (rows > 0 && (!t.ngrp || !t.f_chan || !t.n_chan || !t.fmatrix)) {
    matrix_fail(ierr, kReadTooLarge, "No arrays for the matrix");
    return false;
  }
  return true;
}

bool column_layout(fitsfile* unit, int col, const char* name, ColumnLayout& l, int& ierr) {
  int type = 0, status = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(unit, col, &type, &repeat, &width, &status);
  if (status != 0) {
    wtferr_(kMatrix.name, kMatrix.version, status, "Problem reading " + std::string(name) + " column");
    ierr = kReadUnreadable;
    return false;
  }
  l = {col, type < 0, repeat, element_bytes(type)};
  return true;
}

// The four columns, then the heap size, then the layouts of the three
// array columns.
bool find_matrix_columns(fitsfile* unit, MatrixColumns& c, int& ierr) {
  const Routine& r = kMatrix;
  int status = 0;
  if (!find_column(unit, r, "N_GRP", c.grp, status) || !find_column(unit, r, "F_CHAN", c.first, status) ||
      !find_column(unit, r, "N_CHAN", c.count, status) || !find_column(unit, r, "MATRIX", c.matrix, status)) {
    ierr = kReadNoTable;
    return false;
  }
  status = 0;
  fits_read_key(unit, TLONGLONG, "PCOUNT", &c.heap, nullptr, &status);
  if (status != 0) c.heap = 0;
  return column_layout(unit, c.first, "F_CHAN", c.lf, ierr) && column_layout(unit, c.count, "N_CHAN", c.ln, ierr) &&
         column_layout(unit, c.matrix, "MATRIX", c.lm, ierr);
}

// The number of elements a column holds in a row; a variable-length array
// must lie inside the heap.
bool row_length(fitsfile* unit, const ColumnLayout& l, LONGLONG heap, long row, const char* name, long& len,
                int& ierr) {
  if (!l.variable) {
    len = l.repeat;
    return true;
  }
  LONGLONG n = 0, offset = 0;
  int status = 0;
  fits_read_descriptll(unit, l.col, row, &n, &offset, &status);
  if (status != 0) {
    wtferr_(kMatrix.name, kMatrix.version, status, "Problem reading " + std::string(name) + " column");
    ierr = kReadUnreadable;
    return false;
  }
  if (n < 0 || offset < 0 || n > heap || offset + n * l.bytes > heap) {
    matrix_fail(ierr, kReadBadGroups, std::string(name) + " array of row " + std::to_string(row) + " lies outside the heap");
    return false;
  }
  len = static_cast<long>(n);
  return true;
}

// Row i's groups, checked against the declared channels, and its values
// into column i of the full matrix (0 outside every group).
bool read_matrix_row(fitsfile* unit, const MatrixColumns& c, const MatrixTarget& t, long row, RowBuffers& buf,
                     int& ierr) {
  const Routine& r = kMatrix;
  const int i = static_cast<int>(row);
  float* column = t.fmatrix + at(1, i, t.maxchan);
  std::fill_n(column, t.nchan, 0.0f);
  const int ng = t.ngrp[i - 1];
  auto where = [&]() { return " in energy bin " + std::to_string(i); };
  if (ng < 0 || ng > t.maxgrp) {
    matrix_fail(ierr, kReadBadGroups, "N_GRP " + std::to_string(ng) + " outside 0.." + std::to_string(t.maxgrp) + where());
    return false;
  }
  long lenf = 0, lenn = 0, lenm = 0;
  if (!row_length(unit, c.lf, c.heap, row, "F_CHAN", lenf, ierr) ||
      !row_length(unit, c.ln, c.heap, row, "N_CHAN", lenn, ierr) ||
      !row_length(unit, c.lm, c.heap, row, "MATRIX", lenm, ierr))
    return false;
  if (ng > lenf || ng > lenn) {
    matrix_fail(ierr, kReadBadGroups, "N_GRP " + std::to_string(ng) + " exceeds the F_CHAN or N_CHAN elements" + where());
    return false;
  }
  int anynul = 0, nul = 0;
  int status = 0;
  if (ng > 0) {
    fits_read_col(unit, TINT, c.first, row, 1, ng, &nul, buf.firsts.data(), &anynul, &status);
    fits_read_col(unit, TINT, c.count, row, 1, ng, &nul, buf.counts.data(), &anynul, &status);
  }
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem reading F_CHAN or N_CHAN column");
    ierr = kReadUnreadable;
    return false;
  }
  // Groups rise through the declared channels without overlapping, so a
  // row never holds more than nchan values.
  std::int64_t next = 0;  // first element offset a group may start at
  std::int64_t nv = 0;
  for (int g = 0; g < ng; ++g) {
    const std::int64_t offset = static_cast<std::int64_t>(buf.firsts[g]) - t.fchan;
    const std::int64_t count = buf.counts[g];
    if (count < 0 || offset < next || offset + count > t.nchan) {
      matrix_fail(ierr, kReadBadGroups,
                  "Group " + std::to_string(g + 1) + " (F_CHAN " + std::to_string(buf.firsts[g]) + ", N_CHAN " +
                      std::to_string(buf.counts[g]) + ") outside channels " + std::to_string(t.fchan) + ".." +
                      std::to_string(std::int64_t{t.fchan} + t.nchan - 1) + " or overlapping" + where());
      return false;
    }
    next = offset + count;
    nv += count;
  }
  if (nv > lenm) {
    matrix_fail(ierr, kReadBadGroups,
                "MATRIX holds " + std::to_string(lenm) + " values for " + std::to_string(nv) + where());
    return false;
  }
  if (nv > 0) {
    float fnul = 0.0f;
    fits_read_col(unit, TFLOAT, c.matrix, row, 1, nv, &fnul, buf.values.data(), &anynul, &status);
    if (status != 0) {
      wtferr_(r.name, r.version, status, "Problem reading MATRIX column");
      ierr = kReadUnreadable;
      return false;
    }
  }
  std::size_t v = 0;
  for (int g = 1; g <= ng; ++g) {
    const int first = buf.firsts[static_cast<std::size_t>(g - 1)];
    const int count = buf.counts[static_cast<std::size_t>(g - 1)];
    t.f_chan[at(i, g, t.max_energies)] = first;
    t.n_chan[at(i, g, t.max_energies)] = count;
    std::copy_n(buf.values.begin() + static_cast<std::ptrdiff_t>(v), count, column + (first - t.fchan));
    v += static_cast<std::size_t>(count);
  }
  return true;
}

// The reading itself; the caller ends a failure with the closing block.
void read_matrix(fitsfile* unit, const MatrixTarget& t, int chatter, int& nenerg, int& ierr) {
  const Routine& r = kMatrix;
  long rows = 0;
  if (!read_row_count(unit, r, "reading NAXIS2 keyword", rows, ierr)) return;
  if (!matrix_fits(t, rows, ierr)) return;
  MatrixColumns c;
  if (!find_matrix_columns(unit, c, ierr)) return;
  int status = 0;
  if (!read_column(unit, r, "N_GRP", TINT, c.grp, rows, t.ngrp, status)) {
    ierr = kReadUnreadable;
    return;
  }
  RowBuffers buf;
  buf.firsts.resize(static_cast<std::size_t>(std::max(t.maxgrp, 1)));
  buf.counts.resize(buf.firsts.size());
  buf.values.resize(static_cast<std::size_t>(std::max(t.nchan, 1)));
  for (long row = 1; row <= rows; ++row)
    if (!read_matrix_row(unit, c, t, row, buf, ierr)) return;
  nenerg = static_cast<int>(rows);
  wtinfo_(chatter, 20, 1, "successfully read RSP_MATRIX data");
}

}  // namespace

void read_rmf_matrix(fitsfile* unit, int chatter, int fchan, int nchan, int maxchan,
                     int max_energies, int maxgrp, int& nenerg, int* ngrp, int* f_chan,
                     int* n_chan, float* fmatrix, int& ierr) {
  ierr = kReadOk;
  wtinfo_(chatter, 15, 1, "using read_rmf_matrix 1.0.0");
  const MatrixTarget t{fchan, nchan, maxchan, max_energies, maxgrp, ngrp, f_chan, n_chan, fmatrix};
  read_matrix(unit, t, chatter, nenerg, ierr);
  if (ierr != kReadOk) wterrm_(kMatrix.name, kMatrix.version, " Fatal - aborting");
}

namespace {

// The record's fields back into the caller's: with the record made of the
// caller's own values, what a reading does not reach is left as it was.
void give_back(const ResponseHeader& h, std::string& telescop, std::string& instrume, std::string& detnam,
               std::string& filter, float& areascal, std::string& chantype, std::string& rmfversn) {
  telescop = h.telescop;
  instrume = h.instrume;
  detnam = h.detnam;
  filter = h.filter;
  areascal = h.areascal;
  chantype = h.chantype;
  rmfversn = h.rmfversn;
}

}  // namespace

void rdrmf3_info_(fitsfile* unit, int chatter, std::string_view /*rmfext*/, std::string& telescop,
                  std::string& instrume, std::string& detnam, std::string& filter,
                  float& areascal, std::string& chantype, int /*fchan*/, int& nchan,
                  int max_energies, int& nenerg, float* energ_lo, float* energ_hi,
                  std::string& rmfversn, std::string& hduclas3, int& ierr, std::string* fault) {
  ResponseHeader h = header_values(rmfversn, hduclas3, telescop, instrume, detnam, filter, areascal, chantype);
  rdrmf3_info_(unit, chatter, h, nchan, max_energies, nenerg, energ_lo, energ_hi, ierr, fault);
  give_back(h, telescop, instrume, detnam, filter, areascal, chantype, rmfversn);
  hduclas3 = h.hduclas3;
}

void rdebd3_(fitsfile* unit, int chatter, int maxchan, std::string& telescop,
             std::string& instrume, std::string& detnam, std::string& filter, float& areascal,
             std::string& chantype, int& fchan, int& nchan, int* channel, float* e_min,
             float* e_max, std::string& rmfversn, int& ierr, std::string* fault) {
  ResponseHeader h = header_values(rmfversn, "", telescop, instrume, detnam, filter, areascal, chantype);
  rdebd3_(unit, chatter, maxchan, h, fchan, nchan, channel, e_min, e_max, ierr, fault);
  give_back(h, telescop, instrume, detnam, filter, areascal, chantype, rmfversn);
}

}  // namespace respio
