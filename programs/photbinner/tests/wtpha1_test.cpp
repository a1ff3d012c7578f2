/*
 * Runs wtpha1_ on small spectra, each written to a FITS file in a temporary directory, and checks
 * its status, its text on stderr and the header and data read back from disk. The tests start from
 * base(), change the fields they are about and hand the spectrum to write(), which fills a
 * Written. The readers key(), hdus() and column_type() then open the closed file again by its
 * path, so they see what reached the disk and not the writer's state.
 */
#include "programs/photbinner/wtpha1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"

namespace {

using photbinner::PhaSpectrum;
using photbinner::wtpha1_;

struct Written {
  testkit::TempDir dir;
  std::string path;
  // Starts at -1, a value wtpha1_ does not set, so an expected 0 can only come from a call that
  // ran.
  int ierr = -1;
  std::string err;
};

// The spectrum holds bare pointers into these vectors, so they live at namespace scope and outlast
// each base() copy.
std::vector<int> kChan{1, 2, 40000};
std::vector<float> kCounts{2.5f, 3.49f, -2.5f};
std::vector<float> kErr{1.5f, 1.8f, 2.0f};

// Fields not set here keep the defaults of PhaSpectrum, and tests rely on them: counts as the data
// type, PI channels, and a first channel of 1.
PhaSpectrum base() {
  PhaSpectrum s;
  s.telescop = "CHANDRA";
  s.instrume = "ACIS";
  s.filter = "NONE";
  s.detchans = 1024;
  s.channel = kChan.data();
  s.pha = kCounts.data();
  s.nchan = 3;
  s.exposure = 1000.5f;
  s.history = {"first line"};
  s.comments = {"a comment"};
  return s;
}

void write(Written& w, const PhaSpectrum& s) {
  w.path = w.dir.file("out.pi");
  int status = 0;
  util::FitsFile f = util::FitsFile::create(w.path, status);
  // A failed ASSERT returns from this helper only; the calling test goes on and meets ierr still
  // at -1.
  ASSERT_EQ(status, 0);
  // A binary table cannot be the first HDU of a FITS file, so an empty primary array goes in
  // before it.
  fits_create_img(f, 8, 0, nullptr, &status);
  testing::internal::CaptureStderr();
  wtpha1_(f, s, w.ierr);
  w.err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(f.close(), 0);
}

// Gives the value as it stands in the header: strings keep their quotes and blank padding, numbers
// and logicals are bare. Any CFITSIO error gives "<absent>", so a file without a SPECTRUM
// extension reads the same as a missing keyword.
std::string key(const std::string& path, const char* name, std::string* comment = nullptr) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path + "[SPECTRUM]", READONLY, status);
  char value[FLEN_VALUE] = "", com[FLEN_COMMENT] = "";
  fits_read_keyword(f, name, value, com, &status);
  if (comment) *comment = com;
  if (status != 0) return "<absent>";
  return value;
}

// Counts the primary array too: 1 means that nothing was appended, 2 that the spectrum extension
// is there.
int hdus(const std::string& path) {
  int status = 0, n = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  fits_get_num_hdus(f, &n, &status);
  return n;
}

TEST(Wtpha1, VersionsOfTheFamily) {
  struct Case {
    const char* version;
    int ierr;
    const char* hduvers1;
    const char* hduvers;
    // The blanks are part of the check. The warning prefix has 24 characters padded to 30, and the
    // text adds a blank of its own, which makes seven; the error prefix has 22, which makes eight
    // before FATAL.
    const char* err;
  };
  const Case cases[] = {
      {"1.1.0", 0, "'1.1.0   '", "'1.1.0   '", ""},
      {"1.0.0", 0, "'1.0.0   '", "<absent>", ""},
      {"1.2", 0, "'1.1.0   '", "'1.1.0   '",
       "** WTPHA1 3.2.1 WARNING:       Unknown format: 1.2\n"
       " ...... Resetting format (HDUVERS) to 1.1.0\n"},
      {"2.0.0", 15, "<absent>", "<absent>",
       "** WTPHA1 3.2.1 WARNING:       Format/subroutine mismatch\n"
       " ...... This routine writes only the 1.*.* family of formats\n"
       " ...... requested format: 2.0.0\n"
       "** WTPHA1 3.2.1 ERROR:        FATAL: Extension not written\n"},
  };
  for (const auto& c : cases) {
    Written w;
    PhaSpectrum s = base();
    s.phaversn = c.version;
    write(w, s);
    EXPECT_EQ(w.ierr, c.ierr) << c.version;
    EXPECT_EQ(w.err, c.err) << c.version;
    EXPECT_EQ(key(w.path, "HDUVERS1"), c.hduvers1) << c.version;
    EXPECT_EQ(key(w.path, "HDUVERS"), c.hduvers) << c.version;
    EXPECT_EQ(hdus(w.path), c.ierr == 0 ? 2 : 1);
    EXPECT_TRUE(testkit::FitsVerifies(w.path));
  }
}

