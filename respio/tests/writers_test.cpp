/*
 * Drives the response routines wtrmf3_, wtebd3_ and grprmf_ and checks the status they hand back,
 * the text they print and, for the two writers, the FITS file read back from disk. A MATRIX test
 * fills a MatrixCall, lets groups() lay out the rows, then calls write_file(), which creates,
 * writes and closes the file before helpers reopen it by path. Order matters in that set-up: a
 * replacement matrix goes in before groups(), and deliberate damage to group counts or energies
 * goes in after it. Tests that write files work in their own temporary folders, so nothing carries
 * over between them.
 */
#include <gtest/gtest.h>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "respio/rmf_read.h"
#include "respio/rmf_write.h"
#include "testing/fits_read.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

using testkit::capture_stdout;
using testkit::card_comment;
using testkit::card_value;
using testkit::header_cards;
using testkit::response::Matrix;

// Appends a newline to each item, so an empty string in the list stands for a blank printed line
// and the last line is terminated too. The expected transcripts depend on this because they are
// compared whole.
std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  for (const std::string& l : ls) s += l + "\n";
  return s;
}

// What a caller hands to the MATRIX writer, with the calculator's settings.
struct MatrixCall {
  std::string version = "1.2.0";
  std::string hduclas3 = "REDIST";
  // A blank name makes the writer leave DETNAM out of the header, so a test that expects the
  // keyword has to set this.
  std::string detnam = " ";
  std::string chantype = "PI";
  int fchan = 1;
  // The number of channels declared to the writer, kept apart from the capacity m.maxchan so that
  // a test can make the two disagree. It starts at 0 and groups() does not set it, so each test
  // gives its own value.
  int nchan = 0;
  int nenerg = 0;
  int chatter = 0;
  // Room for 8 channels, 4 energy bins and 4 groups per bin. Refusal messages such as "outside
  // 0..4" follow from these sizes. A test that needs more assigns a new Matrix before it calls
  // groups().
  Matrix m{8, 4, 4};
  // Empty until groups() runs energies(), and sized to m.maxen at that moment. Replacing m by one
  // with more bins afterwards would leave them too short for the capacity that write() declares.
  std::vector<float> elo, ehi;
  std::vector<std::string> hist, comm;

  // Groups built by the caller by hand: rows[i] is the list of (first, count).
  void groups(const std::vector<std::vector<std::pair<int, int>>>& rows) {
    // The outer list sets the number of energy bins, so an empty inner list is a bin without
    // groups and still becomes a row. There must be no more rows than m.maxen and no more groups
    // in a row than m.maxgrp, because nothing here checks the indices.
    nenerg = static_cast<int>(rows.size());
    for (int i = 1; i <= nenerg; ++i) {
      const auto& r = rows[static_cast<std::size_t>(i - 1)];
      m.ngrp[static_cast<std::size_t>(i - 1)] = static_cast<int>(r.size());
      for (int g = 1; g <= static_cast<int>(r.size()); ++g) {
        // first() and count() take bin and group numbers counted from 1, while ngrp and the lists
        // count from 0, hence the shifts by one.
        m.first(i, g) = r[static_cast<std::size_t>(g - 1)].first;
        m.count(i, g) = r[static_cast<std::size_t>(g - 1)].second;
      }
    }
    // Runs last and overwrites both energy arrays, so a test that wants a special energy has to
    // store it after groups() returns.
    energies();
  }
  // Gives bin i, counted from 0, the range 0.1*(i+1) to 0.1*(i+2), so the first bin runs from 0.1
  // to 0.2. The upper edge of a bin and the lower edge of the next come from the same product and
  // are therefore exactly equal. Bins above nenerg are filled as well, up to the full capacity.
  void energies() {
    elo.assign(static_cast<std::size_t>(m.maxen), 0.0f);
    ehi.assign(static_cast<std::size_t>(m.maxen), 0.0f);
    for (int i = 0; i < m.maxen; ++i) {
      elo[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i + 1);
      ehi[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i + 2);
    }
  }
  // Passes capacities (maxchan, maxen, maxgrp) next to the counts in use (nchan, nenerg), which is
  // what lets the refusal tests set one against the other. The fixed 1.0f and 1e-6f come back as
  // EFFAREA and LO_THRES in the header test.
  int write(fitsfile* f) {
    // Starts at a value that is not success, so a writer that returned without setting it would
    // fail the checks for 0.
    int ierr = -1;
    respio::wtrmf3_(f, chatter, static_cast<int>(hist.size()), hist, static_cast<int>(comm.size()),
                    comm, version, hduclas3, "CHANDRA", "ACIS", detnam, "NONE", 1.0f, chantype,
                    fchan, m.maxchan, nchan, m.maxen, nenerg, elo.data(), ehi.data(), m.maxgrp,
                    m.ngrp.data(), m.fchan.data(), m.nchan.data(), m.values.data(), 1e-6f, ierr);
    return ierr;
  }
  // Writes a file with an empty primary and the MATRIX extension.
  int write_file(const std::string& path, std::string* out = nullptr) {
    int ierr = -1;
    util::FitsFile f = testkit::response::create_with_empty_primary(path);
    const std::string o = capture_stdout([&] { ierr = write(f); });
    if (out) *out = o;
    // The file is closed before returning because the callers inspect it by path, and the data
    // must have reached the disk by then.
    EXPECT_EQ(f.close(), 0);
    return ierr;
  }
};

