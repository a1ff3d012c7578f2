// The refresh of stale CHECKSUM/DATASUM reads each HDU's data once: it must
// leave every file exactly as the plain refresh does, which asks
// fits_verify_chksum whether an HDU is stale and then has fits_get_chksum sum
// it twice more. Both of its ways are compared with it: through cfitsio
// (refresh_stale_checksums) and from the file itself (the finish of an
// update), whose written columns it also checks on its way.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/run_files.h"
#include "util/tests/stderr_run.h"

using namespace util;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The refresh as it was first written: verify, then sum the data twice.
void plain_refresh(fitsfile* f, int& status) {
  if (status != 0) return;
  int current = 0, nhdu = 0;
  fits_get_hdu_num(f, &current);
  fits_get_num_hdus(f, &nhdu, &status);
  for (int i = 1; i <= nhdu && status == 0; ++i) {
    fits_movabs_hdu(f, i, nullptr, &status);
    char card[FLEN_CARD];
    int st = 0;
    const bool has_checksum = fits_read_card(f, "CHECKSUM", card, &st) == 0;
    st = 0;
    const bool has_datasum = fits_read_card(f, "DATASUM", card, &st) == 0;
    if (!has_checksum && !has_datasum) continue;
    int data_ok = 0, hdu_ok = 0;
    fits_verify_chksum(f, &data_ok, &hdu_ok, &status);
    if (status != 0 || (data_ok == 1 && hdu_ok == 1)) continue;
    unsigned long datasum = 0, hdusum = 0;
    fits_get_chksum(f, &datasum, &hdusum, &status);
    if (has_datasum) fits_modify_key_str(f, "DATASUM", std::to_string(datasum).c_str(), "&", &status);
    if (!has_checksum) continue;
    fits_modify_key_str(f, "CHECKSUM", "0000000000000000", "&", &status);
    fits_get_chksum(f, &datasum, &hdusum, &status);
    char ascii[17] = {0};
    fits_encode_chksum(hdusum, TRUE, ascii);
    fits_modify_key_str(f, "CHECKSUM", ascii, "&", &status);
  }
  if (status == 0 && current > 0) fits_movabs_hdu(f, current, nullptr, &status);
}

// A file the case writes, and what its update then changes in it (the
// update is opened at HDU 1).
struct RefreshCase {
  const char* name;
  std::function<void(fitsfile*, int&)> write;
  std::function<void(fitsfile*, int&)> change;
  // Columns of HDU 2 the update says it wrote: their check rides on the
  // refresh's reading of the rows.
  std::vector<std::string> written = {};
};

void create(const std::string& path, const RefreshCase& c) {
  int status = 0;
  FitsFile f = FitsFile::create(path, status);
  c.write(f, status);
  const int closed = f.close();
  ASSERT_EQ(status, 0) << c.name;
  ASSERT_EQ(closed, 0) << c.name;
}

// Writes a table with the given columns and rows of values (row-major).
void table(fitsfile* f, const std::vector<const char*>& names, const std::vector<const char*>& forms,
           long nrows, const char* extname, int& status) {
  std::vector<char*> tt, tf;
  for (const char* n : names) tt.push_back(const_cast<char*>(n));
  for (const char* n : forms) tf.push_back(const_cast<char*>(n));
  fits_create_tbl(f, BINARY_TBL, nrows, static_cast<int>(tt.size()), tt.data(), tf.data(), nullptr,
                  extname, &status);
}

void empty_primary(fitsfile* f, int& status) { fits_create_img(f, BYTE_IMG, 0, nullptr, &status); }

void floats(fitsfile* f, int col, long nrows, double start, int& status) {
  std::vector<double> v(static_cast<std::size_t>(nrows));
  for (long i = 0; i < nrows; ++i) v[static_cast<std::size_t>(i)] = start + 0.37 * static_cast<double>(i);
  if (nrows > 0) fits_write_col(f, TDOUBLE, col, 1, 1, nrows, v.data(), &status);
}

