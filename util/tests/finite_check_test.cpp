// The output layer's last check: a new file or an update that would hold a
// NaN or an Inf is not committed, and the run stops naming the file, the
// column or image and the row or pixel.
#include "util/finite_check.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/fits.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/tests/stderr_run.h"

using namespace util;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the HDUs of a product in an open new file.
using Writer = std::function<void(fitsfile*, int&)>;

// The bare header takes HDU 1, so a table created next is HDU 2. The case of the unnamed table
// counts on that number in its expected message.
void empty_primary(fitsfile* f, int& status) { fits_create_img(f, BYTE_IMG, 0, nullptr, &status); }

// Doubles go in whatever the pixel type is, and cfitsio converts them. The first axis runs
// fastest, so index i of the values lands at pixel (i % nx + 1, i / nx + 1): index 6 of a 4 x 3
// image is pixel (3, 2).
void image(fitsfile* f, int bitpix, long nx, long ny, const std::vector<double>& values,
           const char* extname, int& status) {
  long axes[2] = {nx, ny};
  // There is no check between the calls: cfitsio calls that are handed a status already set do
  // nothing, so the first error comes out through the one status the caller looks at.
  fits_create_img(f, bitpix, 2, axes, &status);
  if (extname) fits_write_key_str(f, "EXTNAME", extname, "", &status);
  fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(values.size()),
                 const_cast<double*>(values.data()), &status);
}

// A table of one column; values of row r at (r - 1) * repeat.
void table(fitsfile* f, int type, const char* extname, const char* name, const char* tform,
           long nrows, const std::vector<double>& values, int& status) {
  // cfitsio takes names and formats as plain char pointers, hence the casts that drop const.
  char* ttype[] = {const_cast<char*>(name)};
  char* form[] = {const_cast<char*>(tform)};
  // A null extname leaves EXTNAME out of the header, which is how a case gets a table that can be
  // named by its HDU number alone.
  fits_create_tbl(f, type, nrows, 1, ttype, form, nullptr, extname, &status);
  // The write starts at row 1, element 1 and runs on from row to row, so one flat vector fills a
  // vector column too.
  fits_write_col(f, TDOUBLE, 1, 1, 1, static_cast<LONGLONG>(values.size()),
                 const_cast<double*>(values.data()), &status);
}

// The values 0.5, 1.5, 2.5 and so on are finite and, at the sizes used here, exact as 32-bit
// reals. Nothing in a ramp can trip the check by itself.
std::vector<double> ramp(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5 + static_cast<double>(i);
  return v;
}

// The index counts from 0 and must be below n, while the messages count rows and pixels from 1.
// Index 4 of a scalar column is therefore reported as row 5.
std::vector<double> ramp_with(std::size_t n, std::size_t at, double value) {
  std::vector<double> v = ramp(n);
  v[at] = value;
  return v;
}

// The refused text does double duty: it is the middle of the expected message, and when empty it
// switches the test to the checks for a file that is written.
struct ProductCase {
  std::string name;
  Writer write;
  std::string refused;  // "<what> holds ... <where>", empty for a product that is written
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ProductCase& c) { return os << c.name; }

