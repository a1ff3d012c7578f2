// The cleaned GTI file takes the descriptive keywords of its input, never
// its structure: a hand-edited or damaged input header gives a product that
// is small and verifies.
#include <fitsio.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::expect_checksums_valid;
using flaresieve_tests::flare_events;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;

// Runs flaresieve on a GTI file whose header or primary array was altered, then inspects the
// cleaned GTI file it writes. Each test fills a fresh temporary folder with an event list and
// gti.fits, runs the program with the parameters given here, and reads clean.fits back through
// cfitsio and the test kit. The input has to be complete and closed before the run. HDU numbers
// count from 1: 1 is the primary, 2 the GTI table. The flare lies between 1800 and 2000 s, so an
// input interval of 1000 to 3000 s comes out as two.
Lines params() {
  return {{"num_datafiles", "1"}, {"file1", "evt.fits"},          {"tstart", "1000"},
          {"gti_file", "gti.fits"}, {"clean_gti_file", "clean.fits"}};
}

// The card of keyword key in HDU hdu of file, or "<absent>".
std::string card_of(const std::string& file, int hdu, const std::string& key) {
  // These cfitsio calls do nothing once status is non-zero, so one test at the end covers them
  // all. A file or HDU that cannot be reached therefore gives "<absent>" too, not only a missing
  // keyword.
  fitsfile* f = nullptr;
  int status = 0;
  char card[FLEN_CARD] = {0};
  fits_open_file(&f, file.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_read_card(f, key.c_str(), card, &status);
  // The close has a status of its own, so that it can neither hide nor replace the result of the
  // read.
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  // A keyword that is not found leaves text on the library's message stack, which outlives this
  // call and would turn up in a later error report.
  fits_clear_errmsg();
  return status == 0 ? std::string(card) : std::string("<absent>");
}

// The first n pixels of the primary array (undefined ones as NaN) and its BITPIX.
std::vector<double> primary_pixels(const std::string& file, long n, int& bitpix) {
  fitsfile* f = nullptr;
  int status = 0;
  std::vector<double> px(static_cast<std::size_t>(n));
  fits_open_file(&f, file.c_str(), READONLY, &status);
  // Without a null value cfitsio does not test for undefined pixels, so a NaN arrives as NaN. The
  // values come with BSCALE and BZERO applied: a copy that lost BZERO would give other numbers.
  fits_read_img(f, TDOUBLE, 1, n, nullptr, px.data(), nullptr, &status);
  fits_get_img_type(f, &bitpix, &status);
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  EXPECT_EQ(status, 0) << file;
  return px;
}

long long file_size(const std::string& path) { return static_cast<long long>(testkit::read_file(path).size()); }

// PCOUNT sizes the heap behind the table rows. A program that took it over would have to write
// that heap or leave a file shorter than its header says, so size, verification and the card
// itself are all checked.
TEST(CleanedGtiHeader, HugePcountOfTheInputIsNotCopied) {
  testkit::TempDir dir;
  flare_events(dir);
  testkit::gti::write_gti_fits(dir.file("gti.fits"), {{1000, 3000}});
  // A heap of almost 1 GB declared, none of it in the file.
  testkit::put_header_card(dir.file("gti.fits"), 2, "PCOUNT  =            999999999 / size of special data area");
  const auto r = run_in(dir, params());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " Wrote clean.fits\n")) << r.out;
  const std::string out = dir.file("clean.fits");
  // FITS files grow in blocks of 2880 bytes, so this bound leaves room for six blocks (17280
  // bytes).
  EXPECT_LT(file_size(out), 20000);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  // A fixed-format number ends in column 30. Cutting there compares keyword and value and leaves
  // the card's comment out.
  EXPECT_EQ(card_of(out, 2, "PCOUNT").substr(0, 30), "PCOUNT  =                    0");
  EXPECT_EQ(testkit::gti::read_gti_fits(out), (testkit::gti::GtiPairs{{1000, 1800}, {2000, 3000}}));
  expect_checksums_valid(out);
}

// One unacceptable card and the place it is put. hdu serves for both the input and the output, as
// the two HDUs keep their order.
struct BadCard {
  const char* name;
  int hdu;
  std::string card;
  const char* keyword;  // must not be in that HDU of the output
};