// A checksummed table of n rows of X (1E) and a byte (5-byte rows).
void checksummed_table(fitsfile* f, long n, int& status) {
  empty_primary(f, status);
  fits_write_chksum(f, &status);
  table(f, {"X", "B"}, {"1E", "1B"}, n, "EVENTS", status);
  floats(f, 1, n, 1.25, status);
  std::vector<int> b(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<int>((7 * i) % 251);
  if (n > 0) fits_write_col(f, TINT, 2, 1, 1, n, b.data(), &status);
  fits_write_chksum(f, &status);
}

void set_x(fitsfile* f, int& status) {
  fits_movabs_hdu(f, 2, nullptr, &status);
  float v = 42.5f;
  fits_write_col(f, TFLOAT, 1, 2, 1, 1, &v, &status);
}

// The DATASUM card given as it stands; CHECKSUM then made right for it when
// the text reads as the data's sum (fits_update_chksum reads it that way).
std::function<void(fitsfile*, int&)> datasum_text(const char* card, long rows, bool fix_checksum) {
  return [=](fitsfile* f, int& status) {
    empty_primary(f, status);
    table(f, {"J"}, {"1J"}, rows, "EVENTS", status);
    if (rows > 0) {
      std::vector<int> v(static_cast<std::size_t>(rows), 1000);
      fits_write_col(f, TINT, 1, 1, 1, rows, v.data(), &status);
    }
    fits_write_chksum(f, &status);
    fits_delete_key(f, "DATASUM", &status);
    fits_write_record(f, card, &status);
    if (fix_checksum) fits_update_chksum(f, &status);
  };
}

std::vector<RefreshCase> refresh_cases() {
  auto nothing = [](fitsfile*, int&) {};
  std::vector<RefreshCase> cases = {
      {"StaleTable", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, set_x},
      {"StaleTableWithWrittenColumns", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, set_x,
       {"X"}},
      {"FreshTable", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, nothing},
      {"HeaderChanged", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 2, nullptr, &s);
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       }},
      {"DatasumAlone",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "CHECKSUM", &s);
       },
       set_x},
      {"ChecksumAlone",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "DATASUM", &s);
       },
       set_x},
      {"ChecksumAloneUnchanged",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "DATASUM", &s);
       },
       nothing},
      // Rows of 5 bytes over several pieces of a megabyte: the sums go on
      // across pieces that do not end on a 32-bit word.
      {"OddRowsOverManyPieces", [](fitsfile* f, int& s) { checksummed_table(f, 500000, s); }, set_x},
      {"OddRowsOverManyPiecesWithWrittenColumns",
       [](fitsfile* f, int& s) { checksummed_table(f, 500000, s); }, set_x, {"X"}},
      {"ZeroData",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"J"}, {"1J"}, 1000, "EVENTS", s);
         std::vector<int> z(1000, 0);
         fits_write_col(f, TINT, 1, 1, 1, 1000, z.data(), &s);
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 2, nullptr, &s);
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       }},
      // Data whose sum is the other zero of the one's complement, 0xFFFFFFFF.
      {"SumOfAllOnes",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"J"}, {"1J"}, 2, "EVENTS", s);
         int v[2] = {static_cast<int>(0xFFFF0000u), 0x0000FFFF};
         fits_write_col(f, TINT, 1, 1, 1, 2, v, &s);
         fits_write_chksum(f, &s);
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       },
       nothing},
      {"ImagesAndTables",
       [](fitsfile* f, int& s) {
         long axes[2] = {300, 200};
         fits_create_img(f, FLOAT_IMG, 2, axes, &s);
         std::vector<float> px(60000);
         for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0.5f * static_cast<float>(i % 977);
         fits_write_img(f, TFLOAT, 1, 60000, px.data(), &s);
         fits_write_chksum(f, &s);
         table(f, {"X", "B"}, {"1E", "1B"}, 70, "EVENTS", s);
         floats(f, 1, 70, 2, s);
         fits_write_chksum(f, &s);
         table(f, {"START", "STOP"}, {"1D", "1D"}, 3, "GTI", s);
         floats(f, 1, 3, 10, s);
         floats(f, 2, 3, 20, s);
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 3, nullptr, &s);
         double v = 99;
         fits_write_col(f, TDOUBLE, 2, 3, 1, 1, &v, &s);
       }},
      {"HeapOfVariableRows",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"V", "N"}, {"1PE(7)", "1J"}, 20, "EVENTS", s);
         for (long r = 1; r <= 20; ++r) {
           std::vector<float> v(static_cast<std::size_t>(r % 7 + 1), 1.5f * static_cast<float>(r));
           fits_write_col(f, TFLOAT, 1, r, 1, static_cast<LONGLONG>(v.size()), v.data(), &s);
           int n = static_cast<int>(r);
           fits_write_col(f, TINT, 2, r, 1, 1, &n, &s);
         }
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 2, nullptr, &s);
         float v = -3;
         fits_write_col(f, TFLOAT, 1, 4, 1, 1, &v, &s);
       }},
      {"DatasumWithoutValue", datasum_text("DATASUM =", 10, false), nothing},
      {"DatasumEmpty", datasum_text("DATASUM = ''", 0, true), nothing},
      {"DatasumBlank", datasum_text("DATASUM = '    '", 0, true), nothing},
      {"DatasumOfWords", datasum_text("DATASUM = 'abc'", 0, true), nothing},
      {"DatasumInfinite", datasum_text("DATASUM = 'inf'", 0, true), nothing},
      {"DatasumNotANumber", datasum_text("DATASUM = 'nan'", 0, true), nothing},
      {"DatasumSmallNegative", datasum_text("DATASUM = '-0.5'", 0, true), nothing},
      {"DatasumMinusOne", datasum_text("DATASUM = '-1'", 0, true), nothing},
      {"DatasumHuge", datasum_text("DATASUM = '18446744073709551615'", 0, true), nothing},
      {"DatasumBeyondWords", datasum_text("DATASUM = '4294967296'", 0, true), nothing},
      {"DatasumExponent", datasum_text("DATASUM = '1e3'", 0, true), nothing},
      {"DatasumUnquoted", datasum_text("DATASUM = 0", 0, true), nothing},
      {"DatasumLogical", datasum_text("DATASUM = T", 0, true), nothing},
  };
  // The data sum of ten rows of 1000 (10000), written in ways that read as
  // it or not.
  const std::string s = "10000";
  static std::vector<std::string> texts;
  texts = {"DATASUM = '0" + s + "'", "DATASUM = ' " + s + "'",   "DATASUM = '" + s + ".9'",
           "DATASUM = '" + s + "x'", "DATASUM = '+" + s + "'",   "DATASUM = " + s,
           "DATASUM = '1e4'",        "DATASUM = '0x2710'",       "DATASUM = '" + s + "' / comment"};
  const char* names[] = {"DatasumLeadingZero", "DatasumLeadingBlank", "DatasumWithDecimals",
                         "DatasumTrailingText", "DatasumSigned", "DatasumNumber",
                         "DatasumAsExponent", "DatasumInHex", "DatasumWithComment"};
  for (std::size_t k = 0; k < texts.size(); ++k)
    cases.push_back({names[k], datasum_text(texts[k].c_str(), 10, true), nothing});
  return cases;
}

