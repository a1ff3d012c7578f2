// The writer's reaction to cfitsio calls that fail. cfitsio reports keyword
// and row failures only through I/O that is hard to provoke on purpose, so
// this binary is linked with the keyword, record and column writers wrapped
// (--wrap), and each test names the call that is to fail.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "programs/areaforge/writearf.h"
#include "testing/fits_read.h"
#include "testing/testkit.h"
#include "util/fits.h"

extern "C" {
// With --wrap the linker sends calls of ffpkys to __wrap_ffpkys and binds __real_ffpkys to
// cfitsio's own function. C linkage carries no argument types, so these declarations must be kept
// equal to cfitsio's by hand.
int __real_ffpkys(fitsfile*, const char*, const char*, const char*, int*);
int __real_ffphis(fitsfile*, const char*, int*);
int __real_ffpcom(fitsfile*, const char*, int*);
int __real_ffpcl(fitsfile*, int, int, LONGLONG, LONGLONG, LONGLONG, void*, int*);
}

namespace {

// The keyword whose write fails, a record text whose write fails, and the
// column whose write fails (0: none).
std::string g_fail_key;
// Shared by the history and the comment wrapper, so one text can make both fail.
std::string g_fail_record;
// cfitsio numbers columns from 1, so 0 matches none.
int g_fail_column = 0;

}  // namespace

extern "C" {

// Fails only when entered with status 0, so an earlier error is passed on as cfitsio would do and
// not overwritten. The key is compared whole: failing HDUCLASS leaves HDUCLAS1 alone.
int __wrap_ffpkys(fitsfile* f, const char* key, const char* value, const char* comm, int* status) {
  if (*status == 0 && !g_fail_key.empty() && g_fail_key == key) return *status = WRITE_ERROR;
  return __real_ffpkys(f, key, value, comm, status);
}

// The whole text has to match, so the record the writer puts in place of a failed one gets
// through.
int __wrap_ffphis(fitsfile* f, const char* text, int* status) {
  if (*status == 0 && !g_fail_record.empty() && g_fail_record == text) return *status = WRITE_ERROR;
  return __real_ffphis(f, text, status);
}

int __wrap_ffpcom(fitsfile* f, const char* text, int* status) {
  if (*status == 0 && !g_fail_record.empty() && g_fail_record == text) return *status = WRITE_ERROR;
  return __real_ffpcom(f, text, status);
}

// The column fails before the real function is called, so none of its values are written.
int __wrap_ffpcl(fitsfile* f, int type, int col, LONGLONG row, LONGLONG elem, LONGLONG n,
                 void* values, int* status) {
  if (*status == 0 && col == g_fail_column) return *status = WRITE_ERROR;
  return __real_ffpcl(f, type, col, row, elem, n, values, status);
}

}  // extern "C"

namespace {

// The tests compare the writer's lines byte for byte, so the number of blanks in these prefixes
// matters.
const std::string kErr = "** WTARF1 1.0.1   ERROR:" + std::string(16, ' ');
const std::string kWarn = "** WTARF1 1.0.1   WARNING:" + std::string(14, ' ');
const std::string kFatal = kErr + " FATAL: Extension not written\n";

class WriterFaults : public ::testing::Test {
 protected:
  // The globals outlive a test; without this reset the next test in the binary would inherit the
  // failure.
  void TearDown() override {
    g_fail_key.clear();
    g_fail_record.clear();
    g_fail_column = 0;
  }

  int write(const std::vector<std::string>& hist = {}, const std::vector<std::string>& comm = {}) {
    // The name is the same at each call, and the row test calls write() three times, so creating
    // the file must also work when it is already there.
    path_ = dir_.file("a.arf");
    int status = 0;
    util::FitsFile f = util::FitsFile::create(path_, status);
    fits_create_img(f, 8, 0, nullptr, &status);
    EXPECT_EQ(status, 0);
    const float lo[] = {1.0f, 2.0f}, hi[] = {2.0f, 3.0f}, area[] = {5.0f, 6.0f};
    // Neither 0 nor 1, so a writer that leaves ierr unset is noticed.
    int ierr = -1;
    ::testing::internal::CaptureStderr();
    areaforge::wtarf1_(f, 0, static_cast<int>(hist.size()), hist, static_cast<int>(comm.size()), comm,
                       "1.1.0", "spec.pi", "CHANDRA", "ACIS", "ACIS-7", "NONE", 2, 2, lo, hi, area,
                       ierr);
    err_ = ::testing::internal::GetCapturedStderr();
    // The file is closed before returning because the tests read it back through path_.
    f.close();
    return ierr;
  }

