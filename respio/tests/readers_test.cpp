/*
 * Tests the readers of a response file: matrix header and energy grid, EBOUNDS channels, and the
 * grouped matrix itself. Most tests describe an extension in a fixture struct, write it to a
 * temporary file, read it through one of the read_ helpers, and compare codes, values and captured
 * messages. Output variables start from marks such as -1, -7 or "x", so a test can tell a value
 * that was set from one left alone. The later tests check energies as they enter, then write and
 * read back a generated response and check known figures of a real one. The matrix reader needs
 * the first channel and channel count from its caller, so full readings take the header and
 * EBOUNDS first.
 */
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "respio/rmf_read.h"
#include "respio/rmf_write.h"
#include "testing/fits_read.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"
#include "util/format.h"

namespace {

using testkit::Key;
using testkit::capture_stdout;
using testkit::response::EboundsHdu;
using testkit::response::Matrix;
using testkit::response::MatrixHdu;
using testkit::response::MatrixRow;
using testkit::response::without;

// Every string gets a line end, the last one too, so an empty string stands for an empty output
// line.
std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  for (const std::string& l : ls) s += l + "\n";
  return s;
}

// The line CFITSIO's own text gives for a status. It is built at run time from the library's
// message and version, so that expected transcripts hold with any release.
std::string fits_line(int status) {
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(status, text);
  float version = 0;
  fits_get_version(&version);
  return " ... fitsio" + util::fmt_f(version, 6, 3) + " error message: " + std::string(text);
}

// Rows of equal shape: row i (from 0) spans 0.1 * (i + 1) to 0.1 * (i + 2) keV and has one group
// of 2 channels starting at channel 1, with values 0.5 and 0.25. The detchans argument goes only
// into the keywords and does not alter the rows.
MatrixHdu small_matrix(int rows, long long detchans) {
  MatrixHdu m;
  for (int i = 0; i < rows; ++i)
    m.rows.push_back({0.1f * static_cast<float>(i + 1), 0.1f * static_cast<float>(i + 2), 1, {1}, {2}, {0.5f, 0.25f}});
  m.keys = testkit::response::matrix_keys(detchans);
  return m;
}

// The row count and the keywords come from the same number here; a test that wants them to
// disagree has to change one afterwards.
EboundsHdu small_ebounds(int nchan) {
  EboundsHdu e;
  e.nchan = nchan;
  e.keys = testkit::response::ebounds_keys(nchan);
  return e;
}

// The starting values are marks that no file here supplies, so a field still holding one was not
// set by the reader.
struct Info {
  std::string telescop = "x", instrume = "x", detnam = "x", filter = "x", chantype = "x";
  std::string rmfversn = "x", hduclas3 = "x";
  float areascal = -1;
  int nchan = -7, nenerg = -7, ierr = -1;
  std::vector<float> elo, ehi;
  std::string out, fault;
};

// Arrays have exactly the capacity announced to the reader and are filled with -1, which shows
// both values written past the table and values written before a refusal. The extension name is
// used twice, to position the file and as an argument of the reader.
Info read_info(const std::string& path, const std::string& ext, int chatter, int capacity = 2500) {
  Info r;
  r.elo.assign(static_cast<std::size_t>(capacity), -1.0f);
  r.ehi = r.elo;
  util::FitsFile f = testkit::open_at(path, ext);
  r.out = capture_stdout([&] {
    respio::rdrmf3_info_(f, chatter, ext, r.telescop, r.instrume, r.detnam, r.filter, r.areascal,
                         r.chantype, 1, r.nchan, capacity, r.nenerg, r.elo.data(), r.ehi.data(),
                         r.rmfversn, r.hduclas3, r.ierr, &r.fault);
  });
  return r;
}

struct Ebd {
  std::string telescop, instrume, detnam, filter, chantype, rmfversn;
  float areascal = -1;
  int fchan = -7, nchan = -7, ierr = -1;
  std::vector<int> channel;
  std::vector<float> emin, emax;
  std::string out, fault;
};

// The capacity is both the size of the arrays and the limit passed on, so a count above it has to
// be refused before any row is stored. The file is opened at EBOUNDS, and the reader starts from
// that HDU.
Ebd read_ebd(const std::string& path, int chatter, int capacity) {
  Ebd r;
  r.channel.assign(static_cast<std::size_t>(capacity), -1);
  r.emin.assign(static_cast<std::size_t>(capacity), -1.0f);
  r.emax = r.emin;
  util::FitsFile f = testkit::open_at(path, "EBOUNDS");
  r.out = capture_stdout([&] {
    respio::rdebd3_(f, chatter, capacity, r.telescop, r.instrume, r.detnam, r.filter, r.areascal,
                    r.chantype, r.fchan, r.nchan, r.channel.data(), r.emin.data(), r.emax.data(),
                    r.rmfversn, r.ierr, &r.fault);
  });
  return r;
}

// ---- matrix header and grid ----

TEST(Rdrmf3InfoTest, ReadsTheHeaderAndTheGrid) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(3, 8);
  testkit::response::write_response_file(path, &m, nullptr);
  Info r = read_info(path, "MATRIX", 0);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.telescop, "CHANDRA");
  EXPECT_EQ(r.instrume, "ACIS");
  EXPECT_EQ(r.detnam, "ACIS-S3");
  EXPECT_EQ(r.filter, "NONE");
  EXPECT_EQ(r.chantype, "PI");
  EXPECT_EQ(r.rmfversn, "1.2.0");
  EXPECT_EQ(r.hduclas3, "REDIST");
  EXPECT_EQ(r.areascal, 1.0f);
  EXPECT_EQ(r.nchan, 8);
  EXPECT_EQ(r.nenerg, 3);
  EXPECT_EQ(r.elo[0], 0.1f);
  // The third row ends at 0.1 * 4, as small_matrix lays it out.
  EXPECT_EQ(r.ehi[2], 0.4f);
  EXPECT_EQ(r.elo[3], -1.0f);  // nothing past the table
}

