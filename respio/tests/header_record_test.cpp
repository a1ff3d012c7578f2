// The response header record: the writers and readers that take it, against
// the same routines with their header values one by one.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <string>
#include <vector>

#include "respio/rmf_read.h"
#include "respio/rmf_write.h"
#include "testing/fits_read.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"

namespace {

using testkit::capture_stdout;
using testkit::response::Matrix;

// A small grouped matrix of 6 channels from 0 and 3 energy bins.
struct Response {
  // The braces give channels, energy bins and groups: 6 channels, 3 bins and room for 2 groups a
  // bin, of which the constructor fills one.
  Matrix m{6, 3, 2};
  std::vector<float> elo = {0.5f, 1.0f, 1.5f}, ehi = {1.0f, 1.5f, 2.0f};
  std::vector<float> emin = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, emax = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  Response() {
    // Bin i holds one group of two channels, numbered i - 1 and i because channels start at 0.
    // Matrix rows are 1-based whatever the first channel is, so the values sit in rows i and i +
    // 1: bin 3 starts at channel 2 and has 0.75 in row 3 and 0.25 in row 4.
    for (int i = 1; i <= 3; ++i) {
      m.ngrp[static_cast<std::size_t>(i - 1)] = 1;
      m.first(i, 1) = i - 1;
      m.count(i, 1) = 2;
      m.at(i, i) = 0.75f;
      m.at(i + 1, i) = 0.25f;
    }
  }
  // The result holds pointers into this Response, so the object must outlive it. The fchan of 0
  // has to agree with the group starts set in the constructor, and the threshold lies below both
  // stored values, 0.75 and 0.25.
  respio::GroupedMatrix grouped() const {
    return {.fchan = 0,
            .maxchan = m.maxchan,
            .nchan = 6,
            .maxen = m.maxen,
            .nenerg = 3,
            .energ_lo = elo.data(),
            .energ_hi = ehi.data(),
            .maxgrp = m.maxgrp,
            .ngrp = m.ngrp.data(),
            .f_chan = m.fchan.data(),
            .n_chan = m.nchan.data(),
            .fmatrix = m.values.data(),
            .lo_thresh = 1e-6f};
  }
  respio::ChannelBounds bounds() const {
    return {.fchan = 0, .nchan = 6, .e_min = emin.data(), .e_max = emax.data()};
  }
};

// Writes MATRIX and EBOUNDS into a new file with an empty primary through
// write; returns the file's bytes and the writers' lines.
template <typename Write>
std::string written(const testkit::TempDir& dir, const std::string& name, std::string& out, Write write) {
  const std::string path = dir.file(name);
  {
    // The inner scope ends the handle's life before the path is verified and read back, and
    // close() is checked within it so that a failed flush shows up here and not as a byte
    // difference later.
    util::FitsFile f = testkit::response::create_with_empty_primary(path);
    out = capture_stdout([&] { write(f); });
    EXPECT_EQ(f.close(), 0);
  }
  EXPECT_TRUE(testkit::FitsVerifies(path));
  return testkit::read_file(path);
}

}  // namespace

