/*
 * Test response files are built in two steps: plain structs describe a MATRIX and an EBOUNDS
 * extension, then write_response_file turns them into FITS tables through cfitsio. The
 * write_reference overloads and write_ready_made fill those structs from an energy grid by way of
 * write_matrix_file, so a test can take a usual file or describe an odd one field by field. One
 * status variable runs through the writers; cfitsio calls do nothing once it is positive, so the
 * first error survives to the assertion at the end. The in-memory Matrix and the list of bad
 * energy cells stand apart from the file writing.
 */
#include "testing/fixtures_response.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace testkit::response {

namespace {

// The type held in Key::value picks the cfitsio call, so 1LL becomes an integer card and 1.0 a
// floating-point one. Keywords are appended to the current HDU, which must already exist.
void put_keys(fitsfile* f, const std::vector<Key>& keys, int& status) {
  for (const Key& k : keys) {
    // A null comment pointer makes cfitsio write the card without a comment.
    const char* c = k.comment.empty() ? nullptr : k.comment.c_str();
    if (const auto* s = std::get_if<std::string>(&k.value)) {
      fits_write_key_str(f, k.name.c_str(), s->c_str(), c, &status);
    } else if (const auto* d = std::get_if<double>(&k.value)) {
      // Negative decimals ask cfitsio for the general format, here with up to 15 significant
      // digits.
      fits_write_key_dbl(f, k.name.c_str(), *d, -15, c, &status);
    } else if (const auto* i = std::get_if<long long>(&k.value)) {
      fits_write_key_lng(f, k.name.c_str(), static_cast<long>(*i), c, &status);
    } else if (const auto* b = std::get_if<bool>(&k.value)) {
      fits_write_key_log(f, k.name.c_str(), *b ? 1 : 0, c, &status);
    }
  }
}

// Creates the table as the new current HDU and fills it row by row. Nothing checks that ngrp, the
// group lists and the values agree, which is what lets a test write contradictory rows.
void write_matrix(fitsfile* f, const MatrixHdu& m, int& status) {
  std::size_t longest_groups = 0, longest_values = 0;
  for (const MatrixRow& r : m.rows) {
    longest_groups = std::max({longest_groups, r.fchan.size(), r.nchan.size()});
    longest_values = std::max(longest_values, r.values.size());
  }
  // A fixed width of 0 or more is taken as given, even when it is shorter than the longest row.
  // With rows of 1 and 3 groups and fixed_groups -1, g is 3 and the columns become "3J".
  const long g = m.fixed_groups >= 0 ? m.fixed_groups : static_cast<long>(longest_groups);
  const long v = m.fixed_values >= 0 ? m.fixed_values : static_cast<long>(longest_values);
  // These strings must stay alive until the table is created, because tform holds pointers into
  // them.
  const std::string fg = m.variable ? "PJ" : std::to_string(g) + "J";
  const std::string fv = m.variable ? "PE" : std::to_string(v) + "E";
  const char* ttype[] = {m.lo_name.c_str(), m.hi_name.c_str(), "N_GRP", "F_CHAN", "N_CHAN", "MATRIX"};
  const char* tform[] = {"E", "E", "I", fg.c_str(), fg.c_str(), fv.c_str()};
  const char* tunit[] = {"keV", "keV", "", "", "", ""};
  fits_create_tbl(f, BINARY_TBL, static_cast<LONGLONG>(m.rows.size()), 6, const_cast<char**>(ttype),
                  const_cast<char**>(tform), const_cast<char**>(tunit), m.extname.c_str(), &status);
  put_keys(f, m.keys, status);
  LONGLONG row = 0;
  // The row is copied because the padding below changes its vectors.
  for (MatrixRow r : m.rows) {
    ++row;
    fits_write_col(f, TFLOAT, 1, row, 1, 1, &r.elo, &status);
    fits_write_col(f, TFLOAT, 2, row, 1, 1, &r.ehi, &status);
    fits_write_col(f, TINT, 3, row, 1, 1, &r.ngrp, &status);
    // Fixed-width cells are brought to exactly the column width: short rows get trailing zeros and
    // long ones lose their tail. Without this a long row would spill into the next row's cell.
    // Variable-length cells keep their own lengths.
    if (!m.variable) {
      r.fchan.resize(static_cast<std::size_t>(g), 0);
      r.nchan.resize(static_cast<std::size_t>(g), 0);
      r.values.resize(static_cast<std::size_t>(v), 0.0f);
    }
    // Empty vectors are skipped, so a row without groups has no elements written to these columns.
    if (!r.fchan.empty())
      fits_write_col(f, TINT, 4, row, 1, static_cast<LONGLONG>(r.fchan.size()), r.fchan.data(), &status);
    if (!r.nchan.empty())
      fits_write_col(f, TINT, 5, row, 1, static_cast<LONGLONG>(r.nchan.size()), r.nchan.data(), &status);
    if (!r.values.empty())
      fits_write_col(f, TFLOAT, 6, row, 1, static_cast<LONGLONG>(r.values.size()), r.values.data(),
                     &status);
  }
}

// Builds the column list first, since padding, the place of CHANNEL and a left-out E_MAX all shift
// the column numbers used further down.
void write_ebounds(fitsfile* f, const EboundsHdu& e, int& status) {
  std::vector<const char*> ttype, tform, tunit;
  auto add = [&](const std::string& name, const char* form, const char* unit) {
    ttype.push_back(name.c_str());
    tform.push_back(form);
    tunit.push_back(unit);
  };
  // All padding names are stored before the first pointer to one is taken; growing the vector
  // afterwards could move the strings and leave ttype dangling.
  std::vector<std::string> pads;
  for (int p = 1; p <= e.padding_columns; ++p) pads.push_back("PAD" + std::to_string(p));
  for (const std::string& p : pads) add(p, "1J", "");
  if (e.channel_first) add(e.channel_name, e.channel_tform.c_str(), "");
  add(e.emin_name, "1E", "keV");
  if (e.with_emax) add(e.emax_name, "1E", "keV");
  if (!e.channel_first) add(e.channel_name, e.channel_tform.c_str(), "");
  fits_create_tbl(f, BINARY_TBL, e.nchan, static_cast<int>(ttype.size()),
                  const_cast<char**>(ttype.data()), const_cast<char**>(tform.data()),
                  const_cast<char**>(tunit.data()), "EBOUNDS", &status);
  put_keys(f, e.keys, status);
  // CHANNEL comes right after the padding or else last. With two padding columns, channel_first
  // false and E_MAX present, the order is PAD1, PAD2, E_MIN, E_MAX, CHANNEL, so chan_col is 5 and
  // first_e is 3.
  const int chan_col = e.channel_first ? 1 + e.padding_columns : static_cast<int>(ttype.size());
  if (e.tlmin) {
    const std::string key = "TLMIN" + std::to_string(chan_col);
    fits_write_key_lng(f, key.c_str(), static_cast<long>(*e.tlmin), nullptr, &status);
  }
  // An empty table still has its columns and keywords; there is just no data to write.
  if (e.nchan == 0) return;
  std::vector<double> chan, lo, hi;
  for (int i = 0; i < e.nchan; ++i) {
    // Only the channel numbers follow fchan. The energies depend on the row alone, so with fchan 0
    // the first row is channel 0 and still ends at 0.01 keV.
    chan.push_back(e.fchan + i);
    lo.push_back(i == 0 ? e.first_emin : 0.01 * i);
    hi.push_back(0.01 * (i + 1));
  }
  const int first_e = (e.channel_first ? 2 : 1) + e.padding_columns;
  // cfitsio converts the doubles to the column's own type, so the same call serves a "1J" and a
  // "1E" CHANNEL column.
  fits_write_col(f, TDOUBLE, chan_col, 1, 1, e.nchan, chan.data(), &status);
  fits_write_col(f, TDOUBLE, first_e, 1, 1, e.nchan, lo.data(), &status);
  if (e.with_emax) fits_write_col(f, TDOUBLE, first_e + 1, 1, 1, e.nchan, hi.data(), &status);
}

}  // namespace