TEST(Wtpha1, CountsRoundHalvesAwayAndChannelsKeepTheirLow16Bits) {
  Written w;
  write(w, base());
  ASSERT_EQ(w.ierr, 0);
  int status = 0;
  util::FitsFile f = util::FitsFile::open(w.path + "[SPECTRUM]", READONLY, status);
  std::vector<short> ch(3);
  std::vector<int> counts(3);
  fits_read_col(f, TSHORT, 1, 1, 1, 3, nullptr, ch.data(), nullptr, &status);
  fits_read_col(f, TINT, 2, 1, 1, 3, nullptr, counts.data(), nullptr, &status);
  ASSERT_EQ(status, 0);
  // 40000 is above the 32767 of a signed 16-bit column, and its low 16 bits read as 40000 - 65536
  // = -25536.
  EXPECT_EQ(ch, (std::vector<short>{1, 2, -25536}));
  // 2.5 goes to 3 and -2.5 to -3, away from zero; 3.49 stays at 3.
  EXPECT_EQ(counts, (std::vector<int>{3, 3, -3}));
  EXPECT_EQ(key(w.path, "POISSERR"), "T");
  EXPECT_EQ(key(w.path, "STAT_ERR"), "0");
  EXPECT_EQ(key(w.path, "TTYPE2"), "'COUNTS  '");
  EXPECT_EQ(key(w.path, "TUNIT2"), "'count   '");
  std::string c;
  key(w.path, "TTYPE1", &c);
  EXPECT_EQ(c, "Pulse Invarient (PI) Channel");
  // First channel 1 plus 1024 channels minus 1.
  EXPECT_EQ(key(w.path, "TLMAX1"), "1024");
  EXPECT_EQ(key(w.path, "EXPOSURE"), "1000.500000");
  EXPECT_TRUE(testkit::FitsVerifies(w.path));
}

// The comment of CHANNEL's TTYPE names the channel type: PHA or PI in
// either case, any other type unknown; CHANTYPE holds the type as given.
TEST(Wtpha1, ChannelCommentNamesTheChannelType) {
  struct Case {
    const char* chantype;
    const char* comment;
  };
  // The writer compares whole strings with the all-upper and all-lower spellings, so mixed-case
  // Pha is unknown, and PIX does not pass for PI by its first letters.
  const Case cases[] = {
      {"PHA", "Pulse Height Analyser (PHA) Channel"},
      {"pha", "Pulse Height Analyser (PHA) Channel"},
      {"PI", "Pulse Invarient (PI) Channel"},
      {"pi", "Pulse Invarient (PI) Channel"},
      {"Pha", "Detector channel (type unknown)"},
      {"PIX", "Detector channel (type unknown)"},
  };
  for (const Case& c : cases) {
    Written w;
    PhaSpectrum s = base();
    s.chantype = c.chantype;
    write(w, s);
    ASSERT_EQ(w.ierr, 0) << c.chantype;
    std::string comment;
    EXPECT_EQ(key(w.path, "TTYPE1", &comment), "'CHANNEL '") << c.chantype;
    EXPECT_EQ(comment, c.comment) << c.chantype;
    std::string stored = c.chantype;
    // FITS pads a short string value to eight characters inside its quotes, so PI is stored as PI
    // and six blanks.
    stored.resize(8, ' ');
    EXPECT_EQ(key(w.path, "CHANTYPE"), "'" + stored + "'") << c.chantype;
    EXPECT_TRUE(testkit::FitsVerifies(w.path)) << c.chantype;
  }
}