std::vector<ProductCase> product_cases() {
  return {
      {"NaNPixelOfThePrimaryImage",
       [](fitsfile* f, int& s) { image(f, FLOAT_IMG, 4, 3, ramp_with(12, 6, kNaN), nullptr, s); },
       "the primary image holds a value that is not a finite number at pixel (3, 2)"},
      {"InfPixelOfAnImageExtension",
       [](fitsfile* f, int& s) {
         // Index 9 is the last of the 5 x 2 pixels: 9 % 5 + 1 = 5 and 9 / 5 + 1 = 2. The file has
         // a second HDU here, so the message names the extension and not the primary image.
         empty_primary(f, s);
         image(f, DOUBLE_IMG, 5, 2, ramp_with(10, 9, -kInf), "MAP", s);
       },
       "the image of extension MAP holds a value that is not a finite number at pixel (5, 2)"},
      {"NaNPixelBeyondTheFirstBlock",
       [](fitsfile* f, int& s) {
         // Index 599 * 600 + 589 is pixel (590, 600), in the last row of 1,440,000 bytes of
         // pixels. A position counted from the start of a later read, and not from the start of
         // the image, would come out wrong.
         image(f, FLOAT_IMG, 600, 600, ramp_with(360000, 599 * 600 + 589, kNaN), nullptr, s);
       },
       "the primary image holds a value that is not a finite number at pixel (590, 600)"},
      {"NaNInAFloatColumn",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, BINARY_TBL, "SPECRESP", "SPECRESP", "E", 8, ramp_with(8, 4, kNaN), s);
       },
       "column SPECRESP of extension SPECRESP holds a value that is not a finite number in row 5"},
      {"InfInADoubleColumn",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, BINARY_TBL, "GTI", "STOP", "1D", 3, ramp_with(3, 1, kInf), s);
       },
       "column STOP of extension GTI holds a value that is not a finite number in row 2"},
      {"NaNInTheLastRowOfALongTable",
       [](fitsfile* f, int& s) {
         // Index 49999 is the very last row, which a loop that drops a short last piece or stops
         // one row early would not reach.
         empty_primary(f, s);
         table(f, BINARY_TBL, "EVENTS", "EFF", "1E", 50000, ramp_with(50000, 49999, kNaN), s);
       },
       "column EFF of extension EVENTS holds a value that is not a finite number in row 50000"},
      {"InfInAVectorColumn",
       [](fitsfile* f, int& s) {
         // With three elements to a row, index 5 is row 5 / 3 + 1 = 2 and element 5 % 3 + 1 = 3.
         // The message adds the element because the row alone would not tell which of the three it
         // is.
         empty_primary(f, s);
         table(f, BINARY_TBL, "MATRIX", "MATRIX", "3E", 4, ramp_with(12, 5, -kInf), s);
       },
       "column MATRIX of extension MATRIX holds a value that is not a finite number in row 2, "
       "element 3"},
      {"NaNInAVariableLengthColumn",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         char* ttype[] = {const_cast<char*>("ENERG_LO"), const_cast<char*>("MATRIX")};
         // PE(4) is a variable-length column of 32-bit reals: the row holds a descriptor and the
         // values lie in the heap after the table.
         char* form[] = {const_cast<char*>("E"), const_cast<char*>("PE(4)")};
         fits_create_tbl(f, BINARY_TBL, 3, 2, ttype, form, nullptr, "MATRIX", &s);
         // The rows hold 2, 4 and 3 values. The NaN is the second value of row 3, found only by a
         // reader that takes each row's own length and place in the heap.
         std::vector<double> e = ramp(3), r1 = {0.1, 0.2}, r2 = {0.3, 0.4, 0.5, 0.6},
                             r3 = {0.7, kNaN, 0.9};
         fits_write_col(f, TDOUBLE, 1, 1, 1, 3, e.data(), &s);
         // One call per row, because each row of a variable-length column has its own vector.
         fits_write_col(f, TDOUBLE, 2, 1, 1, 2, r1.data(), &s);
         fits_write_col(f, TDOUBLE, 2, 2, 1, 4, r2.data(), &s);
         fits_write_col(f, TDOUBLE, 2, 3, 1, 3, r3.data(), &s);
       },
       "column MATRIX of extension MATRIX holds a value that is not a finite number in row 3, "
       "element 2"},
      {"NaNInAComplexColumn",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         // A complex element is a pair of reals, so four numbers fill two rows: (1, 2) and (3,
         // NaN). A NaN in the imaginary half is enough to refuse the row.
         table(f, BINARY_TBL, "WAVE", "AMP", "1C", 2, {1, 2, 3, kNaN}, s);
       },
       "column AMP of extension WAVE holds a value that is not a finite number in row 2"},
      {"NaNInAnAsciiTable",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         // An ASCII table stores numbers as text, so the value has to be recognised after it is
         // read back from characters, not from the bits of a real.
         table(f, ASCII_TBL, "GTI", "START", "E15.7", 4, ramp_with(4, 2, kNaN), s);
       },
       "column START of extension GTI holds a value that is not a finite number in row 3"},
      {"NaNInATableWithoutAName",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, BINARY_TBL, nullptr, "X", "1E", 2, {1, kNaN}, s);
       },
       "column X of HDU 2 holds a value that is not a finite number in row 2"},
      {"FiniteValuesAreWritten",
       [](fitsfile* f, int& s) {
         image(f, FLOAT_IMG, 4, 3, ramp(12), nullptr, s);
         table(f, BINARY_TBL, "SPECRESP", "SPECRESP", "E", 8, ramp(8), s);
         table(f, ASCII_TBL, "GTI", "START", "F12.4", 2, ramp(2), s);
       },
       ""},
      {"IntegersHoldNoNaN",
       [](fitsfile* f, int& s) {
         // NaN written to integer data becomes some integer (or fails):
         // cfitsio's own business; nothing of it is checked.
         image(f, LONG_IMG, 2, 2, {1, 2, 3, 4}, nullptr, s);
         table(f, BINARY_TBL, "SPECTRUM", "COUNTS", "1J", 3, {1, 2, 3}, s);
       },
       ""},
  };
}

