/*
 * Runs the ARF writer wtarf1_ on real cfitsio files and checks its return code, its lines on
 * stderr and the file read back. Most tests fill an Arf, whose defaults make a valid ARF of three
 * bins, change the fields they are about and pass it to write_arf, which closes the file before
 * the test reads it by path. Two tests call wtarf1_ themselves because they need another kind of
 * file: one opened read-only and one in memory that cannot grow. Refusals are told apart by code:
 * 15 for a foreign format family, 1 for the other failures.
 */
#include "programs/areaforge/writearf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "testing/fits_read.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

// The same three strings stand in writearf_fault_test.cpp, so a change to the writer's prefix has
// to be made in both.
const std::string kErr = "** WTARF1 1.0.1   ERROR:" + std::string(16, ' ');
const std::string kWarn = "** WTARF1 1.0.1   WARNING:" + std::string(14, ' ');
// The last line on stderr whenever the extension is given up, which is why tests compare it with
// the end of the text.
const std::string kFatal = kErr + " FATAL: Extension not written\n";

struct Arf {
  std::string version = "1.1.0";
  std::string phafile = "spec.pi";
  std::string telescop = "CHANDRA";
  std::string instrume = "ACIS";
  // A blank name means that no DETNAM card is written; the expected keyword list below relies on
  // it.
  std::string detnam = " ";
  std::string filter = "NONE";
  std::vector<std::string> hist;
  std::vector<std::string> comm;
  std::vector<float> elo = {0.3f, 0.4f, 0.5f};
  std::vector<float> ehi = {0.4f, 0.5f, 0.6f};
  std::vector<float> area = {10.0f, 20.5f, 30.25f};
  // Set below the number of bins, it makes the writer see more rows than its arrays are said to
  // hold.
  int max_rows = -1;  // -1: the arrays' size
};

// Creates the file with an empty primary, calls the writer, closes.
int write_arf(const std::string& path, const Arf& a, std::string* err = nullptr) {
  int status = 0;
  util::FitsFile f = util::FitsFile::create(path, status);
  // A primary of 8-bit type with no axes holds no data; the ARF extension comes after it.
  fits_create_img(f, 8, 0, nullptr, &status);
  EXPECT_EQ(status, 0);
  // A value the writer does not return in these tests, so an ierr left unset is noticed.
  int ierr = -1;
  ::testing::internal::CaptureStderr();
  // The history and comment counts are taken from the vectors, so here they agree with the
  // records; the row limit goes before the row count.
  areaforge::wtarf1_(f, 0, static_cast<int>(a.hist.size()), a.hist, static_cast<int>(a.comm.size()),
                     a.comm, a.version, a.phafile, a.telescop, a.instrume, a.detnam, a.filter,
                     a.max_rows < 0 ? static_cast<int>(a.elo.size()) : a.max_rows,
                     static_cast<int>(a.elo.size()), a.elo.data(), a.ehi.data(), a.area.data(), ierr);
  const std::string e = ::testing::internal::GetCapturedStderr();
  // Callers that do not look at the messages leave err null.
  if (err) *err = e;
  // The close must succeed after a refusal too: the file then holds just its primary.
  EXPECT_EQ(f.close(), 0);
  return ierr;
}

// Returns the whole card, comment included, not the value alone. The "=" must stand in the ninth
// column, as on a FITS value card, and the size test keeps that index inside short cards. Without
// a match the result is empty, so a search in it fails the test.
std::string card_value(const std::vector<std::string>& cards, const std::string& key) {
  for (const std::string& c : cards)
    if (c.rfind(key, 0) == 0 && c.size() > 8 && c[8] == '=') return c;
  return {};
}

// Leading blanks are kept, trailing ones dropped and a line end added. Stdout is captured as well
// to show that nothing goes there.
TEST(Fcecho, WritesTheTextWithoutTrailingBlanksOnStderr) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  areaforge::fcecho_("  hello world   ");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "  hello world\n");
}