// TLMIN4 and TLMAX4 belong to column 4, which is F_CHAN in the order write_matrix uses; moving
// that column means renaming them.
std::vector<Key> matrix_keys(long long detchans) {
  return {{"TLMIN4", 1LL, ""},
          {"TLMAX4", detchans, ""},
          {"HDUCLASS", std::string("OGIP"), ""},
          {"HDUCLAS1", std::string("RESPONSE"), ""},
          {"HDUVERS1", std::string("1.0.0"), ""},
          {"HDUCLAS2", std::string("RSP_MATRIX"), ""},
          {"HDUVERS2", std::string("1.2.0"), ""},
          {"HDUCLAS3", std::string("REDIST"), ""},
          {"TELESCOP", std::string("CHANDRA"), ""},
          {"INSTRUME", std::string("ACIS"), ""},
          {"DETNAM", std::string("ACIS-S3"), ""},
          {"FILTER", std::string("NONE"), ""},
          {"DETCHANS", detchans, ""},
          {"CHANTYPE", std::string("PI"), ""},
          {"EFFAREA", 1.0, ""},
          {"RMFVERSN", std::string("1992a"), ""}};
}

// TLMIN is not in this list because its column number varies; write_ebounds adds it from
// EboundsHdu::tlmin.
std::vector<Key> ebounds_keys(long long detchans) {
  return {{"HDUCLASS", std::string("OGIP"), ""},
          {"HDUCLAS1", std::string("RESPONSE"), ""},
          {"HDUCLAS2", std::string("EBOUNDS"), ""},
          {"HDUVERS2", std::string("1.2.0"), ""},
          {"TELESCOP", std::string("CHANDRA"), ""},
          {"INSTRUME", std::string("ACIS"), ""},
          {"FILTER", std::string("NONE"), ""},
          {"DETNAM", std::string("ACIS-S3"), ""},
          {"DETCHANS", detchans, ""},
          {"CHANTYPE", std::string("PI"), ""},
          {"EFFAREA", 1.0, ""}};
}