// Every test starts and ends with no recorded inputs and the messages on
// standard error.
class CleanRun {
 protected:
  // The error message stack of cfitsio belongs to the whole process. It is emptied on both sides
  // of a test so that messages of a failure made on purpose do not reach the next one.
  CleanRun() { clean(); }
  ~CleanRun() { clean(); }
  static void clean() { fits_clear_errmsg(); }
  testkit::TempDir d;
};

class NewProduct : public ::testing::TestWithParam<ProductCase>, protected CleanRun {};

TEST_P(NewProduct, IsWrittenOnlyWhenEveryValueIsFinite) {
  const ProductCase& c = GetParam();
  // The output's name is already taken by another file, so a refused product can be seen to leave
  // that file alone.
  const std::string out = d.write("product.fits", "earlier file");
  const testkit::FileSnapshot before({out});
  const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
    int status = 0;
    NewFitsFile f = NewFitsFile::create(out, status);
    c.write(f, status);
    // ASSERT_EQ returns from the lambda alone, not from the test; the checks after the run are
    // still made.
    ASSERT_EQ(status, 0);
    fits_check(f.commit(), out);
  });
  if (c.refused.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testkit::FitsVerifies(out));
  } else {
    EXPECT_EQ(r.status, 1);
    // The whole text is compared, so a second message, or one cut short, fails the test as well.
    EXPECT_EQ(r.err, "\nERROR: " + c.refused + "; " + out + " is not written\n");
    EXPECT_TRUE(before.Unchanged());
  }
  // This holds in both branches: whether the product was committed or refused, no working file
  // stays beside it.
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"product.fits"});
}

// The generator's names become part of the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NewProduct, ::testing::ValuesIn(product_cases()),
                         [](const auto& info) { return info.param.name; });

class FiniteGuard : public ::testing::Test, protected CleanRun {};

// finish() is where the check is made: a run with several outputs finishes
// them all before it commits any, and none of them is left behind.
TEST_F(FiniteGuard, FinishStopsBeforeAnyOutputIsCommitted) {
  const std::string good = d.file("a.fits"), bad = d.file("b.fits");
  const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
    int status = 0;
    NewFitsFile first = NewFitsFile::create(good, status);
    image(first, FLOAT_IMG, 2, 2, ramp(4), nullptr, status);
    // The first output is finished but not committed. It passes the check, and must still vanish
    // when the second one stops the run.
    ASSERT_EQ(first.finish(), 0);
    NewFitsFile second = NewFitsFile::create(bad, status);
    image(second, FLOAT_IMG, 2, 2, {1, 2, kInf, 4}, nullptr, status);
    ASSERT_EQ(status, 0);
    // For the file with the Inf this call is not expected to return, so reaching the next line is
    // itself the failure.
    second.finish();
    ADD_FAILURE() << "finish() went on";
  });
  EXPECT_EQ(r.status, 1);
  // Index 2 of a 2 x 2 image is the first pixel of the second row, (1, 2).
  EXPECT_EQ(r.err, "\nERROR: the primary image holds a value that is not a finite number at "
                   "pixel (1, 2); " + bad + " is not written\n");
  EXPECT_TRUE(testkit::folder_names(d.path()).empty());
}