// Writes EBOUNDS with made-up channel edges: channel i, counted from 0, spans 0.0146*i to
// 0.0146*(i+1), whatever fchan is. No history or comment lines are passed, so a HISTORY card in
// the result comes from the writer itself. RowsReadBack repeats these formulas and must change
// with them.
int write_ebounds(fitsfile* f, int chatter, const std::string& version, const std::string& chantype,
                  const std::string& detnam, int fchan, int nchan) {
  std::vector<float> lo(static_cast<std::size_t>(nchan)), hi(lo.size());
  for (int i = 0; i < nchan; ++i) {
    lo[static_cast<std::size_t>(i)] = 0.0146f * static_cast<float>(i);
    hi[static_cast<std::size_t>(i)] = 0.0146f * static_cast<float>(i + 1);
  }
  int ierr = -1;
  respio::wtebd3_(f, chatter, 0, {}, 0, {}, version, "CHANDRA", "ACIS", detnam, "NONE", 1.0f,
                  chantype, fchan, nchan, lo.data(), hi.data(), ierr);
  return ierr;
}

// Returns the MATRIX values of one row, counted from 1, at the length stored for that row. A
// fixed-length column gives its full width, padding included, and a variable-length one gives just
// that row's own count, so callers can check the length as well as the values.
std::vector<float> row_values(const std::string& path, const std::string& ext, int row) {
  util::FitsFile f = testkit::open_at(path, ext);
  int status = 0, col = 0, type = 0;
  long repeat = 0, width = 0;
  // CFITSIO calls do nothing once status is above zero, so one check at the end covers the whole
  // chain.
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("MATRIX"), &col, &status);
  fits_get_coltype(f, col, &type, &repeat, &width, &status);
  long n = repeat;
  // CFITSIO reports a variable-length column by a negative type code. The repeat count then says
  // nothing about the row, and its real length has to come from the descriptor: for rows of 5, 3
  // and 1 values, row 2 gives n = 3.
  if (type < 0) {
    long offset = 0;
    fits_read_descript(f, col, row, &n, &offset, &status);
  }
  std::vector<float> v(static_cast<std::size_t>(n));
  // An empty row is a valid result, so the read is skipped and the empty vector is returned.
  if (n > 0) fits_read_col(f, TFLOAT, col, row, 1, n, nullptr, v.data(), nullptr, &status);
  EXPECT_EQ(status, 0);
  return v;
}

// ---- format versions ----

TEST(WtrmfFormatTest, VersionFamilies) {
  struct Case {
    std::string version;
    int ierr;
    // Counts the primary, so 1 means that no extension was added and 2 that MATRIX was written.
    int hdus;
    std::string expected_out;  // at chatter 1
  };
  const std::string reset = " ...... Resetting format (HDUVERS2) to 1.2.0";
  const Case cases[] = {
      {"2.0.0", 15, 1,
       lines({" ERROR - wtrmf3 1.3.0:", "         Format/subroutine mismatch", "", "", "",
              " ...  This routine writes only the 1.*.* family of formats", "",
              " ......  requested format: 2.0.0", ""})},
      {"1.1.0", 0, 2, lines({" ...... wtrmf3 Old format requested: 1.1.0", "", reset, ""})},
      {"1.0.0", 0, 2, lines({" ...... wtrmf3 Old format requested: 1.0.0", "", reset, ""})},
      {"1.7.0", 0, 2,
       lines({" ERROR - wtrmf3 1.3.0:", "         Unknown format: 1.7.0", "", "", "", reset, ""})},
      {"1.2.0", 0, 2, ""},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("v.rmf");
    MatrixCall call;
    call.version = c.version;
    // The notices about versions are compared at this level. The progress lines start at 15 and
    // would otherwise mix into the text.
    call.chatter = 1;
    call.nchan = 8;
    call.groups({{{1, 2}}});
    std::string out;
    EXPECT_EQ(call.write_file(path, &out), c.ierr) << c.version;
    EXPECT_EQ(out, c.expected_out) << c.version;
    EXPECT_EQ(testkit::hdu_count(path), c.hdus) << c.version;
    EXPECT_TRUE(testkit::FitsVerifies(path)) << c.version;
    // A refused version leaves just the primary, so there is no MATRIX header to look into. In the
    // other cases the stored version is the one actually written, not the one asked for.
    if (c.hdus == 2) {
      // Values come back as they stand on the card, with quotes and with the text padded by blanks
      // to eight characters.
      EXPECT_EQ(card_value(path, "MATRIX", "HDUVERS2"), "'1.2.0   '") << c.version;
    }
  }
}

TEST(WtebdFormatTest, VersionTwoWritesNothing) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  util::FitsFile f = testkit::response::create_with_empty_primary(path);
  int ierr = -1;
  const std::string out = capture_stdout([&] { ierr = write_ebounds(f, 1, "2.0.0", "PI", " ", 1, 4); });
  EXPECT_EQ(ierr, 15);
  EXPECT_EQ(out, lines({" ERROR - wtebd3 1.0.0:", "         Format/subroutine mismatch", "", "", "",
                        " ...  This routine writes only the 1.*.* family of formats", "",
                        " ......  requested format: 2.0.0", ""}));
  // Uses the same open file after the refusal. The count of 2 below therefore proves two things:
  // the refused call added nothing, and the file could still take an extension afterwards.
  const std::string old = capture_stdout([&] { ierr = write_ebounds(f, 1, "1.1.0", "PI", " ", 1, 4); });
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(old, lines({" ...... wtebd3 Old format requested: 1.1.0", "",
                        " ...... Resetting format (HDUVERS2) to 1.2.0", ""}));
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(testkit::hdu_count(path), 2);
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

// ---- extension names and class comments ----