// Works on its own copy, so the caller's list is unchanged. Names must match in full, and a name
// that is not in the list has no effect.
std::vector<Key> without(std::vector<Key> keys, const std::vector<std::string>& names) {
  std::erase_if(keys, [&](const Key& k) {
    return std::find(names.begin(), names.end(), k.name) != names.end();
  });
  return keys;
}

// The assertions end this function alone, not the calling test, which goes on unless it checks for
// a fatal failure itself.
void write_response_file(const std::string& path, const MatrixHdu* matrix, const EboundsHdu* ebounds) {
  int status = 0;
  util::FitsFile f = util::FitsFile::create(path, status);
  ASSERT_EQ(status, 0) << "creating " << path;
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  if (matrix) write_matrix(f, *matrix, status);
  if (ebounds) write_ebounds(f, *ebounds, status);
  // Closing is tried only after clean writes, so its result cannot replace an earlier error.
  status = status == 0 ? f.close() : status;
  ASSERT_EQ(status, 0) << "writing " << path;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnergyCell.
void PrintTo(const EnergyCell& c, std::ostream* os) { *os << c.name; }
std::string energy_cell_name(const ::testing::TestParamInfo<EnergyCell>& info) { return info.param.name; }

// Each column gives 21 cases (7 values at 3 rows) when finite_everywhere is true, otherwise 13:
// the 3 non-finite values at 3 rows and the 4 finite ones at the middle row. The value names are
// spelled out because GoogleTest parameter names may hold only letters, digits and underscores.
std::vector<EnergyCell> bad_energy_cells(const std::vector<EnergyColumn>& columns, bool finite_everywhere) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float value;
    const char* text;
    bool finite;
  } values[] = {{"PlusInf", inf, "inf", false},          {"MinusInf", -inf, "-inf", false},
                {"NaN", std::numeric_limits<float>::quiet_NaN(), "nan", false},
                {"PlusE38", 1e38f, "1e+38", true},       {"MinusE38", -1e38f, "-1e+38", true},
                {"Negative", -0.25f, "-0.25", true},     {"Thousand", 1000.0f, "1000", true}};
  std::vector<EnergyCell> cases;
  for (const EnergyColumn& c : columns)
    for (const auto& v : values)
      for (const auto& [where, row] : {std::pair{"First", 1L}, std::pair{"Middle", c.middle}, std::pair{"Last", c.last}}) {
        if (v.finite && !finite_everywhere && std::string(where) != "Middle") continue;
        // The last row is stored as 0, the cell's mark for "last", while the expected message
        // keeps its real number. With last = 20, the cell has row 0 and the text says "row 20".
        cases.push_back({c.ext + "_" + c.column + "_" + where + "_" + v.name, c.ext, c.column,
                         std::string(where) == "Last" ? 0 : row, v.value,
                         "column " + c.column + ", row " + std::to_string(row) + ": " + v.text +
                             " is not an energy from 0 to below 1000 keV"});
      }
  return cases;
}