// The programs that print their fatal messages on standard output print
// this one there too, whole.
TEST_F(FiniteGuard, MessageGoesWhereTheProgramsFatalMessagesGo) {
  // The name alone is 95 characters long, which makes a message that a short fixed buffer or an
  // 80-character line would cut.
  const std::string out = d.file(std::string(90, 'p') + ".fits");
  testing::internal::CaptureStdout();
  const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
    fatal_messages_to_stdout(true);
    int status = 0;
    NewFitsFile f = NewFitsFile::create(out, status);
    empty_primary(f, status);
    table(f, BINARY_TBL, "GTI", "START", "1D", 2, {kNaN, 1}, status);
    f.commit();
  });
  const std::string stdout_text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 1);
  // The message goes to one stream only: what moved to standard output must not be on standard
  // error too.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(stdout_text, "\nERROR: column START of extension GTI holds a value that is not a "
                         "finite number in row 1; " + out + " is not written\n");
  EXPECT_TRUE(testkit::folder_names(d.path()).empty());
}

// An HDU copied byte for byte from an input keeps the input's values: a NaN
// pixel there is the input's undefined pixel, not a number the run made.
TEST_F(FiniteGuard, HduCopiedFromAnInputIsLeftToIt) {
  const std::string out = d.file("gti.fits");
  const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
    int status = 0;
    NewFitsFile f = NewFitsFile::create(out, status);
    image(f, FLOAT_IMG, 2, 1, {kNaN, 1}, nullptr, status);
    // HDUs are marked by number, counted from 1, and the mark is set before commit(), where the
    // check runs. The NaN at pixel (1, 1) of HDU 1 is then passed over.
    f.copied_from_input(1);
    table(f, BINARY_TBL, "GTI", "START", "1D", 2, {0, 1}, status);
    ASSERT_EQ(status, 0);
    fits_check(f.commit(), out);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));

  // Its other HDUs are still checked.
  const utiltest::ErrRun bad = utiltest::run_capturing_err([&] {
    int status = 0;
    // The same name is used again, over the file just committed. The refusal must come from the
    // table in HDU 2, although the marked HDU 1 holds a NaN as well.
    NewFitsFile f = NewFitsFile::create(out, status);
    image(f, FLOAT_IMG, 2, 1, {kNaN, 1}, nullptr, status);
    f.copied_from_input(1);
    table(f, BINARY_TBL, "GTI", "START", "1D", 2, {0, kNaN}, status);
    f.commit();
  });
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("column START of extension GTI holds a value that is not a finite "
                         "number in row 2; "),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"gti.fits"});
}

// ---- Updates in place ----

// An event list whose TIME column, the user's, holds a NaN.
std::string event_list(const testkit::TempDir& d) {
  // The column order matters to stamp(), which writes by number: EFF is 2 and EFFINV is 3. TIME
  // has its NaN in row 2, a row that the checks of the written columns do cover.
  const std::string path = d.file("events.fits");
  testkit::write_event_list(path,
                            {{"TIME", "1D", "s", {1, kNaN, 3}, {}},
                             {"EFF", "1E", "", {0, 0, 0}, {}},
                             {"EFFINV", "1D", "", {0, 0, 0}, {}},
                             {"FLAG", "1J", "", {0, 0, 0}, {}}},
                            {});
  return path;
}

// What one update writes. The defaults are finite and exact in binary, each effinv being 1 / eff
// (1 / 0.25 = 4), and rows = -1 says that every row was written.
struct Stamp {
  std::vector<double> eff = {0.5, 0.25, 0.125}, effinv = {2, 4, 8};
  long long rows = -1;
};