TEST(WtrmfHeaderTest, Hduclas3NamesTheExtension) {
  struct Case {
    std::string hduclas3, extname, comment;
  };
  // Trailing blanks do not matter, as "REDIST   " shows, but case does: "redist" gets the warning
  // comment and the SPECRESP MATRIX name. Any value here other than REDIST leads to that name,
  // whether it is approved or not.
  const Case cases[] = {
      {"REDIST", "MATRIX", "photon redistribution matrix (only)"},
      {"REDIST   ", "MATRIX", "photon redistribution matrix (only)"},
      {"FULL", "SPECRESP MATRIX", "convolved w/ all effects (det + optics)"},
      {"DETECTOR", "SPECRESP MATRIX", "convolved w/ detector effects (only)"},
      {"redist", "SPECRESP MATRIX", "WARNING This is NOT an OGIP-approved value"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("h.rmf");
    MatrixCall call;
    call.hduclas3 = c.hduclas3;
    call.nchan = 8;
    call.groups({{{1, 2}}});
    ASSERT_EQ(call.write_file(path), 0);
    // The card is looked up under the expected extension name, so this line checks the name and
    // the comment together.
    EXPECT_EQ(card_comment(path, c.extname, "HDUCLAS3"), c.comment) << c.hduclas3;
    EXPECT_TRUE(testkit::FitsVerifies(path));
  }
}

TEST(WtrmfHeaderTest, KeywordsInOrderWithTheirComments) {
  testkit::TempDir dir;
  const std::string path = dir.file("k.rmf");
  MatrixCall call;
  call.detnam = "ACIS-S3";
  call.nchan = 8;
  call.hist = {"first history", "second history"};
  call.comm = {"a comment"};
  // Two bins with one group each. No row holds more than two values.
  call.groups({{{1, 2}}, {{3, 1}}});
  ASSERT_EQ(call.write_file(path), 0);
  std::vector<std::string> cards = header_cards(path, "MATRIX");
  std::vector<std::string> after;
  bool seen = false;
  // Collects the cards from TLMIN4 to the end of the header and so skips the structural and column
  // keywords before it. The rfind call with position 0 is a test for a prefix.
  for (const std::string& c : cards) {
    if (c.rfind("TLMIN4", 0) == 0) seen = true;
    if (seen) after.push_back(c);
  }
  // The order counts as well as the text. TLMAX4 is 8 because the channels start at 1 and there
  // are 8 of them, and the caller's history lines come before the one the writer adds.
  const std::vector<std::string> expected = {
      "TLMIN4  =                    1 / Minimuum value legally allowed in column 4",
      "TLMAX4  =                    8 / Maximum value legally allowed in column 4",
      "HDUCLASS= 'OGIP    '           / format conforms to OGIP standard",
      "HDUCLAS1= 'RESPONSE'           / dataset relates to spectral response",
      "HDUVERS1= '1.0.0   '           / Version of family of formats",
      "HDUCLAS2= 'RSP_MATRIX'         / dataset is a spectral response matrix",
      "HDUVERS2= '1.2.0   '           / Version of format (OGIP memo CAL/GEN/92-002a)",
      "HDUCLAS3= 'REDIST  '           / photon redistribution matrix (only)",
      "TELESCOP= 'CHANDRA '           / mission/satellite name",
      "INSTRUME= 'ACIS    '           / instrument/detector name",
      "DETNAM  = 'ACIS-S3 '           / specific detector name in use",
      "FILTER  = 'NONE    '           / filter in use",
      "DETCHANS=                    8 / total number of detector channels",
      "CHANTYPE= 'PI      '           / Detector Channel Type in use (PHA or PI)",
      "LO_THRES=             0.000001 / lower threshold for stored matrix",
      "EFFAREA =             1.000000 / Area scaling factor",
      "RMFVERSN= '1992a   '           / OGIP classification of FITS format",
      "HISTORY first history",
      "HISTORY second history",
      "HISTORY RSP_MATRIX extension written by wtrmf3 1.3.0",
      "COMMENT a comment",
  };
  // Stops the test on a different count, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Cards may be filled with blanks at the end, which the expected strings leave out.
    std::string a = after[i];
    while (!a.empty() && a.back() == ' ') a.pop_back();
    EXPECT_EQ(a, expected[i]);
  }
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

TEST(WtrmfHeaderTest, ThresholdKeywordIsAStandardEightCharacterName) {
  // A nine-character name would become a HIERARCH card that OGIP readers never find.
  testkit::TempDir dir;
  const std::string path = dir.file("t.rmf");
  MatrixCall call;
  call.nchan = 8;
  call.groups({{{1, 2}}});
  ASSERT_EQ(call.write_file(path), 0);
  EXPECT_EQ(card_value(path, "MATRIX", "LO_THRES"), "0.000001");
  for (const std::string& c : header_cards(path, "MATRIX")) EXPECT_EQ(c.find("HIERARCH"), std::string::npos);
}

TEST(WtrmfHeaderTest, BlankDetectorNameWritesNoDetnam) {
  testkit::TempDir dir;
  const std::string path = dir.file("d.rmf");
  MatrixCall call;
  call.nchan = 8;
  call.groups({{{1, 2}}});
  // Writes both extensions into one file, with blank names of different length (one space and
  // three), so the rule is checked for both writers.
  util::FitsFile f = testkit::response::create_with_empty_primary(path);
  capture_stdout([&] {
    EXPECT_EQ(call.write(f), 0);
    EXPECT_EQ(write_ebounds(f, 0, "1.2.0", "PI", "   ", 1, 8), 0);
  });
  ASSERT_EQ(f.close(), 0);
  EXPECT_FALSE(card_value(path, "MATRIX", "DETNAM"));
  EXPECT_FALSE(card_value(path, "EBOUNDS", "DETNAM"));
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

// ---- MATRIX layout ----

TEST(WtrmfLayoutTest, FixedOrVariable) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::pair<int, int>>> rows;
    std::string tform_groups, tform_matrix, pcount;
  };
  // PCOUNT is the size in bytes of the heap that holds variable-length data, at 4 bytes per float.
  // Rows of 5, 3 and 1 give 9 values and 36 bytes; the two-group case has 2+3+1 = 6 values and 24
  // bytes. Fixed columns have no heap and give 0.
  const Case cases[] = {
      {"two values a row", {{{1, 2}}, {{3, 2}}, {{5, 2}}}, "1I", "2E", "0"},
      {"equal rows of five", {{{1, 5}}, {{2, 5}}, {{4, 5}}}, "1I", "5E", "0"},
      {"rows of 5, 3, 1", {{{1, 5}}, {{2, 3}}, {{8, 1}}}, "1I", "PE(5)", "36"},
      {"rows of at most 3", {{{1, 3}}, {{1, 1}}, {{2, 2}}}, "1I", "3E", "0"},
      {"two groups", {{{1, 2}, {5, 3}}, {{2, 1}}, {}}, "2I", "PE(5)", "24"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("l.rmf");
    MatrixCall call;
    call.nchan = 8;
    // Gives every cell a different value, so a value taken from the wrong channel or bin shows up
    // in the comparison.
    for (std::size_t k = 0; k < call.m.values.size(); ++k) call.m.values[k] = static_cast<float>(k + 1);
    call.groups(c.rows);
    ASSERT_EQ(call.write_file(path), 0) << c.name;
    // The six blanks bring the two-character formats of these cases to the eight characters a FITS
    // string value is padded to.
    EXPECT_EQ(card_value(path, "MATRIX", "TFORM4"), "'" + c.tform_groups + "      '") << c.name;
    std::string tm = card_value(path, "MATRIX", "TFORM6").value_or("");
    // Cuts off the opening quote and the padding. The index of the last useful character equals
    // the length wanted, because the text starts at index 1: in "'PE(5)   '" the bracket is at
    // index 5, and substr(1, 5) gives PE(5).
    EXPECT_EQ(tm.substr(1, tm.find_last_not_of(" '")), c.tform_matrix) << c.name;
    EXPECT_EQ(card_value(path, "MATRIX", "PCOUNT"), c.pcount) << c.name;
    EXPECT_TRUE(testkit::FitsVerifies(path)) << c.name;
    // Values group after group, channel after channel; zeros after a short
    // row of the fixed layout.
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // Builds the row in the order the file should have it. Groups {1,2} and {5,3} give channels
      // 1, 2, 5, 6 and 7, packed without a gap for channels 3 and 4.
      std::vector<float> expect;
      for (auto [first, count] : c.rows[i])
        for (int ch = first; ch < first + count; ++ch) expect.push_back(call.m.at(ch, static_cast<int>(i) + 1));
      std::vector<float> got = row_values(path, "MATRIX", static_cast<int>(i) + 1);
      // Pads to the column width for fixed columns: a row with one value in a 3E column must read
      // back as that value and two zeros. Variable rows are not padded, so there the comparison
      // also checks the length.
      if (c.pcount == "0") expect.resize(got.size(), 0.0f);
      EXPECT_EQ(got, expect) << c.name << " row " << i + 1;
    }
  }
}