TEST(Rdrmf3InfoTest, TranscriptAtChatterTwenty) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(2, 8);
  testkit::response::write_response_file(path, &m, nullptr);
  EXPECT_EQ(read_info(path, "MATRIX", 20).out,
            lines({" ... using rdrmf3 1.2.0", "", " ... read all the keywords", " ... reading the data",
                   " ... successfully read RSP_MATRIX data"}));
}

TEST(Rdrmf3InfoTest, MissingOptionalKeywords) {
  struct Case {
    std::string dropped;
    int chatter;
    std::string expected_out;
    std::function<void(const Info&)> check;
  };
  const std::string missing = fits_line(KEY_NO_EXIST);
  const std::string w = " WARNING - rdrmf3 1.2.0  :";
  const std::string ind(11, ' ');
  // Each case drops one keyword and expects the reading to go on with a substitute. TELESCOP
  // appears twice because its warning is silent at chatter 10 and printed at 20, while the
  // CHANTYPE note already appears at 1. Without HDUVERS2 the version comes from RMFVERSN, here
  // 1992a.
  const std::vector<Case> cases = {
      {"TELESCOP", 10, "", [](const Info& r) { EXPECT_EQ(r.telescop, "UNKNOWN"); }},
      {"TELESCOP", 20,
       lines({" ... using rdrmf3 1.2.0", "", w, ind + "Problem reading TELESCOP keyword", missing, "",
              " ... read all the keywords", " ... reading the data",
              " ... successfully read RSP_MATRIX data"}),
       [](const Info& r) { EXPECT_EQ(r.telescop, "UNKNOWN"); }},
      {"INSTRUME", 0, "", [](const Info& r) { EXPECT_EQ(r.instrume, "UNKNOWN"); }},
      {"FILTER", 0, "", [](const Info& r) { EXPECT_EQ(r.filter, "NONE"); }},
      {"DETNAM", 0, "", [](const Info& r) { EXPECT_EQ(r.detnam, "NONE"); }},
      {"EFFAREA", 0, "", [](const Info& r) { EXPECT_EQ(r.areascal, 1.0f); }},
      {"HDUCLAS3", 0, "", [](const Info& r) { EXPECT_EQ(r.hduclas3, ""); }},
      {"HDUVERS2", 0, "", [](const Info& r) { EXPECT_EQ(r.rmfversn, "1992a"); }},
      {"CHANTYPE", 1, lines({" ... setting CHANTYPE = UNKNOWN"}),
       [](const Info& r) { EXPECT_EQ(r.chantype, "UNKNOWN"); }},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("r.rmf");
    MatrixHdu m = small_matrix(2, 8);
    m.keys = without(m.keys, {c.dropped});
    testkit::response::write_response_file(path, &m, nullptr);
    Info r = read_info(path, "MATRIX", c.chatter);
    EXPECT_EQ(r.ierr, 0) << c.dropped;
    // The whole transcript is compared, so a missing keyword must cause no message beyond the one
    // listed for its chatter level.
    EXPECT_EQ(r.out, c.expected_out) << c.dropped;
    c.check(r);
  }
  // Neither version keyword: a blank version.
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(2, 8);
  m.keys = without(m.keys, {"HDUVERS2", "RMFVERSN"});
  testkit::response::write_response_file(path, &m, nullptr);
  EXPECT_EQ(read_info(path, "MATRIX", 0).rmfversn, "");
}

TEST(Rdrmf3InfoTest, FailuresEndTheReading) {
  struct Case {
    std::string name;
    std::vector<std::string> dropped;
    std::string lo_name;
    int ierr;
    std::string error_text;
  };
  // A missing DETCHANS ends with code 1 and a missing energy column with code 4. The column is
  // missing because the fixture writes it under another name, which leaves the table otherwise
  // sound.
  const Case cases[] = {
      {"no DETCHANS", {"DETCHANS"}, "ENERG_LO", 1, "Problem reading DETCHANS keyword"},
      {"no ENERG_LO", {}, "E_LOW", 4, "Problem finding ENERG_LO column"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("r.rmf");
    MatrixHdu m = small_matrix(2, 8);
    m.keys = without(m.keys, c.dropped);
    m.lo_name = c.lo_name;
    testkit::response::write_response_file(path, &m, nullptr);
    Info r = read_info(path, "MATRIX", 0);
    EXPECT_EQ(r.ierr, c.ierr) << c.name;
    // The FITS status expected in the message follows from the kind of failure: a keyword that
    // does not exist for code 1, a column not found for code 4.
    const int status = c.ierr == 1 ? KEY_NO_EXIST : COL_NOT_FOUND;
    // The code as a free-format record, then the error blocks.
    EXPECT_EQ(r.out, lines({" ERROR - rdrmf3 1.2.0:", "         " + c.error_text, "", "", "",
                            fits_line(status), "", " " + std::to_string(c.ierr),
                            " ERROR - rdrmf3 1.2.0:", "         Fatal - aborting", "", "", ""}))
        << c.name;
  }
}

TEST(Rdrmf3InfoTest, LowerCaseEnergyColumns) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(2, 8);
  // Column names match in any mixture of case, so these two must be found like ENERG_LO and
  // ENERG_HI.
  m.lo_name = "energ_lo";
  m.hi_name = "Energ_Hi";
  testkit::response::write_response_file(path, &m, nullptr);
  Info r = read_info(path, "MATRIX", 0);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.ehi[1], 0.3f);
}

TEST(Rdrmf3InfoTest, NoTableIsCodeFour) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  // Neither extension is written, leaving only the primary array. That HDU has no table rows to
  // count, and the reading stops at NAXIS2.
  testkit::response::write_response_file(path, nullptr, nullptr);
  Info r = read_info(path, "", 0);
  EXPECT_EQ(r.ierr, 4);
  EXPECT_NE(r.out.find("reading NAXIS2 keyword"), std::string::npos);
}