TEST(Wtpha1, StatisticalErrorsGiveAColumnAndNoPoissonFlag) {
  Written w;
  PhaSpectrum s = base();
  s.qerror = true;
  s.error = kErr.data();
  write(w, s);
  ASSERT_EQ(w.ierr, 0);
  // Errors given by the caller replace the Poisson assumption, and the zero STAT_ERR keyword gives
  // way to a column of that name.
  EXPECT_EQ(key(w.path, "POISSERR"), "F");
  EXPECT_EQ(key(w.path, "STAT_ERR"), "<absent>");
  EXPECT_EQ(key(w.path, "TTYPE3"), "'STAT_ERR'");
  EXPECT_TRUE(testkit::FitsVerifies(w.path));
}

TEST(Wtpha1, FilterDetectorAndKindTexts) {
  struct Case {
    const char* filter;
    const char* detnam;
    const char* kind;
    const char* filter_comment;
    const char* kind_value;
    const char* kind_comment;
  };
  // A blank filter and a filter given as NONE store the same value; only the keyword comment tells
  // them apart. The kind is put in upper case before it is matched, and an unknown kind such as
  // src is still written, with a warning as its comment.
  const Case cases[] = {
      {"", "", "net", "no filter in use", "'NET     '", "Bkgd-subtracted PHA Spectrum"},
      {"NONE", "ACIS-7", "src", "filter in use", "'SRC     '", "WARNING This is NOT an OGIP-approved value"},
      {"   ", "  ", "TOTAL", "no filter in use", "'TOTAL   '", "Gross PHA Spectrum (source + bkgd)"},
  };
  for (const auto& c : cases) {
    Written w;
    PhaSpectrum s = base();
    s.filter = c.filter;
    s.detnam = c.detnam;
    s.hduclas2 = c.kind;
    write(w, s);
    std::string com;
    EXPECT_EQ(key(w.path, "FILTER", &com), "'NONE    '");
    EXPECT_EQ(com, c.filter_comment);
    EXPECT_EQ(key(w.path, "HDUCLAS2", &com), c.kind_value);
    EXPECT_EQ(com, c.kind_comment);
    // Compares two truth values: DETNAM must be missing exactly when the detector name is blank.
    EXPECT_EQ(key(w.path, "DETNAM") == "<absent>", std::string(c.detnam).find_first_not_of(' ') == std::string::npos);
  }
}

TEST(Wtpha1, TooManyChannelsLeavesTheFileAlone) {
  Written w;
  PhaSpectrum s = base();
  // Far more than the three values behind the pointers, which works because the request is refused
  // before any of them is read.
  s.nchan = 1000001;
  write(w, s);
  EXPECT_EQ(w.ierr, 3);
  EXPECT_EQ(hdus(w.path), 1);
  EXPECT_EQ(w.err,
            "** WTPHA1 3.2.1 ERROR:         Internal arrays too small\n"
            " ... MAXSIZE needs to be increased\n"
            "** WTPHA1 3.2.1 ERROR:        FATAL: Extension not written\n");
}

TEST(Wtpha1, RatesAndOptionalColumns) {
  Written w;
  PhaSpectrum s = base();
  // 70000 does not fit a 16-bit column; the writer keeps 70000 - 65536 = 4464.
  std::vector<int> q{0, 5, 70000};
  std::vector<float> rates{0.25f, 0.5f, 1.0f};
  s.dtype = 2;
  s.pha = rates.data();
  s.qsys = s.qqual = s.qgroup = true;
  s.sysfrc = kErr.data();
  s.qualty = q.data();
  s.grping = q.data();
  // At 20 the writer also echoes its progress, so the checks below search the text for lines
  // instead of comparing it whole.
  s.chatter = 20;
  write(w, s);
  ASSERT_EQ(w.ierr, 0);
  EXPECT_EQ(key(w.path, "TTYPE2"), "'RATE    '");
  EXPECT_EQ(key(w.path, "TTYPE3"), "'SYS_ERR '");
  EXPECT_EQ(key(w.path, "TTYPE4"), "'QUALITY '");
  EXPECT_EQ(key(w.path, "TTYPE5"), "'GROUPING'");
  EXPECT_EQ(key(w.path, "HDUCLAS3"), "'RATE    '");
  // Rates are not Poisson counts, so the flag is F even though no STAT_ERR column was asked for.
  EXPECT_EQ(key(w.path, "POISSERR"), "F");
  EXPECT_NE(w.err.find(" ... using WTPHA1 Ver 3.2.1\n"), std::string::npos);
  EXPECT_NE(w.err.find(" ... written the PHA data Extension\n"), std::string::npos);
  EXPECT_TRUE(testkit::FitsVerifies(w.path));
}