// The middle row has no groups. In a variable-length column it must read back empty, and in a
// fixed one it must be zeros over the full width of 2.
TEST(WtrmfLayoutTest, RowWithoutGroups) {
  for (bool variable : {false, true}) {
    testkit::TempDir dir;
    const std::string path = dir.file("z.rmf");
    MatrixCall call;
    call.nchan = 8;
    // With 0.5 in every cell, a value copied by mistake into the empty row could not be taken for
    // a padding zero.
    for (float& v : call.m.values) v = 0.5f;
    if (variable)
      call.groups({{{1, 5}}, {}, {{2, 1}}});
    else
      call.groups({{{1, 2}}, {}, {{2, 2}}});
    ASSERT_EQ(call.write_file(path), 0);
    std::vector<float> got = row_values(path, "MATRIX", 2);
    if (variable)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(got, std::vector<float>(2, 0.0f));
    EXPECT_TRUE(testkit::FitsVerifies(path));
  }
}

TEST(WtrmfLayoutTest, EveryRowEmpty) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  MatrixCall call;
  call.nchan = 8;
  call.groups({{}, {}});
  ASSERT_EQ(call.write_file(path), 0);
  // With no values in any row the column still exists, with width zero, which FITS allows.
  EXPECT_EQ(card_value(path, "MATRIX", "TFORM6"), "'0E      '");
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