TEST(Rdrmf3InfoTest, MoreRowsThanTheArraysAreRefused) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(5, 8);
  testkit::response::write_response_file(path, &m, nullptr);
  // A capacity equal to the row count must be accepted: 5 rows fit 5 elements, and only 4 are too
  // few.
  Info exact = read_info(path, "MATRIX", 0, 5);
  EXPECT_EQ(exact.ierr, 0);
  EXPECT_EQ(exact.nenerg, 5);
  Info r = read_info(path, "MATRIX", 0, 4);
  EXPECT_EQ(r.ierr, respio::kReadTooLarge);
  EXPECT_EQ(r.nenerg, -7);  // the count that does not fit is not handed back
  EXPECT_NE(r.out.find("Energy Array dimension is too small"), std::string::npos) << r.out;
  // The refusal comes before any energy is copied, so not even the four rows that would fit are
  // stored.
  for (float v : r.elo) EXPECT_EQ(v, -1.0f);
}

TEST(Rdrmf3InfoTest, NegativeDetchansRefused) {
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  MatrixHdu m = small_matrix(2, 8);
  // The good DETCHANS is removed first so that the negative one is the only card of that name. It
  // gives the same code as a missing keyword, and the caller's nchan stays as it was.
  m.keys = without(m.keys, {"DETCHANS"});
  m.keys.push_back({"DETCHANS", -3LL, ""});
  testkit::response::write_response_file(path, &m, nullptr);
  Info r = read_info(path, "MATRIX", 0);
  EXPECT_EQ(r.ierr, 1);
  EXPECT_EQ(r.nchan, -7);
}

// ---- EBOUNDS ----

TEST(Rdebd3Test, CapacityIsAHardLimit) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  EboundsHdu e = small_ebounds(1024);
  testkit::response::write_response_file(path, nullptr, &e);
  Ebd ok = read_ebd(path, 0, 1024);
  EXPECT_EQ(ok.ierr, 0);
  EXPECT_EQ(ok.nchan, 1024);
  // Channels are numbered from 1 in this fixture, so the last of 1024 elements holds 1024.
  EXPECT_EQ(ok.channel[1023], 1024);
  Ebd small = read_ebd(path, 0, 1023);
  EXPECT_EQ(small.ierr, 5);
  EXPECT_EQ(small.nchan, -7);  // the count that does not fit is not handed back
  EXPECT_EQ(small.out, lines({" ERROR - rdebd3 1.1.0:", "         Channel Array dimension is too small",
                              "", "", "", " ERROR - rdebd3 1.1.0:", "         Fatal - aborting", "",
                              "", ""}));
  for (int c : small.channel) EXPECT_EQ(c, -1);
}

TEST(Rdebd3Test, FirstChannelFromTlmin) {
  struct Case {
    std::string name;
    std::optional<long long> tlmin;
    bool channel_first;
    int padding;
    int chatter;
    int fchan;
    std::string expected_out;
  };
  const std::string note = " ... assuming first legal channel in the detector is numbered channel 1";
  // TLMINn carries the number of the CHANNEL column, so the cases move that column: third, or
  // tenth behind 9 padding columns, where the index has two digits. With no such keyword the first
  // channel is taken as 1, with a note from chatter 1 on and the warning about the keyword at 20.
  const Case cases[] = {
      {"TLMIN1 0", 0LL, true, 0, 0, 0, ""},
      {"TLMIN1 1", 1LL, true, 0, 0, 1, ""},
      {"no TLMIN1", std::nullopt, true, 0, 1, 1, lines({note, ""})},
      {"no TLMIN1, chatter 20", std::nullopt, true, 0, 20,
       1,
       lines({" ... using rdebd3 1.1.0", "", " ... read all the keywords", " ... reading the data",
              " WARNING - rdebd3 1.1.0  :", std::string(11, ' ') + "Problem reading TLMIN1   keyword",
              fits_line(KEY_NO_EXIST), "", note, "", " ... successfully read EBOUNDS data"})},
      {"CHANNEL third, TLMIN3", 4LL, false, 0, 0, 4, ""},
      {"CHANNEL tenth, TLMIN10", 0LL, true, 9, 0, 0, ""},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    EboundsHdu e = small_ebounds(16);
    e.tlmin = c.tlmin;
    // The stored channel numbers start at the keyword's value, or at 1 without it, so the table
    // and the keyword agree in every case.
    e.fchan = c.tlmin.value_or(1);
    e.channel_first = c.channel_first;
    e.padding_columns = c.padding;
    testkit::response::write_response_file(path, nullptr, &e);
    Ebd r = read_ebd(path, c.chatter, 16);
    EXPECT_EQ(r.ierr, 0) << c.name;
    EXPECT_EQ(r.fchan, c.fchan) << c.name;
    EXPECT_EQ(r.out, c.expected_out) << c.name;
    EXPECT_EQ(r.channel[0], e.fchan) << c.name;
    EXPECT_FLOAT_EQ(r.emax[15], 0.16f) << c.name;
  }
}

TEST(Rdebd3Test, ColumnNamesAnyCaseAndChannelAsReal) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  EboundsHdu e = small_ebounds(8);
  e.channel_name = "channel";
  e.emin_name = "e_min";
  e.emax_name = "E_Max";
  // CHANNEL is stored as a 32-bit real here while the caller's array is of integers, so the values
  // have to be converted on the way.
  e.channel_tform = "1E";
  testkit::response::write_response_file(path, nullptr, &e);
  Ebd r = read_ebd(path, 0, 8);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.channel[7], 8);
  EXPECT_FLOAT_EQ(r.emin[1], 0.01f);
}