int column_type(const std::string& path, const char* name, std::string* unit = nullptr) {
  int status = 0, col = 0, type = 0;
  long repeat = 0, width = 0;
  util::FitsFile f = util::FitsFile::open(path + "[SPECTRUM]", READONLY, status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  fits_get_coltype(f, col, &type, &repeat, &width, &status);
  if (unit) {
    char v[FLEN_VALUE] = "";
    // A status of its own lets a column without a unit give an empty string and still return its
    // type.
    int st = 0;
    fits_read_key(f, TSTRING, ("TUNIT" + std::to_string(col)).c_str(), v, nullptr, &st);
    *unit = v;
  }
  return status == 0 ? type : -1;
}

// The layout of a real extractor spectrum: same extension, channel and count
// columns, the OGIP class and file keywords.
TEST(Wtpha1, LayoutMatchesARealSpectrum) {
  SKIP_WITHOUT_REALDATA("3c273.pi");
  const std::string real = testkit::realdata_dir() + "/3c273.pi";
  Written w;
  PhaSpectrum s = base();
  s.hduclas2 = "TOTAL";
  write(w, s);
  for (const char* k : {"EXTNAME", "HDUCLASS", "HDUCLAS1", "HDUCLAS2", "HDUVERS", "HDUVERS1", "TTYPE1",
                        "CHANTYPE", "TLMIN1", "TELESCOP", "INSTRUME"})
    EXPECT_EQ(key(w.path, k), key(real, k)) << k;
  // These values depend on the observation, so only their presence in both files is compared.
  for (const char* k : {"EXPOSURE", "AREASCAL", "BACKSCAL", "CORRSCAL", "DETCHANS", "TLMAX1",
                        "POISSERR", "QUALITY", "GROUPING", "BACKFILE", "CORRFILE", "RESPFILE",
                        "ANCRFILE"}) {
    EXPECT_NE(key(real, k), "<absent>") << k;
    EXPECT_NE(key(w.path, k), "<absent>") << k;
  }
  std::string u1, u2;
  EXPECT_EQ(column_type(w.path, "COUNTS", &u1), column_type(real, "COUNTS", &u2));
  EXPECT_EQ(u1, u2);
  // TLONG is CFITSIO's type code for a 32-bit integer column.
  EXPECT_EQ(column_type(w.path, "COUNTS"), TLONG);
}

TEST(Wtpha1, CountsBeyondThirtyTwoBitsAreNotWritten) {
  // 2147483648 is 2^31, one more than the largest 32-bit integer. NaN is here because it fails
  // every ordered comparison and so needs a test written to refuse it.
  for (float big : {3.0e9f, -3.0e9f, 2147483648.0f, std::nanf("")}) {
    std::vector<float> counts{1.0f, big, 2.0f};
    PhaSpectrum s = base();
    s.pha = counts.data();
    Written w;
    write(w, s);
    EXPECT_EQ(w.ierr, 3) << big;
    EXPECT_NE(w.err.find(" COUNTS too large for 32-bit integers"), std::string::npos)
        << w.err;
    EXPECT_NE(w.err.find("FATAL: Extension not written"), std::string::npos) << w.err;
  }
  std::vector<float> edge{2147483520.0f, -2147483520.0f, 0.0f};  // the largest floats below 2^31
  PhaSpectrum s = base();
  s.pha = edge.data();
  Written w;
  write(w, s);
  EXPECT_EQ(w.ierr, 0) << w.err;
}

}  // namespace