  testkit::TempDir dir_;
  std::string path_;
  std::string err_;
};

// text is the phrase of the warning line, blanks included; mandatory tells whether losing the
// keyword fails the extension.
struct KeyCase {
  const char* key;
  const char* text;
  bool mandatory;
};

class KeywordFault : public WriterFaults, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeywordFault, IsReportedAndTheOthersAreStillWritten) {
  const KeyCase& c = GetParam();
  g_fail_key = c.key;
  const int ierr = write();
  const std::string line = kWarn + c.text;
  // The warning line loses its trailing blanks before ": " and the cfitsio message follow, so the
  // expected text is cut likewise. Searching backwards from position 0 asks for a match at the
  // very start.
  EXPECT_EQ(err_.rfind(line.substr(0, line.find_last_not_of(' ') + 1) + ": ", 0), 0u) << err_;
  EXPECT_EQ(testkit::read_string_key(path_, "SPECRESP", c.key), std::nullopt);
  // The keywords after it are still there.
  EXPECT_EQ(testkit::read_string_key(path_, "SPECRESP", "PHAFILE"),
            std::string(c.key) == "PHAFILE" ? std::nullopt : std::optional<std::string>("spec.pi"));
  // A missing mandatory keyword does not stop the writer at once: the later keywords are written
  // first, and the failure is reported at the end. An optional one costs only its warning.
  if (c.mandatory) {
    EXPECT_EQ(ierr, 1);
    EXPECT_NE(err_.find(kErr + " Mandatory keywords missing\n" + kFatal), std::string::npos) << err_;
  } else {
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(err_.find("FATAL"), std::string::npos) << err_;
  }
}

// Only DETNAM, ARFVERSN and PHAFILE are optional. DETNAM can fail here because write() passes a
// detector name that is not blank.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeywordFault,
    ::testing::Values(KeyCase{"HDUCLASS", " Problem putting HDUCLASS keyword ", true},
                      KeyCase{"HDUCLAS1", " Problem putting HDUCLAS1 keyword ", true},
                      KeyCase{"HDUVERS1", " Problem putting HDUVERS1 keyword ", true},
                      KeyCase{"HDUCLAS2", " Problem putting HDUCLAS2 keyword ", true},
                      KeyCase{"HDUVERS2", " Problem putting HDUVERS2 keyword ", true},
                      KeyCase{"TELESCOP", " Putting TELESCOP keyword ", true},
                      KeyCase{"INSTRUME", " Putting INSTRUME keyword ", true},
                      KeyCase{"DETNAM", " Putting DETNAM keyword ", false},
                      KeyCase{"FILTER", " Putting FILTER keyword ", true},
                      KeyCase{"ARFVERSN", " Putting ARFVERSN keyword ", false},
                      KeyCase{"PHAFILE", " Putting PHAFILE keyword ", false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.key); });

// The text "bad" fails once as history and once as a comment. Each time a replacement record takes
// its place, so the last four cards are the good line, its replacement neighbour, the writer's own
// record and the replaced comment. Lost records do not fail the extension.
TEST_F(WriterFaults, HistoryRecordThatFailsIsReplacedAndWarned) {
  g_fail_record = "bad";
  EXPECT_EQ(write({"good", "bad"}, {"bad"}), 0);
  EXPECT_EQ(err_.find(kWarn + " Putting at least one History record: "), 0u) << err_;
  EXPECT_NE(err_.find(kWarn + " Putting at least one Comment record: "), std::string::npos) << err_;
  const auto cards = testkit::header_cards(path_, "SPECRESP");
  const std::size_t n = cards.size();
  // n is unsigned, so n - 4 would wrap around with fewer cards.
  ASSERT_GE(n, 4u);
  EXPECT_EQ(cards[n - 4].substr(0, 12), "HISTORY good");
  EXPECT_EQ(cards[n - 3].substr(0, 54), "HISTORY  - (missing record) fitsio illegal character ?");
  EXPECT_EQ(cards[n - 2].substr(0, 52), "HISTORY  FITS ARF extension written by WTARF1 1.0.1");
  EXPECT_EQ(cards[n - 1].substr(0, 54), "COMMENT  - (missing record) fitsio illegal character ?");
  EXPECT_TRUE(testkit::FitsVerifies(path_));
}

// The three columns are failed in turn, since an error in any one of them has to give up the
// extension.
TEST_F(WriterFaults, RowsThatCannotBeWrittenFailTheExtension) {
  for (int col = 1; col <= 3; ++col) {
    g_fail_column = col;
    EXPECT_EQ(write(), 1) << col;
    // The failure is reported as the warning line, then the extension is
    // given up.
    EXPECT_EQ(err_.rfind(kWarn + " Writing Data: ", 0), 0u) << err_;
    // The size is compared first, as the unsigned difference would wrap for a shorter text.
    EXPECT_TRUE(err_.size() >= kFatal.size() && err_.substr(err_.size() - kFatal.size()) == kFatal)
        << err_;
  }
}

}  // namespace