TEST(WtrmfLayoutTest, FirstChannelZero) {
  testkit::TempDir dir;
  const std::string path = dir.file("c0.rmf");
  MatrixCall call;
  call.fchan = 0;
  call.nchan = 8;
  // The matrix is addressed by position from 1 whatever the first channel is. With fchan = 0,
  // positions 1 and 2 are channels 0 and 1, which the group {0, 2} selects.
  call.m.at(1, 1) = 7.0f;
  call.m.at(2, 1) = 8.0f;
  call.groups({{{0, 2}}});
  ASSERT_EQ(call.write_file(path), 0);
  EXPECT_EQ(card_value(path, "MATRIX", "TLMIN4"), "0");
  // The last legal channel is fchan + nchan - 1, here 0 + 8 - 1 = 7.
  EXPECT_EQ(card_value(path, "MATRIX", "TLMAX4"), "7");
  EXPECT_EQ(row_values(path, "MATRIX", 1), (std::vector<float>{7.0f, 8.0f}));
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

TEST(WtrmfLayoutTest, ProgressTranscriptAtChatterFifteen) {
  testkit::TempDir dir;
  const std::string path = dir.file("p.rmf");
  MatrixCall call;
  call.chatter = 15;
  call.nchan = 8;
  call.groups({{{1, 2}}});
  std::string out;
  ASSERT_EQ(call.write_file(path, &out), 0);
  // The two "Max #" lines report the longest row: one group and two values here. Those numbers
  // also decide the column widths and the "Fixed length" line.
  EXPECT_EQ(out, lines({" ...  using wtrmf3 1.3.0", "",
                        " ...  Max # elements in F_CHAN & N_CHAN arrays =    1", "",
                        " ...  Max # elements in MATRIX array =    2", "",
                        " ... Using Fixed length array for MATRIX column", "",
                        " ... new extension created", " ... written the extension header keywords", "",
                        " ... written the OGIP required keywords", " ... written the history keywords",
                        " ... written the comment keywords", " ... defined the data structure",
                        " ... successfully written RSP_MATRIX data"}));
  EXPECT_TRUE(testkit::FitsVerifies(path));
  // Below the threshold the writer is silent.
  call.chatter = 14;
  ASSERT_EQ(call.write_file(path, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

TEST(WtrmfLayoutTest, RowsBeyondTheOldBuffers) {
  // More than 10 groups and more than 20000 values in a row are written whole.
  testkit::TempDir dir;
  const std::string path = dir.file("big.rmf");
  MatrixCall call;
  // Replaces the default matrix before groups() is called, so that the energy arrays follow the
  // new capacity of 2 bins and the 12 groups fit within the 100 allowed.
  call.m = Matrix(25000, 2, 100);
  call.nchan = 25000;
  std::vector<std::pair<int, int>> many;
  // Groups of 3 channels starting at 1, 11 and so on up to 111, with gaps between them, so the
  // first row holds 12 * 3 = 36 values.
  for (int g = 0; g < 12; ++g) many.push_back({1 + 10 * g, 3});
  for (std::size_t k = 0; k < call.m.values.size(); ++k) call.m.values[k] = static_cast<float>(k % 1000);
  call.groups({many, {{1, 25000}}});
  ASSERT_EQ(call.write_file(path), 0);
  // The column is as wide as the row with the most groups, although the second row has just one.
  EXPECT_EQ(card_value(path, "MATRIX", "TFORM4"), "'12I     '");
  std::vector<float> got = row_values(path, "MATRIX", 2);
  ASSERT_EQ(got.size(), 25000u);
  // Looks at the last of the 25000 values, the one that would be lost or wrong if the row were cut
  // short.
  EXPECT_EQ(got[24999], call.m.at(25000, 2));
  EXPECT_EQ(row_values(path, "MATRIX", 1).size(), 36u);
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

// ---- groups that do not fit the caller's arrays ----

TEST(WtrmfRefusalTest, GroupsOutsideTheArraysWriteNothing) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::pair<int, int>>> rows;
    int nchan;
    int ngrp_override;  // -1: as built
    std::string message_part;
  };
  // The ranges are inclusive. {7, 3} covers channels 7 to 9 of 8, and {5, 2} covers 5 and 6, which
  // fit the 8-channel array but not the 5 channels declared. An override of 5 is one above the
  // group capacity of 4.
  const Case cases[] = {
      {"past the last channel", {{{7, 3}}}, 8, -1, "Group 1 of energy bin 1"},
      {"before the first channel", {{{0, 2}}}, 8, -1, "Group 1 of energy bin 1"},
      {"negative count", {{{2, -1}}}, 8, -1, "Group 1 of energy bin 1"},
      {"beyond the declared channels", {{{5, 2}}}, 5, -1, "lies outside the 5 channels"},
      {"group count above capacity", {{{1, 1}}}, 8, 5, "Number of groups outside 0..4"},
      {"negative group count", {{{1, 1}}}, 8, -2, "Number of groups outside 0..4"},
      {"more channels than the matrix", {{{1, 1}}}, 9, -1, "Number of channels or energies"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const std::string path = dir.file("bad.rmf");
    MatrixCall call;
    call.nchan = c.nchan;
    call.groups(c.rows);
    // Has to follow groups(), which sets ngrp from the list. The value -1 means "leave as built",
    // which is why the negative case uses -2.
    if (c.ngrp_override != -1) call.m.ngrp[0] = c.ngrp_override;
    std::string out;
    EXPECT_EQ(call.write_file(path, &out), respio::kRmfFailed) << c.name;
    EXPECT_NE(out.find(c.message_part), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find("Fatal - aborting"), std::string::npos) << c.name;
    // One HDU means that just the primary is there: a refused call must not leave a partial MATRIX
    // extension behind.
    EXPECT_EQ(testkit::hdu_count(path), 1) << c.name;
    EXPECT_TRUE(testkit::FitsVerifies(path)) << c.name;
  }
}

TEST(WtrmfRefusalTest, ReadOnlyFileFailsWithoutStopping) {
  testkit::TempDir dir;
  const std::string path = dir.file("ro.rmf");
  { util::FitsFile f = testkit::response::create_with_empty_primary(path); }
  int status = 0;
  // The file is created and released in the block above, then opened again without write access,
  // so the failure comes from CFITSIO and not from the arguments, which are valid.
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  ASSERT_EQ(status, 0);
  MatrixCall call;
  call.nchan = 8;
  call.groups({{{1, 2}}});
  // Starts at 0, so the writer itself has to set the failure code for the check to pass.
  int ierr = 0;
  const std::string out = capture_stdout([&] { ierr = call.write(f); });
  EXPECT_EQ(ierr, respio::kRmfFailed);
  EXPECT_NE(out.find(" ERROR - wtrmf3 1.3.0:"), std::string::npos) << out;
  EXPECT_NE(out.find("Fatal - aborting"), std::string::npos) << out;
  f.close();
}

// ---- grouping ----

TEST(GrprmfTest, GroupsAboveTheThreshold) {
  struct Case {
    std::string name;
    std::vector<float> row;
    int fchan, maxgrp;
    std::vector<std::pair<int, int>> groups;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A channel is kept when its value is strictly above 1e-6, so an equal value or NaN is dropped
  // and also ends a group. When the capacity is reached, the last group runs on to the final
  // channel: with two groups, {1,0,1,0,0} gives {1,1} and {3,3}. Starting at channel 0 moves the
  // first numbers down by one and leaves the counts alone.
  const Case cases[] = {
      {"two groups", {0, 2e-6f, 3e-6f, 0, 5e-6f}, 1, 100, {{2, 2}, {5, 1}}},
      {"capacity one", {0, 2e-6f, 3e-6f, 0, 5e-6f}, 1, 1, {{2, 4}}},
      {"capacity two keeps the tail", {1, 0, 1, 0, 0}, 1, 2, {{1, 1}, {3, 3}}},
      {"first channel zero", {0, 2e-6f, 3e-6f, 0, 5e-6f}, 0, 100, {{1, 2}, {4, 1}}},
      {"value at the threshold dropped", {1e-6f, 1e-6f, 2e-6f, 1e-6f, 0}, 1, 100, {{3, 1}}},
      {"not a number dropped", {1, nan, 1, 1, nan}, 1, 100, {{1, 1}, {3, 2}}},
      {"nothing kept", {0, 0, 0, 0, 0}, 1, 100, {}},
      {"all kept", {1, 1, 1, 1, 1}, 5, 100, {{5, 5}}},
  };
  for (const Case& c : cases) {
    // Has room for 8 channels while 5 are declared, so the routine must step from bin to bin by
    // the capacity and not by the channels in use.
    Matrix m(8, 3, c.maxgrp);
    // Fills bin 2 and leaves bin 1 alone. Bin 1 must come out with no groups, and bin 2 shows that
    // each bin is read from its own place.
    for (std::size_t j = 0; j < c.row.size(); ++j) m.at(static_cast<int>(j) + 1, 2) = c.row[j];
    int ierr = -1;
    const std::string out = capture_stdout([&] {
      respio::grprmf_(0, m.maxchan, 5, m.maxen, 2, m.values.data(), 1e-6f, m.maxgrp, c.fchan,
                      m.ngrp.data(), m.fchan.data(), m.nchan.data(), ierr);
    });
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(m.ngrp[0], 0) << c.name;
    ASSERT_EQ(m.ngrp[1], static_cast<int>(c.groups.size())) << c.name;
    for (int g = 1; g <= m.ngrp[1]; ++g) {
      EXPECT_EQ(m.first(2, g), c.groups[static_cast<std::size_t>(g - 1)].first) << c.name << " " << g;
      EXPECT_EQ(m.count(2, g), c.groups[static_cast<std::size_t>(g - 1)].second) << c.name << " " << g;
    }
    // Unused groups hold the first channel and no channels.
    for (int g = m.ngrp[1] + 1; g <= c.maxgrp; ++g) {
      EXPECT_EQ(m.first(2, g), c.fchan);
      EXPECT_EQ(m.count(2, g), 0);
    }
  }
}

// The banner appears from chatter 20 on, and 19 prints nothing. The threshold differs from the 15
// of the two writers.
TEST(GrprmfTest, BannerAtTwenty) {
  Matrix m(4, 1, 2);
  int ierr = -1;
  EXPECT_EQ(capture_stdout([&] {
              respio::grprmf_(20, 4, 4, 1, 1, m.values.data(), 1e-6f, 2, 1, m.ngrp.data(),
                              m.fchan.data(), m.nchan.data(), ierr);
            }),
            " ...  using grprmf 1.0.1\n\n");
  EXPECT_EQ(capture_stdout([&] {
              respio::grprmf_(19, 4, 4, 1, 1, m.values.data(), 1e-6f, 2, 1, m.ngrp.data(),
                              m.fchan.data(), m.nchan.data(), ierr);
            }),
            "");
}

TEST(GrprmfTest, CountsOutsideTheArraysRefused) {
  Matrix m(4, 2, 2);
  struct Case {
    int nchan, nenerg, maxgrp;
  };
  // In turn: 5 channels with room for 4, 3 bins with room for 2, a group capacity of zero, and a
  // negative number of channels.
  for (const Case& c : {Case{5, 1, 2}, Case{4, 3, 2}, Case{4, 1, 0}, Case{-1, 1, 2}}) {
    int ierr = -1;
    const std::string out = capture_stdout([&] {
      respio::grprmf_(0, 4, c.nchan, 2, c.nenerg, m.values.data(), 1e-6f, c.maxgrp, 1,
                      m.ngrp.data(), m.fchan.data(), m.nchan.data(), ierr);
    });
    EXPECT_EQ(ierr, respio::kRmfFailed);
    EXPECT_NE(out.find(" ERROR - grprmf 1.0.1:"), std::string::npos) << out;
  }
}

// ---- EBOUNDS ----

TEST(WtebdTest, ChannelTypeComments) {
  struct Case {
    std::string chantype, comment;
  };
  for (const Case& c : {Case{"PI", "Detector Channel Type in use (PHA or PI)"},
                        Case{"PHA", "Detector Channel Type in use (PHA or PI)"},
                        Case{"UNKNOWN", "WARNING This is NOT an OGIP-approved value"}}) {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    util::FitsFile f = testkit::response::create_with_empty_primary(path);
    capture_stdout([&] { EXPECT_EQ(write_ebounds(f, 0, "1.2.0", c.chantype, " ", 1, 4), 0); });
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(card_comment(path, "EBOUNDS", "CHANTYPE"), c.comment) << c.chantype;
    EXPECT_TRUE(testkit::FitsVerifies(path));
  }
}

TEST(WtebdTest, KeywordsRowsAndTranscript) {
  testkit::TempDir dir;
  const std::string path = dir.file("e.rmf");
  util::FitsFile f = testkit::response::create_with_empty_primary(path);
  std::string out;
  // The first channel is 0 and there are 5 of them, so the legal range checked below runs from 0
  // to 4.
  out = capture_stdout([&] { EXPECT_EQ(write_ebounds(f, 15, "1.2.0", "PI", "ACIS-7", 0, 5), 0); });
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(out, lines({" ...  using wtebd3 1.0.0", "", " ... new extension created",
                        " ... written the extension header keywords", "",
                        " ... written the OGIP required keywords", " ... written the history keywords",
                        " ... written the comment keywords", " ... defined the data structure",
                        " ... successfully written EBOUNDS data"}));
  std::vector<std::string> keys;
  // The keyword name fills the first 8 characters of a card. Its padding is removed so that the
  // names can be compared with plain strings.
  for (const std::string& c : header_cards(path, "EBOUNDS")) {
    std::string k = c.substr(0, 8);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    keys.push_back(k);
  }
  const auto from = std::find(keys.begin(), keys.end(), "HDUCLASS");
  ASSERT_NE(from, keys.end());
  // Compares everything from HDUCLASS to the end, so an extra or moved keyword fails. TLMIN1 and
  // TLMAX1 come after RMFVERSN here, whereas in MATRIX the limits stand before HDUCLASS. The
  // single HISTORY is the writer's own.
  EXPECT_EQ(std::vector<std::string>(from, keys.end()),
            (std::vector<std::string>{"HDUCLASS", "HDUCLAS1", "HDUVERS1", "HDUCLAS2", "HDUVERS2",
                                      "TELESCOP", "INSTRUME", "DETNAM", "FILTER", "DETCHANS",
                                      "CHANTYPE", "EFFAREA", "RMFVERSN", "TLMIN1", "TLMAX1",
                                      "HISTORY"}));
  EXPECT_EQ(card_value(path, "EBOUNDS", "TLMIN1"), "0");
  EXPECT_EQ(card_value(path, "EBOUNDS", "TLMAX1"), "4");
  EXPECT_EQ(card_comment(path, "EBOUNDS", "HDUCLAS2"), "nominal energies of PHA chan boundaries");
  EXPECT_EQ(card_comment(path, "EBOUNDS", "TLMIN1"), "Minimum value legally allowed in column 1");
  bool own_history = false;
  for (const std::string& c : header_cards(path, "EBOUNDS"))
    own_history |= c.find("HISTORY EBOUNDS extension written by wtebd3 1.0.0") == 0;
  EXPECT_TRUE(own_history);
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

}  // namespace

namespace {

// The EBOUNDS rows read back: channels numbered from the first channel
// given, and each channel's own lower and upper energy.
TEST(WtebdTest, RowsReadBack) {
  for (int fchan : {0, 1, 7}) {
    testkit::TempDir dir;
    const std::string path = dir.file("e.rmf");
    util::FitsFile f = testkit::response::create_with_empty_primary(path);
    capture_stdout([&] { EXPECT_EQ(write_ebounds(f, 0, "1.2.0", "PI", " ", fchan, 5), 0); });
    ASSERT_EQ(f.close(), 0);
    util::FitsFile in = testkit::open_at(path, "EBOUNDS");
    std::vector<int> channel(5);
    std::vector<float> lo(5), hi(5);
    int status = 0, anynul = 0;
    fits_read_col(in, TINT, 1, 1, 1, 5, nullptr, channel.data(), &anynul, &status);
    fits_read_col(in, TFLOAT, 2, 1, 1, 5, nullptr, lo.data(), &anynul, &status);
    fits_read_col(in, TFLOAT, 3, 1, 1, 5, nullptr, hi.data(), &anynul, &status);
    ASSERT_EQ(status, 0);
    for (int i = 0; i < 5; ++i) {
      // The energies do not depend on fchan; just the numbering moves. With fchan = 7 the five
      // rows are channels 7 to 11.
      EXPECT_EQ(channel[static_cast<std::size_t>(i)], fchan + i) << fchan;
      // Exact equality is right here: the same float expression made the input in write_ebounds,
      // and the values are stored and read as floats.
      EXPECT_EQ(lo[static_cast<std::size_t>(i)], 0.0146f * static_cast<float>(i));
      EXPECT_EQ(hi[static_cast<std::size_t>(i)], 0.0146f * static_cast<float>(i + 1));
    }
  }
}

TEST(WtrmfLayoutTest, WidthsOfMoreThanFourDigitsWrittenWhole) {
  testkit::TempDir dir;
  const std::string path = dir.file("wide.rmf");
  MatrixCall call;
  call.m = Matrix(12000, 2, 2);
  call.nchan = 12000;
  for (float& v : call.m.values) v = 1.0f;
  // Both rows have the same length, so the column stays fixed and its width of five digits has to
  // appear in TFORM6.
  call.groups({{{1, 12000}}, {{1, 12000}}});
  ASSERT_EQ(call.write_file(path), 0);
  EXPECT_EQ(card_value(path, "MATRIX", "TFORM6"), "'12000E  '");
  EXPECT_EQ(row_values(path, "MATRIX", 2).size(), 12000u);
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

}  // namespace

namespace {

// An RMF is a product like any other: one value of its energies, its
// variable-length MATRIX column or its EBOUNDS that is not a finite number
// keeps it from its name, and the message says where the value is.
struct NotFiniteRmfCase {
  const char* name;
  // Receives valid data and puts one bad value into it. The energies and the matrix are reached
  // through the MatrixCall, and the EBOUNDS edges through the two vectors.
  std::function<void(MatrixCall&, std::vector<float>& emin, std::vector<float>& emax)> spoil;
  // The what and where texts go word for word into the expected error message, on either side of
  // its fixed middle part.
  const char* what;
  const char* where;
};
// GoogleTest finds this through the namespace of the argument and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const NotFiniteRmfCase& c, std::ostream* os) { *os << c.name; }

class NotFiniteRmfTest : public ::testing::TestWithParam<NotFiniteRmfCase> {};

TEST_P(NotFiniteRmfTest, IsNotWritten) {
  testkit::TempDir dir;
  const std::string out = dir.write("r.rmf", "an earlier RMF\n");
  // Remembers the earlier file under the final name, so the end of the test can show that the
  // failed run did not touch it.
  const testkit::FileSnapshot before({out});
  MatrixCall call;
  call.nchan = 8;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 8; ++j) call.m.at(j, i) = 0.01f * static_cast<float>(i + j);
  // Rows of 5, 3 and 1 values: a variable-length MATRIX column.
  call.groups({{{1, 5}}, {{2, 3}}, {{4, 1}}});
  std::vector<float> emin(8), emax(8);
  for (int k = 0; k < 8; ++k) {
    emin[static_cast<std::size_t>(k)] = 0.5f * static_cast<float>(k);
    emax[static_cast<std::size_t>(k)] = 0.5f * static_cast<float>(k + 1);
  }
  // Runs after groups() and after the edges are filled, since either step would overwrite the bad
  // value.
  GetParam().spoil(call, emin, emax);
  // Stays 0 if nothing is thrown. A failed ASSERT inside the lambda just leaves the lambda, so the
  // check for 1 below fails in that case too.
  int exit_status = 0;
  testing::internal::CaptureStderr();
  const std::string printed = capture_stdout([&] {
    try {
      int status = 0;
      util::NewFitsFile f = util::NewFitsFile::create(out, status);
      fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(call.write(f), 0);
      int ierr = -1;
      respio::wtebd3_(f, 0, 0, {}, 0, {}, "1.2.0", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI", 1,
                      8, emin.data(), emax.data(), ierr);
      ASSERT_EQ(ierr, 0);
      // With both extensions written, asks for the file to take its final name. The test expects a
      // ProgramExit with status 1 instead of a finished product.
      f.commit();
    } catch (const util::ProgramExit& e) {
      exit_status = e.status;
    }
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit_status, 1) << printed;
  EXPECT_EQ(err, std::string("\nERROR: ") + GetParam().what +
                     " holds a value that is not a finite number " + GetParam().where + "; " +
                     out + " is not written\n");
  EXPECT_TRUE(before.Unchanged());
  // Finding just the earlier file in the folder also shows that no temporary output stays behind
  // after the failure.
  EXPECT_EQ(testkit::folder_names(dir.path()), std::vector<std::string>{"r.rmf"});
}

// Positions in the messages count from 1: elo[1] is row 2, and m.at(4, 1) is element 4 of row 1,
// because that row's group starts at channel 1. The spoiled cells must lie in the part that is
// written, here 3 energy bins, the grouped channels and 8 EBOUNDS rows. The cases cover NaN and
// both infinities.
INSTANTIATE_TEST_SUITE_P(
    Values, NotFiniteRmfTest,
    ::testing::Values(
        NotFiniteRmfCase{"EnergLo", [](MatrixCall& c, auto&, auto&) { c.elo[1] = NAN; },
                         "column ENERG_LO of extension MATRIX", "in row 2"},
        NotFiniteRmfCase{"EnergHi", [](MatrixCall& c, auto&, auto&) { c.ehi[2] = INFINITY; },
                         "column ENERG_HI of extension MATRIX", "in row 3"},
        NotFiniteRmfCase{"Matrix", [](MatrixCall& c, auto&, auto&) { c.m.at(4, 1) = INFINITY; },
                         "column MATRIX of extension MATRIX",
                         "in row 1, element 4"},
        NotFiniteRmfCase{"EMin", [](MatrixCall&, auto& lo, auto&) { lo[4] = NAN; },
                         "column E_MIN of extension EBOUNDS", "in row 5"},
        NotFiniteRmfCase{"EMax", [](MatrixCall&, auto&, auto& hi) { hi[7] = -INFINITY; },
                         "column E_MAX of extension EBOUNDS", "in row 8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