// The full course of an update: open the table on a working copy, say which columns are written,
// write them and the checksums, then commit. An error or a refusal ends the run before the file
// itself is replaced.
void stamp(const std::string& name, const Stamp& s) {
  FitsUpdate up(name);
  int status = 0;
  FitsFile f = up.open_table(status);
  fits_check(status, name);
  // The column is called EFFINV in the table, so names match whatever their case. FLAG is declared
  // though not written here: an integer column has no NaN to find.
  up.wrote_columns(f, {"EFF", "effinv", "FLAG"}, s.rows);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 3, const_cast<double*>(s.eff.data()), &status);
  fits_write_col(f, TDOUBLE, 3, 1, 1, 3, const_cast<double*>(s.effinv.data()), &status);
  fits_write_chksum(f, &status);
  fits_check(status, name);
  fits_check(up.commit(f), name);
}

TEST_F(FiniteGuard, UpdateWithANaNInAWrittenColumnIsNotMade) {
  const std::string path = event_list(d);
  const testkit::FileSnapshot before({path});
  struct Case {
    Stamp s;
    std::string refused;
  };
  Stamp nan_eff, inf_effinv;
  // Index 1 is row 2 of EFF and index 2 below is row 3 of EFFINV, the rows named in the expected
  // messages.
  nan_eff.eff[1] = kNaN;
  inf_effinv.effinv[2] = kInf;
  for (const Case& c :
       {Case{nan_eff, "column EFF of extension EVENTS holds a value that is not a finite number "
                      "in row 2"},
        Case{inf_effinv, "column EFFINV of extension EVENTS holds a value that is not a finite "
                         "number in row 3"}}) {
    // The update is opened with an extension in its name, yet the message must give the path
    // alone.
    const utiltest::ErrRun r = utiltest::run_capturing_err([&] { stamp(path + "[EVENTS]", c.s); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nERROR: " + c.refused + "; " + path + " is not updated\n");
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"});
    // The state kept for the whole process is reset so that the second case starts as a new run
    // would. It works on the same file, which the first refusal must have left as it was.
    testkit::reset_all_state();
  }
}

// The user's own columns are the user's: only what the run wrote is checked,
// and only in the rows it wrote.
TEST_F(FiniteGuard, UpdateLeavesTheUsersColumnsAndRowsToTheUser) {
  const std::string path = event_list(d);
  Stamp beyond;
  beyond.eff[2] = kNaN;  // row 3: not among the rows the run says it wrote
  beyond.rows = 2;
  // The first update writes finite values everywhere and must pass in spite of the NaN in TIME.
  // The second says it wrote two rows, so its NaN in row 3 lies outside the check.
  for (const Stamp& s : {Stamp{}, beyond}) {
    const utiltest::ErrRun r = utiltest::run_capturing_err([&] { stamp(path, s); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::FitsVerifies(path));
    EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"});
    testkit::reset_all_state();
  }
}

TEST(FirstNotFinite, FindsTheFirstNaNOrInf) {
  // The first four are finite values at the edges: a negative zero, the smallest denormal and the
  // largest float. The first bad one is the -Inf at index 4, ahead of the NaN at 5.
  const float f[] = {1.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()};
  // The result is an index, or the count when nothing is found. The 4 here is the place of the
  // -Inf; the 4 on the next line means that all four values are finite.
  EXPECT_EQ(first_not_finite(f, 6), 4u);
  EXPECT_EQ(first_not_finite(f, 4), 4u);
  const double d[] = {0.0, std::numeric_limits<double>::max(), kNaN};
  EXPECT_EQ(first_not_finite(d, 3), 2u);
  // With no values the count is 0, so 0 means none found and not a bad first value.
  EXPECT_EQ(first_not_finite(d, 0), 0u);
  EXPECT_EQ(not_finite_message("the chip map", "at pixel (1, 2)", "map.fits", false),
            "the chip map holds a value that is not a finite number at pixel (1, 2); map.fits "
            "is not written");
}

}  // namespace