class Refresh : public ::testing::TestWithParam<RefreshCase> {
 protected:
  void SetUp() override { reset_run_files_for_tests(); }
  void TearDown() override { reset_run_files_for_tests(); }
  testkit::TempDir d;
};

TEST_P(Refresh, LeavesTheFileAsThePlainRefreshDoes) {
  const RefreshCase& c = GetParam();
  // One file, copied: a checksum written a second later would differ.
  const std::string plain = d.file("plain.fits");
  create(plain, c);
  const std::string direct = d.write("direct.fits", testkit::read_file(plain));
  const std::string updated = d.write("updated.fits", testkit::read_file(plain));

  int plain_status = 0, direct_status = 0;
  for (auto [path, which] : {std::pair{plain, 0}, std::pair{direct, 1}}) {
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    ASSERT_EQ(status, 0);
    c.change(f, status);
    ASSERT_EQ(status, 0);
    fits_movabs_hdu(f, 1, nullptr, &status);
    if (which == 0)
      plain_refresh(f, status);
    else
      refresh_stale_checksums(f, status);
    (which == 0 ? plain_status : direct_status) = status;
    int closed = 0;
    fits_close_file(f, &closed);
  }
  EXPECT_EQ(direct_status, plain_status);
  EXPECT_EQ(testkit::read_file(direct), testkit::read_file(plain)) << "through cfitsio";

  int update_status = 0;
  {
    FitsUpdate up(updated);
    int status = 0;
    FitsFile f = up.open(status);
    ASSERT_EQ(status, 0);
    c.change(f, status);
    ASSERT_EQ(status, 0);
    if (!c.written.empty()) {
      fits_movabs_hdu(f, 2, nullptr, &status);
      up.wrote_columns(f, c.written);
    }
    fits_movabs_hdu(f, 1, nullptr, &status);
    update_status = up.commit(f);
  }
  fits_clear_errmsg();
  EXPECT_EQ(update_status, plain_status);
  if (plain_status == 0) {
    EXPECT_EQ(testkit::read_file(updated), testkit::read_file(plain)) << "from the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refresh, ::testing::ValuesIn(refresh_cases()),
                         [](const ::testing::TestParamInfo<RefreshCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- The written columns, checked on the refresh's way ----

// A checksummed (or not) table of wide rows, so that the data are read in
// many pieces: X (1E), a double vector W (2D), and filler bytes.
std::string wide_table(const testkit::TempDir& d, const std::string& name, long rows, bool checksummed) {
  const std::string path = d.file(name);
  int status = 0;
  FitsFile f = FitsFile::create(path, status);
  empty_primary(f, status);
  table(f, {"X", "W", "FILL"}, {"1E", "2D", "987B"}, rows, "EVENTS", status);
  floats(f, 1, rows, 0.5, status);
  std::vector<double> w(static_cast<std::size_t>(2 * rows), 2.5);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 2 * rows, w.data(), &status);
  if (checksummed) fits_write_chksum(f, &status);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(status, 0);
  return path;
}

struct WrittenCase {
  const char* name;
  long bad_row;        // 0: none
  int bad_element;     // of W; 0: the NaN goes into X
  long long rows;      // the rows the run says it wrote (-1: all)
  const char* refused;  // the expected finding, empty: none
};

std::vector<WrittenCase> written_cases() {
  // 1007-byte rows: a megabyte holds 1041 of them.
  return {
      {"NoneFound", 0, 0, -1, ""},
      {"FirstRow", 1, 0, -1,
       "column X of extension EVENTS holds a value that is not a finite number in row 1"},
      {"LastRowOfAPiece", 1041, 0, -1,
       "column X of extension EVENTS holds a value that is not a finite number in row 1041"},
      {"FirstRowOfTheNextPiece", 1042, 2, -1,
       "column W of extension EVENTS holds a value that is not a finite number in row 1042, element 2"},
      {"LastRow", 3000, 1, -1,
       "column W of extension EVENTS holds a value that is not a finite number in row 3000, element 1"},
      {"BeyondTheWrittenRows", 2500, 0, 2499, ""},
      {"LastWrittenRow", 2499, 0, 2499,
       "column X of extension EVENTS holds a value that is not a finite number in row 2499"},
  };
}

class WrittenColumns : public ::testing::TestWithParam<WrittenCase> {
 protected:
  void SetUp() override { reset_run_files_for_tests(); }
  void TearDown() override { reset_run_files_for_tests(); }
  testkit::TempDir d;
};

// The same finding, in the same words, whether the check reads the closed
// copy (no checksums to refresh) or looks at the rows while the refresh sums
// them; and two finds, in X and W of one row, name X, as the reader of the
// closed file does.
TEST_P(WrittenColumns, SameFindingWithAndWithoutChecksums) {
  const WrittenCase& c = GetParam();
  for (const bool checksummed : {false, true}) {
    const std::string path = wide_table(d, checksummed ? "sums.fits" : "plain.fits", 3000, checksummed);
    const testkit::FileSnapshot before({path});
    const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
      FitsUpdate up(path);
      int status = 0;
      FitsFile f = up.open_table(status);
      fits_check(status, path);
      up.wrote_columns(f, {"X", "W"}, c.rows);
      if (c.bad_row > 0) {
        double v = kNaN;
        const int col = c.bad_element == 0 ? 1 : 2;
        fits_write_col(f, TDOUBLE, col, c.bad_row, c.bad_element == 0 ? 1 : c.bad_element, 1, &v, &status);
        if (c.bad_element == 0) {
          // The row's W too, after X: X is named first.
          fits_write_col(f, TDOUBLE, 2, c.bad_row, 2, 1, &v, &status);
        }
      }
      fits_check(status, path);
      fits_check(up.commit(f), path);
    });
    const std::string which = checksummed ? "checksummed" : "without checksums";
    if (c.refused[0] == '\0') {
      EXPECT_EQ(r.status, 0) << which << "\n" << r.err;
      EXPECT_TRUE(testkit::FitsVerifies(path)) << which;
    } else {
      EXPECT_EQ(r.status, 1) << which;
      EXPECT_EQ(r.err, "\nERROR: " + std::string(c.refused) + "; " + path + " is not updated\n") << which;
      EXPECT_TRUE(before.Unchanged()) << which;
    }
    reset_run_files_for_tests();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenColumns, ::testing::ValuesIn(written_cases()),
                         [](const ::testing::TestParamInfo<WrittenCase>& i) {
                           return std::string(i.param.name);
                         });

// An HDU whose checksums the run wrote itself is not read again: they stay
// as fits_write_chksum wrote them (time of day and all), and they are right.
TEST(WrittenChecksum, StaysAsWrittenAndVerifies) {
  reset_run_files_for_tests();
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  {
    int status = 0;
    FitsFile f = FitsFile::create(path, status);
    checksummed_table(f, 100, status);
    ASSERT_EQ(status, 0);
  }
  std::string card_written;
  {
    FitsUpdate up(path);
    int status = 0;
    FitsFile f = up.open(status);
    set_x(f, status);
    up.write_checksum(f, status);
    ASSERT_EQ(status, 0);
    char card[FLEN_CARD];
    fits_read_card(f, "CHECKSUM", card, &status);
    card_written = card;
    ASSERT_EQ(up.commit(f), 0);
  }
  int status = 0, data_ok = 0, hdu_ok = 0;
  FitsFile r = FitsFile::open(path + "[EVENTS]", READONLY, status);
  fits_verify_chksum(r, &data_ok, &hdu_ok, &status);
  EXPECT_EQ(data_ok, 1);
  EXPECT_EQ(hdu_ok, 1);
  char card[FLEN_CARD];
  fits_read_card(r, "CHECKSUM", card, &status);
  EXPECT_EQ(std::string(card), card_written);
  EXPECT_NE(card_written.find("HDU checksum updated"), std::string::npos);
  EXPECT_EQ(status, 0);
  r.close();
  EXPECT_TRUE(testkit::FitsVerifies(path));
  reset_run_files_for_tests();
}

}  // namespace