// The record's defaults are the header of every RMF the suite writes: the
// same file, byte for byte, as the writers given those values one by one.
TEST(ResponseHeaderRecord, DefaultsWriteTheSuitesRmfHeader) {
  testkit::TempDir dir;
  const Response r;
  // Chatter 1 and 100 compare the two forms in a quiet and in a talkative run, since the
  // transcripts must agree as well as the files.
  for (const int chatter : {1, 100}) {
    std::string out_record, out_args;
    const std::string by_record = written(dir, "record.rmf", out_record, [&](fitsfile* f) {
      respio::ResponseHeader h;
      h.chantype = "PI";
      // Starting from -1 shows that the writer sets the code itself: one that left ierr alone
      // would fail the check for 0.
      int e1 = -1, e2 = -1;
      respio::wtrmf3_(f, chatter, h, r.grouped(), e1);
      respio::wtebd3_(f, chatter, h, r.bounds(), e2);
      EXPECT_EQ(e1, 0);
      EXPECT_EQ(e2, 0);
    });
    const std::string by_args = written(dir, "args.rmf", out_args, [&](fitsfile* f) {
      const respio::GroupedMatrix g = r.grouped();
      int e1 = -1, e2 = -1;
      respio::wtrmf3_(f, chatter, 0, {}, 0, {}, "1.2.0", "REDIST", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI",
                      g.fchan, g.maxchan, g.nchan, g.maxen, g.nenerg, g.energ_lo, g.energ_hi, g.maxgrp, g.ngrp,
                      g.f_chan, g.n_chan, g.fmatrix, g.lo_thresh, e1);
      respio::wtebd3_(f, chatter, 0, {}, 0, {}, "1.2.0", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI", 0, 6,
                      r.emin.data(), r.emax.data(), e2);
      EXPECT_EQ(e1, 0);
      EXPECT_EQ(e2, 0);
    });
    EXPECT_EQ(by_record, by_args) << chatter;
    EXPECT_EQ(out_record, out_args) << chatter;
    // FITS pads a short string value to eight characters inside the quotes, hence the blank after
    // the seven letters of CHANDRA.
    EXPECT_NE(by_record.find("TELESCOP= 'CHANDRA '"), std::string::npos);
    EXPECT_NE(by_record.find("EXTNAME = 'MATRIX  '"), std::string::npos);
    // A blank detector name produces no DETNAM card at all, so the word must not occur anywhere in
    // the bytes of either extension.
    EXPECT_EQ(by_record.find("DETNAM"), std::string::npos);
  }
}

// Given one by one, the writers take the first nk_hist and nk_comm records
// of their lists (none for a count below 0, all for a count beyond).
TEST(ResponseHeaderRecord, RecordCountsOfTheArgumentFormPickTheFirstRecords) {
  testkit::TempDir dir;
  const Response r;
  const std::vector<std::string> hist = {"first history", "second history"}, comm = {"a comment", "another"};
  const struct {
    int nk_hist, nk_comm;
    // The counts go to the argument form with the full lists; the two lists are what the record
    // form must be given to match. In the second case -3 selects no history, and 7 selects both
    // comments because there are only two.
    std::vector<std::string> hist, comm;
  } cases[] = {{1, 2, {"first history"}, comm}, {-3, 7, {}, comm}, {2, 0, hist, {}}};
  for (const auto& c : cases) {
    std::string out_record, out_args;
    const std::string by_record = written(dir, "record.rmf", out_record, [&](fitsfile* f) {
      respio::ResponseHeader h;
      // The record has no counts beside its lists: every entry is written, so the selection is
      // made beforehand.
      h.history = c.hist;
      h.comments = c.comm;
      h.chantype = "PHA";
      h.telescop = "XMM";
      h.detnam = "ACIS-7";
      int e1 = -1, e2 = -1;
      respio::wtrmf3_(f, 1, h, r.grouped(), e1);
      respio::wtebd3_(f, 1, h, r.bounds(), e2);
    });
    const std::string by_args = written(dir, "args.rmf", out_args, [&](fitsfile* f) {
      const respio::GroupedMatrix g = r.grouped();
      int e1 = -1, e2 = -1;
      respio::wtrmf3_(f, 1, c.nk_hist, hist, c.nk_comm, comm, "1.2.0", "REDIST", "XMM", "ACIS", "ACIS-7", "NONE",
                      1.0f, "PHA", g.fchan, g.maxchan, g.nchan, g.maxen, g.nenerg, g.energ_lo, g.energ_hi,
                      g.maxgrp, g.ngrp, g.f_chan, g.n_chan, g.fmatrix, g.lo_thresh, e1);
      respio::wtebd3_(f, 1, c.nk_hist, hist, c.nk_comm, comm, "1.2.0", "XMM", "ACIS", "ACIS-7", "NONE", 1.0f,
                      "PHA", 0, 6, r.emin.data(), r.emax.data(), e2);
    });
    EXPECT_EQ(by_record, by_args) << c.nk_hist << " " << c.nk_comm;
    EXPECT_EQ(out_record, out_args);
  }
}