TEST(Rdebd3Test, MissingColumnsAndKeywords) {
  {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    EboundsHdu e = small_ebounds(8);
    // The missing energy column of EBOUNDS has its own code, 2, whereas the missing CHANNEL column
    // in the next block gives 4.
    e.with_emax = false;
    testkit::response::write_response_file(path, nullptr, &e);
    Ebd r = read_ebd(path, 0, 8);
    EXPECT_EQ(r.ierr, 2);
    EXPECT_EQ(r.out, lines({" ERROR - rdebd3 1.1.0:", "         Problem finding E_MAX column", "", "",
                            "", fits_line(COL_NOT_FOUND), "", " ERROR - rdebd3 1.1.0:",
                            "         Fatal - aborting", "", "", ""}));
  }
  {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    EboundsHdu e = small_ebounds(8);
    e.channel_name = "CHAN";
    testkit::response::write_response_file(path, nullptr, &e);
    EXPECT_EQ(read_ebd(path, 0, 8).ierr, 4);
  }
  {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    EboundsHdu e = small_ebounds(8);
    // None of these keywords is required. At chatter 1 only the CHANTYPE substitution is
    // mentioned; the warnings about unreadable keywords need 20.
    e.keys = without(e.keys, {"CHANTYPE", "TELESCOP", "EFFAREA", "HDUVERS2"});
    testkit::response::write_response_file(path, nullptr, &e);
    Ebd r = read_ebd(path, 1, 8);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.chantype, "UNKNOWN");
    EXPECT_EQ(r.telescop, "UNKNOWN");
    EXPECT_EQ(r.areascal, 1.0f);
    EXPECT_EQ(r.rmfversn, "");
    EXPECT_EQ(r.out, lines({" ... setting CHANTYPE = UNKNOWN"}));
    Ebd loud = read_ebd(path, 20, 8);
    EXPECT_NE(loud.out.find("Problem reading CHANTYPE keyword from EBOUNDS"), std::string::npos);
  }
}

// ---- the grouped matrix ----

struct MatrixRead {
  Matrix m{8, 4, 3};
  int nenerg = -7, ierr = -1;
  std::string out;
};

// The defaults suit the small fixtures: 8 channels, 4 energy bins and 3 groups. All matrix cells
// start at -1, so a cell the reader clears to 0 differs from one it never reaches.
MatrixRead read_matrix(const std::string& path, int fchan, int nchan, int maxchan = 8, int maxen = 4,
                       int maxgrp = 3) {
  MatrixRead r;
  r.m = Matrix(maxchan, maxen, maxgrp);
  std::fill(r.m.values.begin(), r.m.values.end(), -1.0f);
  util::FitsFile f = testkit::open_at(path, "MATRIX");
  r.out = capture_stdout([&] {
    respio::read_rmf_matrix(f, 0, fchan, nchan, maxchan, maxen, maxgrp, r.nenerg, r.m.ngrp.data(),
                            r.m.fchan.data(), r.m.nchan.data(), r.m.values.data(), r.ierr);
  });
  return r;
}

TEST(ReadRmfMatrixTest, FixedAndVariableRowsUnpacked) {
  // The same rows are written with variable-length and with fixed-width array columns, and both
  // must unpack to the same matrix.
  for (bool variable : {true, false}) {
    testkit::TempDir dir;
    const std::string path = dir.file("m.rmf");
    MatrixHdu m;
    m.variable = variable;
    m.keys = testkit::response::matrix_keys(8);
    // Row 1 has channels 1-2 and 5-7, its five values lying one after the other in the file;
    // unpacked they become 1 2 0 0 3 4 5 0. Row 2 has no group and must come out as zeros. Row 3
    // puts 9 in channel 8, the last one allowed.
    m.rows = {{0.1f, 0.2f, 2, {1, 5}, {2, 3}, {1, 2, 3, 4, 5}},
              {0.2f, 0.3f, 0, {}, {}, {}},
              {0.3f, 0.4f, 1, {8}, {1}, {9}}};
    testkit::response::write_response_file(path, &m, nullptr);
    MatrixRead r = read_matrix(path, 1, 8);
    ASSERT_EQ(r.ierr, 0) << r.out;
    EXPECT_EQ(r.nenerg, 3);
    EXPECT_EQ(r.m.ngrp[0], 2);
    EXPECT_EQ(r.m.first(1, 2), 5);
    EXPECT_EQ(r.m.count(1, 2), 3);
    const std::vector<float> row1(r.m.values.begin(), r.m.values.begin() + 8);
    EXPECT_EQ(row1, (std::vector<float>{1, 2, 0, 0, 3, 4, 5, 0}));
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(r.m.at(j, 2), 0.0f);
    EXPECT_EQ(r.m.at(8, 3), 9.0f);
    EXPECT_EQ(r.m.at(1, 4), -1.0f);  // nothing past the table
  }
}