TEST(Wtarf1, WritesTheSpecrespExtensionWithTheOgipKeywordsInOrder) {
  testkit::TempDir dir;
  const std::string path = dir.file("a.arf");
  std::string err;
  EXPECT_EQ(write_arf(path, Arf{}, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(testkit::FitsVerifies(path));
  // The empty primary and the SPECRESP extension.
  EXPECT_EQ(testkit::hdu_count(path), 2);
  const std::vector<std::string> keys = testkit::header_keys(path, "SPECRESP");
  const std::vector<std::string> expected = {
      "XTENSION", "BITPIX",   "NAXIS",    "NAXIS1",   "NAXIS2",   "PCOUNT",   "GCOUNT",
      "TFIELDS",  "TTYPE1",   "TFORM1",   "TUNIT1",   "TTYPE2",   "TFORM2",   "TUNIT2",
      "TTYPE3",   "TFORM3",   "TUNIT3",   "EXTNAME",  "HDUCLASS", "HDUCLAS1", "HDUVERS1",
      "HDUCLAS2", "HDUVERS2", "TELESCOP", "INSTRUME", "FILTER",   "ARFVERSN", "PHAFILE",
      "HISTORY"};
  // The lists are compared whole, so a keyword that is added, lost or moved fails the test.
  EXPECT_EQ(keys, expected);
  const auto cards = testkit::header_cards(path, "SPECRESP");
  // FITS pads a string value to at least eight characters inside its quotes, hence the blanks
  // after OGIP. The search covers the value and the card's comment together.
  EXPECT_NE(card_value(cards, "HDUCLASS").find("'OGIP    '           / format conforms to OGIP standard"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "HDUCLAS1").find("'RESPONSE'           / dataset relates to spectral response"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "HDUVERS1").find("'1.0.0   '           / Version of family of formats"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "HDUCLAS2").find("'SPECRESP'           / dataset contains spectral response"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "HDUVERS2").find("'1.1.0   '           / Version of format (OGIP memo CAL/GEN/92-002a)"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "TELESCOP").find("'CHANDRA '           / mission/satellite name"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "INSTRUME").find("'ACIS    '           / instrument/detector name"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "FILTER").find("'NONE    '           / filter in use"), std::string::npos);
  EXPECT_NE(card_value(cards, "ARFVERSN").find("'1992a   '           / OGIP classification of FITS format"),
            std::string::npos);
  EXPECT_NE(card_value(cards, "PHAFILE").find("'spec.pi '           / PHA file for which this ARF created"),
            std::string::npos);
  EXPECT_EQ(cards.back().substr(0, 52), "HISTORY  FITS ARF extension written by WTARF1 1.0.1");
  // The values are stored as 32-bit reals and compared exactly, with no tolerance: what was passed
  // in must come back.
  EXPECT_EQ(testkit::read_float_column(path, "SPECRESP", "ENERG_LO"), (std::vector<float>{0.3f, 0.4f, 0.5f}));
  EXPECT_EQ(testkit::read_float_column(path, "SPECRESP", "ENERG_HI"), (std::vector<float>{0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(testkit::read_float_column(path, "SPECRESP", "SPECRESP"),
            (std::vector<float>{10.0f, 20.5f, 30.25f}));
  EXPECT_EQ(testkit::read_string_key(path, "SPECRESP", "TUNIT1"), "keV");
  EXPECT_EQ(testkit::read_string_key(path, "SPECRESP", "TUNIT3"), "cm**2");
  // E is one 32-bit real per row; the repeat count of 1 is left out.
  EXPECT_EQ(testkit::read_string_key(path, "SPECRESP", "TFORM3"), "E");
}

TEST(Wtarf1, LayoutMatchesTheRealArf) {
  SKIP_WITHOUT_REALDATA("3c273.arf");
  const std::string real = testkit::realdata_dir() + "/3c273.arf";
  testkit::TempDir dir;
  const std::string path = dir.file("a.arf");
  ASSERT_EQ(write_arf(path, Arf{}), 0);
  for (const char* key : {"EXTNAME", "TTYPE1", "TTYPE2", "TTYPE3", "TUNIT1", "TUNIT2", "TUNIT3",
                          "HDUCLASS", "HDUCLAS1", "HDUCLAS2", "HDUVERS1", "HDUVERS2", "ARFVERSN",
                          "TELESCOP", "INSTRUME"}) {
    EXPECT_EQ(testkit::read_string_key(path, "SPECRESP", key), testkit::read_string_key(real, "SPECRESP", key))
        << key;
  }
  // Both store one 32-bit real per cell.
  for (const char* key : {"TFORM1", "TFORM2", "TFORM3"}) {
    const auto mine = testkit::read_string_key(path, "SPECRESP", key);
    const auto theirs = testkit::read_string_key(real, "SPECRESP", key);
    // Both values are dereferenced below, so a missing TFORM has to end the test here.
    ASSERT_TRUE(mine && theirs);
    // "E" and "1E" mean the same format, so only the last letter is compared.
    EXPECT_EQ(mine->back(), 'E');
    EXPECT_EQ(theirs->back(), 'E');
  }
}

// The older version passes without a warning, yet HDUVERS2 names the format actually written,
// 1.1.0.
TEST(Wtarf1, Version100IsAcceptedAndStillWrites110) {
  testkit::TempDir dir;
  Arf a;
  a.version = "1.0.0";
  std::string err;
  EXPECT_EQ(write_arf(dir.file("a.arf"), a, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(testkit::read_string_key(dir.file("a.arf"), "SPECRESP", "HDUVERS2"), "1.1.0");
}

// Any 1.*.* version is within the family, so 1.2.3 costs two lines on stderr and not the ARF: the
// code stays 0.
TEST(Wtarf1, UnknownVersionOfTheFamilyIsResetWithTwoLines) {
  testkit::TempDir dir;
  Arf a;
  a.version = "1.2.3";
  std::string err;
  EXPECT_EQ(write_arf(dir.file("a.arf"), a, &err), 0);
  EXPECT_EQ(err, kWarn + " Unknown format: 1.2.3\n ...... Resetting format (HDUVERS2) to 1.1.0\n");
  EXPECT_EQ(testkit::read_string_key(dir.file("a.arf"), "SPECRESP", "HDUVERS2"), "1.1.0");
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("a.arf")));
}

// The version is refused before the extension is created, so the file keeps its primary as the
// only HDU.
TEST(Wtarf1, OtherFamilyWritesNothingAndReturns15) {
  testkit::TempDir dir;
  Arf a;
  a.version = "2.0.0";
  std::string err;
  EXPECT_EQ(write_arf(dir.file("a.arf"), a, &err), 15);
  EXPECT_EQ(err, kWarn + " Format/subroutine mismatch\n"
                 " ...... This routine writes only the 1.*.* family of formats\n"
                 " ...... requested format: 2.0.0\n" + kFatal);
  EXPECT_EQ(testkit::hdu_count(dir.file("a.arf")), 1);
}

TEST(Wtarf1, DetectorNameOnlyWhenNotBlankAndUnknownPhaFile) {
  testkit::TempDir dir;
  Arf a;
  a.detnam = "ACIS-7";
  a.phafile = "   ";
  ASSERT_EQ(write_arf(dir.file("a.arf"), a), 0);
  const auto keys = testkit::header_keys(dir.file("a.arf"), "SPECRESP");
  const auto inst = std::find(keys.begin(), keys.end(), "INSTRUME");
  // The iterator is dereferenced next, so a header without INSTRUME must stop the test.
  ASSERT_NE(inst, keys.end());
  // Position counts as well as presence: DETNAM goes between INSTRUME and FILTER, where the
  // default header has nothing.
  EXPECT_EQ(*(inst + 1), "DETNAM");
  EXPECT_EQ(*(inst + 2), "FILTER");
  EXPECT_EQ(testkit::read_string_key(dir.file("a.arf"), "SPECRESP", "DETNAM"), "ACIS-7");
  // A name of blanks alone is replaced, so the PHAFILE keyword is still written.
  EXPECT_EQ(testkit::read_string_key(dir.file("a.arf"), "SPECRESP", "PHAFILE"), "UNKNOWN");

  a.detnam = "";
  ASSERT_EQ(write_arf(dir.file("b.arf"), a), 0);
  EXPECT_EQ(testkit::read_string_key(dir.file("b.arf"), "SPECRESP", "DETNAM"), std::nullopt);
}

// Zero rows are not an error: the extension is still created, with its columns and keywords, and
// the file verifies.
TEST(Wtarf1, EmptyGridGivesAValidEmptyTable) {
  testkit::TempDir dir;
  Arf a;
  a.elo.clear();
  a.ehi.clear();
  a.area.clear();
  ASSERT_EQ(write_arf(dir.file("a.arf"), a), 0);
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("a.arf")));
  EXPECT_TRUE(testkit::read_float_column(dir.file("a.arf"), "SPECRESP", "SPECRESP").empty());
}

// The order is fixed: the caller's history, then the writer's own history record, then the
// caller's comments. With two history lines and one comment these are the last four cards.
TEST(Wtarf1, CallerHistoryAndCommentsAroundTheWritersOwnRecord) {
  testkit::TempDir dir;
  Arf a;
  a.hist = {"first line", "second line"};
  a.comm = {"a comment"};
  std::string err;
  ASSERT_EQ(write_arf(dir.file("a.arf"), a, &err), 0);
  EXPECT_EQ(err, "");
  const auto cards = testkit::header_cards(dir.file("a.arf"), "SPECRESP");
  const std::size_t n = cards.size();
  // Fewer than four cards would make the unsigned n - 4 wrap around.
  ASSERT_GE(n, 4u);
  EXPECT_EQ(cards[n - 4].substr(0, 18), "HISTORY first line");
  EXPECT_EQ(cards[n - 3].substr(0, 19), "HISTORY second line");
  EXPECT_EQ(cards[n - 2].substr(0, 52), "HISTORY  FITS ARF extension written by WTARF1 1.0.1");
  EXPECT_EQ(cards[n - 1].substr(0, 17), "COMMENT a comment");
}

TEST(Wtarf1, LongPhaFileNameIsKeptWhole) {
  testkit::TempDir dir;
  Arf a;
  a.phafile = "/a/very/long/directory/name/that/goes/on/and/on/beyond/sixty-eight/characters/spec.pi";
  // One 80-column card has room for 68 characters of text after the keyword, "= " and the two
  // quotes. The name must be longer than that for the test to reach the long-string form, which
  // continues on further cards.
  ASSERT_GT(a.phafile.size(), 68u);
  ASSERT_EQ(write_arf(dir.file("a.arf"), a), 0);
  EXPECT_EQ(testkit::read_string_key(dir.file("a.arf"), "SPECRESP", "PHAFILE"), a.phafile);
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("a.arf")));
}

TEST(Wtarf1, ExtensionThatCannotBeCreatedReturns1) {
  testkit::TempDir dir;
  const std::string path = dir.file("ro.fits");
  // The file is first made with a primary alone, then opened read-only, so that opening succeeds
  // and only the writing can fail.
  testkit::write_fits(path, testkit::ImageHdu{}, {});
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  ASSERT_EQ(status, 0);
  Arf a;
  int ierr = -1;
  ::testing::internal::CaptureStderr();
  areaforge::wtarf1_(f, 0, 0, {}, 0, {}, a.version, a.phafile, a.telescop, a.instrume, a.detnam,
                     a.filter, 3, 3, a.elo.data(), a.ehi.data(), a.area.data(), ierr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ierr, 1);
  // cfitsio builds the new header in memory and first fails at the rows:
  // their warning line, then the extension is given up.
  EXPECT_EQ(err.rfind(kWarn + " Writing Data: ", 0), 0u) << err;
  EXPECT_TRUE(err.size() >= kFatal.size() && err.substr(err.size() - kFatal.size()) == kFatal) << err;
}

// Three rows against a limit of two: the call is refused before the extension is created, so the
// arrays are not read past their stated size.
TEST(Wtarf1, RowCountBeyondTheArraysIsRefused) {
  testkit::TempDir dir;
  Arf a;
  a.max_rows = 2;
  std::string err;
  EXPECT_EQ(write_arf(dir.file("a.arf"), a, &err), 1);
  EXPECT_EQ(err, kErr + " Number of rows outside the arrays\n" + kFatal);
  EXPECT_EQ(testkit::hdu_count(dir.file("a.arf")), 1);
}

// A memory file that refuses to grow beyond a limit: the table's data
// structure cannot be defined.
std::size_t g_mem_limit = 0;
// Null is what realloc itself returns on failure, and the old block stays valid, so cfitsio
// reports an error and the buffer can still be freed.
void* limited_realloc(void* p, std::size_t size) {
  if (size > g_mem_limit) return nullptr;
  return std::realloc(p, size);
}

TEST(Wtarf1, DataStructureThatCannotBeDefinedFailsTheExtension) {
  // Enough for the primary and the headers, which take 2880-byte blocks, but far too little for
  // the table: 50000 rows of three 4-byte reals are 600000 bytes.
  g_mem_limit = 20000;
  std::size_t size = 2880;
  // One FITS block to start with; it has to come from malloc because limited_realloc passes it to
  // realloc.
  void* buffer = std::malloc(size);
  fitsfile* f = nullptr;
  int status = 0;
  // cfitsio keeps the addresses of buffer and size and updates them when the block moves, so both
  // variables must outlive f. The 2880 after them is the least amount to grow by.
  fits_create_memfile(&f, &buffer, &size, 2880, limited_realloc, &status);
  ASSERT_EQ(status, 0);
  fits_create_img(f, 8, 0, nullptr, &status);
  ASSERT_EQ(status, 0);
  const int n = 50000;
  std::vector<float> lo(n, 1.0f), hi(n, 2.0f), area(n, 3.0f);
  Arf a;
  int ierr = -1;
  ::testing::internal::CaptureStderr();
  areaforge::wtarf1_(f, 0, 0, {}, 0, {}, a.version, a.phafile, a.telescop, a.instrume, a.detnam,
                     a.filter, n, n, lo.data(), hi.data(), area.data(), ierr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ierr, 1);
  // The line is searched for, not expected at the start, while the closing line must still be the
  // last.
  EXPECT_NE(err.find(kErr + " Defining Data Structure: "), std::string::npos) << err;
  EXPECT_TRUE(err.size() >= kFatal.size() && err.substr(err.size() - kFatal.size()) == kFatal) << err;
  status = 0;
  // The close comes before the free, since cfitsio may still write to the buffer while closing.
  // Its result is not checked, as the file is incomplete by design.
  fits_close_file(f, &status);
  // Closing a memory file leaves the block to the caller; buffer points to the current one even if
  // it has moved.
  std::free(buffer);
}

}  // namespace