// The readers fill the record with what the field-by-field readers give; a
// reading that stops before the keywords leaves the record as it was.
TEST(ResponseHeaderRecord, ReadersFillTheRecordAsTheirFieldsAre) {
  testkit::TempDir dir;
  const Response r;
  std::string out;
  written(dir, "r.rmf", out, [&](fitsfile* f) {
    respio::ResponseHeader h;
    h.telescop = "XMM";
    h.instrume = "EPIC";
    h.detnam = "PN";
    h.filter = "THIN";
    h.areascal = 0.5f;
    h.chantype = "PHA";
    // FULL instead of the default REDIST makes the writer name the extension SPECRESP MATRIX, the
    // name the loop below opens. The other values also differ from those the first test passes, so
    // a reader that merely left defaults in place would be noticed.
    h.hduclas3 = "FULL";
    int e = -1;
    respio::wtrmf3_(f, 0, h, r.grouped(), e);
    respio::wtebd3_(f, 0, h, r.bounds(), e);
  });
  for (const char* ext : {"SPECRESP MATRIX", "EBOUNDS"}) {
    const bool matrix = std::string(ext) != "EBOUNDS";
    // The file has 3 energy rows and 6 channel rows, so 6 is enough for both extensions and 2 is
    // too few for both.
    for (const int capacity : {6, 2}) {  // 2: too small, refused before any keyword
      util::FitsFile f = testkit::open_at(dir.file("r.rmf"), ext);
      respio::ResponseHeader h;
      // The record and the loose variables start from the same marks. After a refused reading the
      // field comparisons below therefore still hold, and the marks themselves prove that nothing
      // was touched.
      h.telescop = h.instrume = h.detnam = h.filter = h.chantype = h.rmfversn = h.hduclas3 = "before";
      h.areascal = 9.0f;
      std::string tel = "before", ins = "before", det = "before", fil = "before", ct = "before", ver = "before",
                  cls = "before";
      float area = 9.0f;
      // Both calls share nchan, nenerg and fchan, the second overwriting the first, so these are
      // not compared; the codes, header fields and arrays have one copy per form.
      int nchan = 0, nenerg = 0, fchan = -7, e1 = -1, e2 = -1;
      std::vector<float> lo(6), hi(6), lo2(6), hi2(6);
      std::vector<int> channel(6), channel2(6);
      capture_stdout([&] {
        if (matrix) {
          respio::rdrmf3_info_(f, 0, h, nchan, capacity, nenerg, lo.data(), hi.data(), e1);
          respio::rdrmf3_info_(f, 0, "", tel, ins, det, fil, area, ct, 1, nchan, capacity, nenerg, lo2.data(),
                               hi2.data(), ver, cls, e2);
        } else {
          respio::rdebd3_(f, 0, capacity, h, fchan, nchan, channel.data(), lo.data(), hi.data(), e1);
          respio::rdebd3_(f, 0, capacity, tel, ins, det, fil, area, ct, fchan, nchan, channel2.data(), lo2.data(),
                          hi2.data(), ver, e2);
        }
      });
      EXPECT_EQ(e1, e2) << ext << capacity;
      EXPECT_EQ(e1, capacity == 6 ? respio::kReadOk : respio::kReadTooLarge) << ext;
      EXPECT_EQ(h.telescop, tel);
      EXPECT_EQ(h.instrume, ins);
      EXPECT_EQ(h.detnam, det);
      EXPECT_EQ(h.filter, fil);
      EXPECT_EQ(h.areascal, area);
      EXPECT_EQ(h.chantype, ct);
      EXPECT_EQ(h.rmfversn, ver);
      // The argument form of the EBOUNDS reader has no HDUCLAS3 output, so there is a value to
      // compare only for the matrix.
      if (matrix) {
        EXPECT_EQ(h.hduclas3, cls);
      }
      EXPECT_EQ(lo, lo2);
      EXPECT_EQ(hi, hi2);
      if (capacity == 6) {
        EXPECT_EQ(h.telescop, "XMM");
        EXPECT_EQ(h.detnam, "PN");
        EXPECT_EQ(h.areascal, 0.5f);
        EXPECT_EQ(h.chantype, "PHA");
        EXPECT_EQ(h.rmfversn, "1.2.0");
        // Even a successful EBOUNDS reading leaves hduclas3 of the record alone.
        EXPECT_EQ(h.hduclas3, matrix ? "FULL" : "before");
        EXPECT_EQ(channel, channel2);
      } else {
        EXPECT_EQ(h.telescop, "before");
        EXPECT_EQ(h.areascal, 9.0f);
      }
    }
  }
}