// The sizes are widened before multiplying so that a large matrix does not overflow int. nchan
// takes its size from fchan, which works because fchan is declared first.
Matrix::Matrix(int maxchan_, int maxen_, int maxgrp_)
    : maxchan(maxchan_),
      maxen(maxen_),
      maxgrp(maxgrp_),
      values(static_cast<std::size_t>(maxchan_) * static_cast<std::size_t>(maxen_), 0.0f),
      ngrp(static_cast<std::size_t>(maxen_), 0),
      fchan(static_cast<std::size_t>(maxen_) * static_cast<std::size_t>(maxgrp_), 0),
      nchan(fchan.size(), 0) {}

// Fills the values only; the group arrays stay as they were. nchan and nenerg must not exceed
// maxchan and maxen, since at() does no range check.
void fill_gaussian_rows(Matrix& m, int nchan, int nenerg) {
  for (int i = 1; i <= nenerg; ++i) {
    // The centre is taken at the middle of the energy step: with 101 channels and 10 energies it
    // runs from channel 6 (i = 1) to 96 (i = 10), and sigma from 3.06 to 3.96.
    const double centre = 1.0 + (nchan - 1.0) * (i - 0.5) / nenerg;
    const double sigma = 3.0 + 0.01 * centre;
    for (int j = 1; j <= nchan; ++j) {
      const double x = (j - centre) / sigma;
      // The constant is the square root of 2 pi, which gives the main line unit area before the
      // matrix edges cut it.
      double v = std::exp(-0.5 * x * x) / (sigma * 2.5066282746310002);
      // A weak escape-peak shoulder makes some rows hold two groups.
      const double y = (j - 0.5 * centre) / sigma;
      v += 1e-3 * std::exp(-0.5 * y * y);
      m.at(j, i) = static_cast<float>(v);
    }
  }
}

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the file
// object is still returned.
util::FitsFile create_with_empty_primary(const std::string& path) {
  int status = 0;
  util::FitsFile f = util::FitsFile::create(path, status);
  EXPECT_EQ(status, 0) << "creating " << path;
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  EXPECT_EQ(status, 0) << "primary of " << path;
  return f;
}

namespace {
// Every row gets one group of one channel, ch, holding v. ehi must have at least as many entries
// as elo.
void write_matrix_file(const std::string& path, const std::vector<double>& elo, const std::vector<double>& ehi,
                       int nchan, int ch, double v, const std::string& extname,
                       const std::function<void(EboundsHdu&)>& edit = {}) {
  MatrixHdu m;
  m.extname = extname;
  for (std::size_t i = 0; i < elo.size(); ++i) {
    MatrixRow r;
    r.elo = static_cast<float>(elo[i]);
    r.ehi = static_cast<float>(ehi[i]);
    r.ngrp = 1;
    r.fchan = {ch};
    r.nchan = {1};
    r.values = {static_cast<float>(v)};
    m.rows.push_back(r);
  }
  m.keys = matrix_keys(nchan);
  EboundsHdu e;
  e.nchan = nchan;
  e.keys = ebounds_keys(nchan);
  // The edit comes last so that it can override any default. The DETCHANS keywords are already set
  // by then, so changing e.nchan here does not change them.
  if (edit) edit(e);
  write_response_file(path, &m, &e);
}
}  // namespace

namespace {
// A reference response's first channel starts at a tenth of its width, not
// at 0 keV, as the observatory's responses do.
void first_channel_above_zero(EboundsHdu& e) { e.first_emin = 0.001; }
}  // namespace

void write_reference(const std::string& path, const std::vector<double>& elo, const std::vector<double>& ehi,
                     int nchan, const std::string& extname) {
  write_matrix_file(path, elo, ehi, nchan, 1, 1.0, extname, first_channel_above_zero);
}

void write_reference(const std::string& path, const std::vector<double>& elo, const std::vector<double>& ehi,
                     int nchan, const std::function<void(EboundsHdu&)>& edit) {
  // The 0.001 keV start is applied before the caller's edit, so the edit can still set another
  // first_emin. The edit is called without a check and must not be empty.
  write_matrix_file(path, elo, ehi, nchan, 1, 1.0, "MATRIX", [&edit](EboundsHdu& e) {
    first_channel_above_zero(e);
    edit(e);
  });
}

// No edit is passed, so unlike a reference response the first channel starts at 0 keV.
void write_ready_made(const std::string& path, const std::vector<double>& elo, const std::vector<double>& ehi,
                      int nchan, int ch, double v) {
  write_matrix_file(path, elo, ehi, nchan, ch, v, "MATRIX");
}

}  // namespace testkit::response