TEST(ReadRmfMatrixTest, InconsistentRowsRefused) {
  struct Case {
    std::string name;
    bool variable;
    MatrixRow row;
    int nchan, maxchan, maxgrp;
    int ierr;
    std::string message_part;
  };
  // Each row breaks one rule. A group ends at its first channel plus its count less 1, so 7 with 3
  // channels ends at 9, beyond 8. The huge case adds up to 2147485000, more than a 32-bit int
  // holds, and must still be found out of range. The last case has a harmless row but asks for 9
  // channels in a matrix of 8, which is code 5 and not 6.
  const Case cases[] = {
      {"N_GRP above capacity", true, {0, 1, 4, {1, 2, 3, 4}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 8, 8, 3, 6,
       "N_GRP 4 outside 0..3"},
      {"negative N_GRP", true, {0, 1, -1, {}, {}, {}}, 8, 8, 3, 6, "N_GRP -1 outside"},
      {"N_GRP beyond the F_CHAN array", true, {0, 1, 2, {1}, {1, 1}, {1, 1}}, 8, 8, 3, 6,
       "exceeds the F_CHAN or N_CHAN elements"},
      {"N_GRP beyond the fixed width", false, {0, 1, 3, {1, 3}, {1, 1}, {1, 1}}, 8, 8, 3, 6,
       "exceeds the F_CHAN or N_CHAN elements"},
      {"channel below the first", true, {0, 1, 1, {0}, {2}, {1, 1}}, 8, 8, 3, 6, "outside channels 1..8"},
      {"channel beyond DETCHANS", true, {0, 1, 1, {7}, {3}, {1, 1, 1}}, 8, 8, 3, 6, "outside channels 1..8"},
      {"negative N_CHAN", true, {0, 1, 1, {2}, {-4}, {}}, 8, 8, 3, 6, "N_CHAN -4"},
      {"overlapping groups", true, {0, 1, 2, {1, 2}, {3, 1}, {1, 1, 1, 1}}, 8, 8, 3, 6, "overlapping"},
      {"MATRIX shorter than the groups", true, {0, 1, 1, {1}, {4}, {1, 1}}, 8, 8, 3, 6,
       "MATRIX holds 2 values for 4"},
      {"huge channel numbers", true, {0, 1, 1, {2147483000}, {2000}, {1}}, 8, 8, 3, 6, "outside channels"},
      {"DETCHANS beyond the matrix", true, {0, 1, 0, {}, {}, {}}, 9, 8, 3, 5, "Channel count outside"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("m.rmf");
    MatrixHdu m;
    m.variable = c.variable;
    m.keys = testkit::response::matrix_keys(8);
    // A valid row comes first, so the fault is met after one row has already passed. Even so the
    // caller's nenerg must stay at -7.
    m.rows = {{0.0f, 0.1f, 1, {1}, {1}, {7}}, c.row};
    testkit::response::write_response_file(path, &m, nullptr);
    MatrixRead r = read_matrix(path, 1, c.nchan, c.maxchan, 4, c.maxgrp);
    EXPECT_EQ(r.ierr, c.ierr) << c.name;
    EXPECT_NE(r.out.find(c.message_part), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Fatal - aborting"), std::string::npos) << c.name;
    EXPECT_EQ(r.nenerg, -7) << c.name;
  }
}

TEST(ReadRmfMatrixTest, DescriptorsOutsideTheHeapRefused) {
  struct Case {
    int col;
    LONGLONG length, offset;
  };
  // A descriptor is the length and heap offset of a row's array. The first case claims 1000
  // elements where the row has 4, and the other two keep a small length but point far past the
  // small heap.
  for (const Case& c : {Case{6, 1000, 0}, Case{6, 2, 1 << 20}, Case{4, 1, 4096}}) {
    testkit::TempDir dir;
    const std::string path = dir.file("m.rmf");
    MatrixHdu m;
    m.keys = testkit::response::matrix_keys(8);
    m.rows = {{0.0f, 0.1f, 1, {1}, {1}, {7}}, {0.1f, 0.2f, 1, {1}, {4}, {1, 2, 3, 4}}};
    testkit::response::write_response_file(path, &m, nullptr);
    {
      // Only the descriptor of row 2 is rewritten; the heap and the table's size stay the same.
      // The scope ends the writing handle before the file is opened for reading.
      int status = 0;
      util::FitsFile f = util::FitsFile::open(path + "[MATRIX]", READWRITE, status);
      fits_write_descript(f, c.col, 2, c.length, c.offset, &status);
      ASSERT_EQ(status, 0);
    }
    MatrixRead r = read_matrix(path, 1, 8);
    EXPECT_EQ(r.ierr, 6) << c.col << " " << c.length << " " << c.offset;
    EXPECT_NE(r.out.find("array of row 2 lies outside the heap"), std::string::npos) << r.out;
  }
}

TEST(ReadRmfMatrixTest, MoreRowsThanTheArraysAreRefused) {
  testkit::TempDir dir;
  const std::string path = dir.file("m.rmf");
  MatrixHdu m = small_matrix(5, 8);
  testkit::response::write_response_file(path, &m, nullptr);
  MatrixRead r = read_matrix(path, 1, 8, 8, 4, 3);
  EXPECT_EQ(r.ierr, respio::kReadTooLarge);
  // Five rows for four bins are refused as a whole, so every cell still has its mark.
  for (float v : r.m.values) EXPECT_EQ(v, -1.0f);
}

// ---- energies as they enter ----

// A response of six bins from 0.5 keV (0.5 keV wide) and 16 channels of
// 0.01 keV, every edge exact in 32 bits.
void write_energy_response(const std::string& path) {
  MatrixHdu m = small_matrix(6, 16);
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    // Bins touch at multiples of 0.5: row 1 runs from 0.5 to 1.0 and row 6 from 3.0 to 3.5. The
    // fault texts expected below quote these numbers, so a change here has to be carried over to
    // energy_cases().
    m.rows[i].elo = 0.5f * static_cast<float>(i + 1);
    m.rows[i].ehi = 0.5f * static_cast<float>(i + 2);
  }
  EboundsHdu e = small_ebounds(16);
  testkit::response::write_response_file(path, &m, &e);
}

// An error block as the message layer prints it: its header, then four
// lines of 9 blanks and characters 1-70, 71-141, 142-212 and 213-255 of the text.
std::string error_block(const std::string& header, const std::string& text) {
  std::string b = header + "\n";
  // The pairs are 0-based starts and lengths. The test against the text's size is needed because
  // substr throws for a start beyond the end, as the later pieces of a short text would have.
  for (const auto& [at, len] : {std::pair<std::size_t, std::size_t>{0, 70}, {70, 71}, {141, 71}, {212, 43}}) {
    std::string piece = at < text.size() ? text.substr(at, len) : "";
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    b += piece.empty() ? "\n" : std::string(9, ' ') + piece + "\n";
  }
  return b;
}

using EnergyCase = testkit::response::EnergyCell;


// One instance per altered cell, with the extension, column, row, value and expected fault text as
// the parameter; an empty fault text means the value must be accepted.
class EnergyColumnTest : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(EnergyColumnTest, CheckedAsItIsRead) {
  const EnergyCase& c = GetParam();
  testkit::TempDir dir;
  const std::string path = dir.file("r.rmf");
  write_energy_response(path);
  // A sound file is written first and then one cell is overwritten, so that cell is the only
  // possible cause of a fault.
  testkit::set_float_cell(path, c.ext, c.column, c.row, c.value);
  const bool matrix = c.ext == "MATRIX";
  int ierr = -1;
  std::string fault, out;
  if (matrix) {
    const Info r = read_info(path, "MATRIX", 0);
    ierr = r.ierr;
    fault = r.fault;
    out = r.out;
  } else {
    const Ebd r = read_ebd(path, 0, 16);
    ierr = r.ierr;
    fault = r.fault;
    out = r.out;
  }
  // An accepted value must also be silent: no message and an empty fault string at chatter 0.
  if (c.fault.empty()) {
    EXPECT_EQ(ierr, respio::kReadOk) << out;
    EXPECT_EQ(fault, "");
    EXPECT_EQ(out, "");
    return;
  }
  EXPECT_EQ(ierr, respio::kReadBadEnergy) << out;
  EXPECT_EQ(fault, c.fault);
  // The reader's own error blocks, always printed: the fault, then (with the
  // code first for the matrix) the end of the reading.
  const std::string routine = matrix ? " ERROR - rdrmf3 1.2.0:" : " ERROR - rdebd3 1.1.0:";
  // Only the matrix reader prints its code on a line of its own between the two error blocks.
  const std::string code = matrix ? " " + std::to_string(respio::kReadBadEnergy) + "\n" : "";
  EXPECT_EQ(out, error_block(routine, c.fault) + code + error_block(routine, "Fatal - aborting"));
}

std::vector<EnergyCase> energy_cases() {
  // The shared cases of bad cells come first; those added below depend on neighbouring rows or on
  // the edges of the allowed range.
  std::vector<EnergyCase> cases = testkit::response::bad_energy_cells(
      {{"MATRIX", "ENERG_LO", 3, 6}, {"MATRIX", "ENERG_HI", 3, 6}, {"EBOUNDS", "E_MIN", 8, 16}, {"EBOUNDS", "E_MAX", 8, 16}},
      true);
  // The grid's bins must rise; a bin may be empty.
  cases.push_back({"MATRIX_ENERG_LO_Falls", "MATRIX", "ENERG_LO", 4, 0.75f,
                   "column ENERG_LO, row 4: 0.75 is below the 1.5 of row 3: the energy bins must rise"});
  // Row 4 starts at 2, so an upper edge of 1.75 would turn the bin around. That is reported
  // against the row's own lower edge and not against the row before.
  cases.push_back({"MATRIX_ENERG_HI_FallsBelowItsLow", "MATRIX", "ENERG_HI", 4, 1.75f,
                   "column ENERG_HI, row 4: 1.75 is below the row's ENERG_LO 2"});
  // The altered cell is in row 3, but the fault is reported for row 4: 2.75 is still a proper end
  // for a bin starting at 1.5, and only the 2.5 that follows it falls.
  cases.push_back({"MATRIX_ENERG_HI_Falls", "MATRIX", "ENERG_HI", 3, 2.75f,
                   "column ENERG_HI, row 4: 2.5 is below the 2.75 of row 3: the energy bins must rise"});
  // Row 2 starts at 1.0, so this bin has no width. Equal edges are accepted; only falling ones are
  // refused.
  cases.push_back({"MATRIX_ENERG_HI_EmptyBin", "MATRIX", "ENERG_HI", 2, 1.0f, ""});
  // What real responses hold is read.
  cases.push_back({"MATRIX_ENERG_LO_Zero", "MATRIX", "ENERG_LO", 1, 0.0f, ""});
  // Zero belongs to the allowed range, while 1000 does not, so 999.9 in the next cases is close to
  // the upper end.
  cases.push_back({"EBOUNDS_E_MIN_Zero", "EBOUNDS", "E_MIN", 1, 0.0f, ""});
  cases.push_back({"EBOUNDS_E_MAX_JustBelowThousand", "EBOUNDS", "E_MAX", 0, 999.9f, ""});
  cases.push_back({"MATRIX_ENERG_HI_JustBelowThousand", "MATRIX", "ENERG_HI", 0, 999.9f, ""});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, EnergyColumnTest, ::testing::ValuesIn(energy_cases()), testkit::response::energy_cell_name);

// A grating response lists its channels in wavelength order: the channel
// energies fall, and are read.
TEST(Rdebd3Test, ChannelEnergiesInFallingOrderAreRead) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  write_energy_response(path);
  // Row 1 becomes 0.15 to 0.16 and row 16 becomes 0 to 0.01. Each channel keeps its lower edge
  // below its upper one while the sequence falls, which the energy grid of a matrix may not do.
  for (long row = 1; row <= 16; ++row) {
    testkit::set_float_cell(path, "EBOUNDS", "E_MIN", row, 0.01f * static_cast<float>(16 - row));
    testkit::set_float_cell(path, "EBOUNDS", "E_MAX", row, 0.01f * static_cast<float>(17 - row));
  }
  const Ebd r = read_ebd(path, 0, 16);
  EXPECT_EQ(r.ierr, 0) << r.out;
  EXPECT_FLOAT_EQ(r.emin[0], 0.15f);
  EXPECT_FLOAT_EQ(r.emax[15], 0.01f);
}

// The checks alone, as other readers of a response's energies call them.
TEST(EnergyFaultTest, ColumnAndGrid) {
  // The limits of a valid column: 0 itself is allowed, 999 is below 1000, and a count of 0 has
  // nothing to fault.
  const float good[] = {0.0f, 0.5f, 999.0f};
  EXPECT_EQ(respio::energy_column_fault("E_MIN", good, 3), "");
  EXPECT_EQ(respio::energy_column_fault("E_MIN", good, 0), "");
  const float bad[] = {0.5f, std::numeric_limits<float>::quiet_NaN(), -1.0f};
  EXPECT_EQ(respio::energy_column_fault("ENERG_LO", bad, 3),
            "column ENERG_LO, row 2: nan is not an energy from 0 to below 1000 keV");
  // The count limits the check: with 1 the not-a-number in the second element is never looked at.
  // With 3 it is reported alone, although the third element is negative too.
  EXPECT_EQ(respio::energy_column_fault("ENERG_LO", bad, 1), "");
  const float lo[] = {0.1f, 0.2f, 0.3f}, hi[] = {0.2f, 0.3f, 0.4f};
  EXPECT_EQ(respio::energy_grid_fault(lo, hi, 3), "");
  // The first fault in row order: row 2's ENERG_HI before row 3's ENERG_LO.
  const float lo2[] = {0.1f, 0.2f, -1.0f}, hi2[] = {0.2f, 1e38f, 0.4f};
  EXPECT_EQ(respio::energy_grid_fault(lo2, hi2, 3),
            "column ENERG_HI, row 2: 1e+38 is not an energy from 0 to below 1000 keV");
}

// ---- round trip ----

TEST(RoundTripTest, GroupedRowsWrittenAndReadBack) {
  // The capacities are much larger than the counts in use on purpose. The arrays are laid out by
  // capacity, so a routine that used a count as leading dimension would pick up wrong elements.
  constexpr int kMaxChan = 4096, kMaxEn = 2500, kMaxGrp = 100;
  constexpr int kChan = 256, kEn = 40, kFirst = 1;
  Matrix m(kMaxChan, kMaxEn, kMaxGrp);
  testkit::response::fill_gaussian_rows(m, kChan, kEn);
  int ierr = -1;
  capture_stdout([&] {
    // Grouping fills the counts, first channels and channel counts that the writer takes below, so
    // it has to run before the file is written, with the same threshold and capacities.
    respio::grprmf_(0, kMaxChan, kChan, kMaxEn, kEn, m.values.data(), 1e-6f, kMaxGrp, kFirst,
                    m.ngrp.data(), m.fchan.data(), m.nchan.data(), ierr);
  });
  ASSERT_EQ(ierr, 0);
  int max_groups = 0;
  for (int i = 0; i < kEn; ++i) max_groups = std::max(max_groups, m.ngrp[static_cast<std::size_t>(i)]);
  // With single groups the test would not show that several groups of a row are kept apart in the
  // file.
  ASSERT_GE(max_groups, 2);  // the rows really are grouped

  std::vector<float> elo(kMaxEn), ehi(kMaxEn), emin(kChan), emax(kChan);
  for (int i = 0; i < kEn; ++i) {
    // Both edges come from the same expression, so the end of one bin equals the start of the next
    // exactly and the grid passes the reader's check that bins rise.
    elo[static_cast<std::size_t>(i)] = 0.1f + 0.25f * static_cast<float>(i);
    ehi[static_cast<std::size_t>(i)] = 0.1f + 0.25f * static_cast<float>(i + 1);
  }
  for (int c = 0; c < kChan; ++c) {
    emin[static_cast<std::size_t>(c)] = 0.0146f * static_cast<float>(c);
    emax[static_cast<std::size_t>(c)] = 0.0146f * static_cast<float>(c + 1);
  }
  testkit::TempDir dir;
  const std::string path = dir.file("rt.rmf");
  {
    util::FitsFile f = testkit::response::create_with_empty_primary(path);
    int e1 = -1, e2 = -1;
    capture_stdout([&] {
      respio::wtrmf3_(f, 1, 0, {}, 0, {}, "1.2.0", "REDIST", "CHANDRA", "ACIS", " ", "NONE", 1.0f,
                      "PI", kFirst, kMaxChan, kChan, kMaxEn, kEn, elo.data(), ehi.data(), kMaxGrp,
                      m.ngrp.data(), m.fchan.data(), m.nchan.data(), m.values.data(), 1e-6f, e1);
      respio::wtebd3_(f, 1, 0, {}, 0, {}, "1.2.0", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI", kFirst,
                      kChan, emin.data(), emax.data(), e2);
    });
    ASSERT_EQ(e1, 0);
    ASSERT_EQ(e2, 0);
    // The file is closed and the result checked before it is verified and reopened by the readers.
    ASSERT_EQ(f.close(), 0);
  }
  EXPECT_TRUE(testkit::FitsVerifies(path));
  // The P in the format marks a variable-length column and the E 32-bit reals, so the rows were
  // stored without padding to a common width.
  EXPECT_EQ(testkit::card_value(path, "MATRIX", "TFORM6").value_or("").substr(0, 3), "'PE");

  Info info = read_info(path, "MATRIX", 0, kMaxEn);
  ASSERT_EQ(info.ierr, 0);
  EXPECT_EQ(info.nchan, kChan);
  EXPECT_EQ(info.nenerg, kEn);
  EXPECT_EQ(info.hduclas3, "REDIST");
  // The writer was given a blank detector name; the reader substitutes NONE, so this field does
  // not come back as it went in.
  EXPECT_EQ(info.detnam, "NONE");
  for (int i = 0; i < kEn; ++i) EXPECT_EQ(info.elo[static_cast<std::size_t>(i)], elo[static_cast<std::size_t>(i)]);

  Ebd ebd = read_ebd(path, 0, kMaxChan);
  ASSERT_EQ(ebd.ierr, 0);
  EXPECT_EQ(ebd.fchan, kFirst);
  EXPECT_EQ(ebd.nchan, kChan);
  EXPECT_EQ(ebd.emax[kChan - 1], emax[kChan - 1]);

  Matrix back(kMaxChan, kMaxEn, kMaxGrp);
  int nenerg = 0;
  {
    util::FitsFile f = testkit::open_at(path, "MATRIX");
    capture_stdout([&] {
      // The first channel comes from EBOUNDS and the channel count from the matrix header, which
      // is why both are read before the matrix.
      respio::read_rmf_matrix(f, 0, ebd.fchan, info.nchan, kMaxChan, kMaxEn, kMaxGrp, nenerg,
                              back.ngrp.data(), back.fchan.data(), back.nchan.data(),
                              back.values.data(), ierr);
    });
  }
  // These stop the test on failure because the loops below would otherwise compare rows that were
  // never read.
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(nenerg, kEn);
  for (int i = 1; i <= kEn; ++i) {
    ASSERT_EQ(back.ngrp[static_cast<std::size_t>(i - 1)], m.ngrp[static_cast<std::size_t>(i - 1)]) << i;
    for (int g = 1; g <= m.ngrp[static_cast<std::size_t>(i - 1)]; ++g) {
      EXPECT_EQ(back.first(i, g), m.first(i, g));
      EXPECT_EQ(back.count(i, g), m.count(i, g));
    }
    for (int j = 1; j <= kChan; ++j) {
      const float v = m.at(j, i);
      // A value not above the threshold falls outside the groups and comes back as 0. This
      // expectation needs every bin to stay below the group capacity of 100, since a last group
      // that takes all remaining channels would keep small values as well.
      EXPECT_EQ(back.at(j, i), v > 1e-6f ? v : 0.0f) << "channel " << j << " energy " << i;
    }
  }
}

// ---- the real response ----

TEST(RealResponseTest, MatrixGridEboundsAndGroups) {
  SKIP_WITHOUT_REALDATA("3c273.rmf");
  const std::string path = testkit::realdata_dir() + "/3c273.rmf";
  Info info = read_info(path, "MATRIX", 0, 2500);
  ASSERT_EQ(info.ierr, 0) << info.out;
  EXPECT_EQ(info.out, "");
  EXPECT_EQ(info.nenerg, 1090);
  EXPECT_EQ(info.nchan, 1024);
  EXPECT_EQ(info.telescop, "CHANDRA");
  EXPECT_EQ(info.instrume, "ACIS");
  EXPECT_EQ(info.filter, "NONE");
  EXPECT_EQ(info.detnam, "NONE");
  EXPECT_EQ(info.chantype, "PI");
  EXPECT_EQ(info.hduclas3, "REDIST");
  EXPECT_EQ(info.rmfversn, "1.2.0");
  EXPECT_EQ(info.areascal, 1.0f);
  EXPECT_NEAR(info.elo[0], 0.1f, 1e-6);
  EXPECT_NEAR(info.ehi[1089], 11.0f, 1e-4);
  // Every bin starts exactly where the one before it ends, so the comparison has no tolerance; the
  // loop starts at 1 because the first bin has no predecessor.
  for (int i = 1; i < 1090; ++i) EXPECT_EQ(info.elo[static_cast<std::size_t>(i)], info.ehi[static_cast<std::size_t>(i - 1)]);
  // The grid does not fit smaller arrays.
  EXPECT_EQ(read_info(path, "MATRIX", 0, 1089).ierr, respio::kReadTooLarge);

  Ebd ebd = read_ebd(path, 0, 4096);
  ASSERT_EQ(ebd.ierr, 0) << ebd.out;
  EXPECT_EQ(ebd.nchan, 1024);
  EXPECT_EQ(ebd.fchan, 1);
  EXPECT_EQ(ebd.channel[0], 1);  // stored as a 32-bit real
  EXPECT_EQ(ebd.channel[1023], 1024);
  for (int c = 1; c < 1024; ++c) EXPECT_LE(ebd.emin[static_cast<std::size_t>(c - 1)], ebd.emin[static_cast<std::size_t>(c)]);
  EXPECT_EQ(read_ebd(path, 0, 1023).ierr, 5);

  Matrix m(4096, 2500, 100);
  int nenerg = 0, ierr = -1;
  {
    util::FitsFile f = testkit::open_at(path, "MATRIX");
    const std::string out = capture_stdout([&] {
      respio::read_rmf_matrix(f, 0, ebd.fchan, info.nchan, 4096, 2500, 100, nenerg, m.ngrp.data(),
                              m.fchan.data(), m.nchan.data(), m.values.data(), ierr);
    });
    ASSERT_EQ(ierr, 0) << out;
  }
  EXPECT_EQ(nenerg, 1090);
  long groups = 0, elements = 0;
  for (int i = 1; i <= nenerg; ++i) {
    groups += m.ngrp[static_cast<std::size_t>(i - 1)];
    // Each group's channel count is also the number of matrix values stored for it, so this sum
    // over all bins is the number of stored elements.
    for (int g = 1; g <= m.ngrp[static_cast<std::size_t>(i - 1)]; ++g) elements += m.count(i, g);
    double sum = 0;
    for (int j = 1; j <= 1024; ++j) sum += m.at(j, i);
    EXPECT_GT(sum, 0.0) << i;
    // A row of a redistribution matrix shares out one photon among the channels, so its sum should
    // not exceed 1; the extra 0.01 leaves room for rounding in the file. The lower check finds
    // rows that were not unpacked.
    EXPECT_LT(sum, 1.01) << i;
  }
  EXPECT_EQ(groups, 2002);     // NUMGRP of the file
  EXPECT_EQ(elements, 61834);  // NUMELT of the file
}

}  // namespace