// googletest finds this by the type's namespace and prints the case name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const BadCard& c, std::ostream* os) { *os << c.name; }

class CleanedGtiBadCard : public ::testing::TestWithParam<BadCard> {};

// A bad card must cost only itself: the run still succeeds, the card is gone from its HDU, and the
// good keywords and the intervals are what they would be without it.
TEST_P(CleanedGtiBadCard, LeftOutAndTheRestCopied) {
  const BadCard& c = GetParam();
  testkit::TempDir dir;
  flare_events(dir);
  const std::string gti = dir.file("gti.fits");
  testkit::gti::write_gti_fits(gti, {{1000, 3000}});
  testkit::put_header_card(gti, c.hdu, c.card);
  const auto r = run_in(dir, params());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  EXPECT_EQ(card_of(out, c.hdu, c.keyword), "<absent>");
  // The keywords that describe the data are all there.
  EXPECT_TRUE(contains(card_of(out, 1, "TELESCOP"), "'CHANDRA '"));
  EXPECT_TRUE(contains(card_of(out, 1, "CREATOR"), "'flaresieve v240307'"));
  // The quotes and blanks are part of the card: FITS pads short string values to eight characters.
  EXPECT_TRUE(contains(card_of(out, 2, "EXTNAME"), "'GTI     '"));
  EXPECT_TRUE(contains(card_of(out, 2, "TIMESYS"), "'TT      '"));
  EXPECT_TRUE(contains(card_of(out, 2, "TTYPE2"), "'STOP    '"));
  EXPECT_TRUE(contains(card_of(out, 2, "TUNIT1"), "'s       '"));
  // In the NotANumber case the bad card is MJDREF itself, so there is no good one to find.
  if (std::string(c.keyword) != "MJDREF") {
    EXPECT_NE(card_of(out, 2, "MJDREF"), "<absent>");
  }
  EXPECT_EQ(testkit::gti::read_gti_fits(out), (testkit::gti::GtiPairs{{1000, 1800}, {2000, 3000}}));
  expect_checksums_valid(out);
}

// The first ten cases are cards that break the FITS rules for names or values. The others are well
// formed but out of place, such as TUNIT9 in a table of two columns, or a CONTINUE with no string
// before it to carry on. In the control character case the letter after \x01 must not be a hex
// digit, or it would become part of the escape. googletest needs the names to be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Flaresieve, CleanedGtiBadCard,
    ::testing::Values(
        BadCard{"NotANumber", 2, "MJDREF  =                  NaN / [d] MJD zero point", "MJDREF"},
        BadCard{"Infinite", 1, "EQUINOX =             Infinity", "EQUINOX"},
        BadCard{"NotANumberInAComplexValue", 2, "XCPLX   = (1.0, NaN)", "XCPLX"},
        BadCard{"TwoDecimalPoints", 2, "XNUM    = 1.0.0", "XNUM"},
        BadCard{"LowerCaseExponent", 1, "XNUM    = 1.5e3", "XNUM"},
        BadCard{"StringWithoutItsClosingQuote", 2, "XSTR    = 'abc", "XSTR"},
        BadCard{"NullValue", 2, "XNULL   =", "XNULL"},
        BadCard{"ValueOfNoType", 2, "XODD    = maybe", "XODD"},
        BadCard{"ControlCharacter", 2, std::string("XCTRL   = 'a\x01z'"), "XCTRL"},
        BadCard{"LowerCaseName", 2, "xlow    = 1", "xlow"},
        BadCard{"HeapOffset", 2, "THEAP   =                 8000", "THEAP"},
        BadCard{"ColumnDimensions", 2, "TDIM1   = '(1)     '", "TDIM1"},
        BadCard{"NullOfAFloatColumn", 2, "TNULL1  =                    5", "TNULL1"},
        BadCard{"ImageScalingInATable", 2, "BSCALE  =                  2.0", "BSCALE"},
        BadCard{"ColumnBeyondTheTable", 2, "TUNIT9  = 's       '", "TUNIT9"},
        BadCard{"ExtendInAnExtension", 2, "EXTEND  =                    T", "EXTEND"},
        BadCard{"ColumnKeywordInThePrimary", 1, "TUNIT1  = 's       '", "TUNIT1"},
        BadCard{"TableKeywordInThePrimary", 1, "TFIELDS =                    2", "TFIELDS"},
        BadCard{"ContinueWithoutALongString", 2, "CONTINUE  'dangling'", "CONTINUE"}),
    [](const ::testing::TestParamInfo<BadCard>& i) { return std::string(i.param.name); });

// A long string value of the input stays whole.
TEST(CleanedGtiHeader, LongStringKeptWhole) {
  testkit::TempDir dir;
  flare_events(dir);
  const std::string gti = dir.file("gti.fits");
  testkit::gti::write_gti_fits(gti, {{1000, 3000}});
  {
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, gti.c_str(), READWRITE, &status);
    fits_movabs_hdu(f, 2, nullptr, &status);
    // Adds the LONGSTRN keyword, which announces that the header uses the long string convention.
    fits_write_key_longwarn(f, &status);
    const std::string v(150, 'x');
    // One card holds at most 68 characters of a string, so the 150 are spread over CONTINUE cards.
    // These must survive, unlike the dangling one among the bad cards.
    fits_write_key_longstr(f, "OBSERVER", v.c_str(), "a long one", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  const auto r = run_in(dir, params());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  fitsfile* f = nullptr;
  int status = 0;
  char* v = nullptr;
  fits_open_file(&f, out.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, nullptr, &status);
  fits_read_key_longstr(f, "OBSERVER", &v, nullptr, &status);
  // Has to stop the test: after a failed read v may still be null, and a std::string cannot be
  // built from that.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(v), std::string(150, 'x'));
  // The library allocated v, so the library has to free it.
  fits_free_memory(v, &status);
  fits_close_file(f, &status);
}

// The input's primary array comes along unchanged.
TEST(CleanedGtiHeader, PrimaryArrayCopied) {
  testkit::TempDir dir;
  flare_events(dir);
  testkit::ImageHdu primary;
  primary.bitpix = 16;
  primary.axes = {3, 2};
  primary.data = {1, 2, 3, 4, 5, 6};
  primary.keys = {{"BZERO", 100.0, "offset"}, {"TELESCOP", std::string("CHANDRA"), "Telescope"}};
  testkit::write_fits(dir.file("gti.fits"), primary,
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {1000.0}, {}},
                                          {"STOP", "1D", "s", {3000.0}, {}}},
                                         {{"MJDREF", 50814.0, "[d] MJD zero point"}}}});
  const auto r = run_in(dir, params());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  int bitpix_in = 0, bitpix_out = 0;
  const std::vector<double> in = primary_pixels(dir.file("gti.fits"), 6, bitpix_in);
  EXPECT_EQ(primary_pixels(out, 6, bitpix_out), in);
  EXPECT_EQ(bitpix_out, 16);
  // Guards the comparison above: two arrays of zeros would be equal too, without showing that
  // anything was copied.
  EXPECT_NE(in, std::vector<double>(6, 0.0));
  EXPECT_EQ(card_of(out, 1, "BZERO"), card_of(dir.file("gti.fits"), 1, "BZERO"));
}

// A real primary array with an undefined (NaN) pixel is the input's, copied
// as it is: the product's check of its numbers leaves it to the input.
TEST(CleanedGtiHeader, PrimaryArrayWithAnUndefinedPixelCopied) {
  testkit::TempDir dir;
  flare_events(dir);
  testkit::ImageHdu primary;
  primary.axes = {3, 1};
  primary.data = {1, std::nan(""), 3};
  testkit::write_fits(dir.file("gti.fits"), primary,
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {1000.0}, {}},
                                          {"STOP", "1D", "s", {3000.0}, {}}},
                                         {}}});
  const auto r = run_in(dir, params());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  int bitpix = 0;
  // Pixels are compared one by one because NaN is unequal to itself; comparing whole vectors would
  // fail even for a perfect copy.
  const std::vector<double> px = primary_pixels(out, 3, bitpix);
  EXPECT_EQ(bitpix, -32);
  EXPECT_EQ(px[0], 1.0);
  EXPECT_TRUE(std::isnan(px[1]));
  EXPECT_EQ(px[2], 3.0);
  EXPECT_EQ(testkit::gti::read_gti_fits(out), (testkit::gti::GtiPairs{{1000, 1800}, {2000, 3000}}));
}

}  // namespace
