/*
 * Turns an unpacked response matrix and its channel energies into two FITS binary-table
 * extensions. grprmf_ scans the matrix for runs of channels above a threshold, and its group
 * arrays are what wtrmf3_ uses to pack the matrix; wtebd3_ writes the channel bounds and needs no
 * groups. Both writers follow one order: check the format and the arguments, start the table,
 * write keywords, write history and comments, define the data structure, write columns, then
 * report through finish_data. Arguments are refused before the file is touched. A failed keyword
 * or record gives only a message, while a failure in table creation, structure or data sets ierr.
 * The long-argument overloads at the end pack their arguments into structures and call the same
 * writers.
 */
#include "respio/rmf_write.h"

#include <algorithm>
#include <cstdint>

#include "respio/messages.h"
#include "util/format.h"
#include "util/strings.h"

namespace respio {

namespace {

constexpr std::size_t kField = 80;
// The one format both writers produce. It goes into HDUVERS2 and is also the version check_format
// accepts without a message; the accepted family (a leading 1) and the list of old versions are
// tested there separately.
constexpr const char* kCurrentFormat = "1.2.0";
constexpr const char* kMissingRecord = " - (missing record) fitsio illegal character ?";

// A routine's name and version as it signs its warning and error blocks.
struct Routine {
  std::string_view name;
  std::string_view version;       // the version field, blank-padded
  std::string_view version_text;  // the version as it appears in running text
};

constexpr Routine kGrprmf{"grprmf", "1.0.1  ", "1.0.1"};
constexpr Routine kWtrmf3{"wtrmf3", "1.3.0  ", "1.3.0"};
constexpr Routine kWtebd3{"wtebd3", "1.0.0  ", "1.0.0"};

void info80(int chatter, int threshold, int level, std::string_view text) {
  wtinfo_(chatter, threshold, level, field(text, kField));
}

// Checks the requested format. Returns false (and sets ierr) when nothing may
// be written; otherwise hduvers2 is the version to write.
bool check_format(const Routine& r, int chatter, std::string_view rmfversn, std::string& hduvers2,
                  int& ierr) {
  const std::string version(util::significant(rmfversn));
  hduvers2 = kCurrentFormat;
  if (version.empty() || version[0] != '1') {
    wterrm_(r.name, r.version, "Format/subroutine mismatch");
    info80(chatter, 1, 1, " This routine writes only the 1.*.* family of formats");
    info80(chatter, 1, 2, " requested format: " + version);
    ierr = kRmfBadFormat;
    return false;
  }
  if (version == kCurrentFormat) return true;
  if (version == "1.0.0" || version == "1.1.0") {
    info80(chatter, 1, 2, std::string(r.name) + " Old format requested: " + version);
  } else {
    wterrm_(r.name, r.version, "Unknown format: " + version);
  }
  info80(chatter, 1, 2, std::string("Resetting format (HDUVERS2) to ") + kCurrentFormat);
  return true;
}

// Keyword writers: a failed keyword is reported, its status cleared, and the
// writing goes on.
class Keys {
 public:
  Keys(fitsfile* unit, const Routine& r) : unit_(unit), r_(r) {}
  void str(const char* key, std::string_view value, const char* comment) {
    // Each keyword starts from a fresh status because a FITSIO call given a nonzero status returns
    // without doing anything: a shared one would turn a single bad keyword into the loss of those
    // after it.
    int status = 0;
    // The view need not end in a null character, which the C interface requires, hence the copy
    // into a string.
    const std::string v(util::significant(value));
    fits_write_key_str(unit_, key, v.c_str(), comment, &status);
    check(status, key);
  }
  // shown replaces the keyword's name in the error message only; the header gets key.
  void j(const char* key, long value, const char* comment, const char* shown = nullptr) {
    int status = 0;
    fits_write_key_lng(unit_, key, value, comment, &status);
    check(status, shown ? shown : key);
  }
  void f(const char* key, float value, const char* comment, const char* shown = nullptr) {
    int status = 0;
    // Fixed notation with six digits after the decimal point: 0.00001 is stored as 0.000010.
    fits_write_key_fixflt(unit_, key, static_cast<double>(value), 6, comment, &status);
    check(status, shown ? shown : key);
  }

 private:
  // Only reports. ierr is out of reach here, so a writer can end with kRmfOk although a keyword is
  // absent from the header.
  void check(int status, std::string_view shown) {
    if (status == 0) return;
    wtferr_(r_.name, r_.version, status, "Problem writing " + std::string(shown) + " keyword");
  }
  fitsfile* unit_;
  const Routine& r_;
};

// The caller's records, a record that cannot be written replaced by the
// placeholder. Returns the status of the last failed record (0: all written).
template <typename Writer>
int put_records(fitsfile* unit, const std::vector<std::string>& lines, Writer write) {
  int failed = 0;
  for (const std::string& line : lines) {
    int status = 0;
    const std::string text(util::significant(line));
    write(unit, text.c_str(), &status);
    if (status != 0) {
      failed = status;
      // The placeholder needs its own status, since the failed one would make the library skip the
      // call. Its own failure is ignored: the record already counts as failed.
      int st = 0;
      write(unit, kMissingRecord, &st);
    }
  }
  return failed;
}

// History (with the routine's own record) and comment records, with their
// progress lines.
void put_history_and_comments(fitsfile* unit, const Routine& r, int chatter, const std::vector<std::string>& hist,
                              const std::vector<std::string>& comment, std::string_view own) {
  // The caller's history goes first, so the routine's own line, such as "RSP_MATRIX extension
  // written by wtrmf3 1.3.0", closes the list. own must end with a blank for the name to stand
  // apart. A failure of that last line is not reported, and failures of the others do not reach
  // ierr.
  const int hist_failed = put_records(unit, hist, fits_write_history);
  {
    int st = 0;
    const std::string rec =
        std::string(own) + std::string(r.name) + " " + std::string(r.version_text);
    fits_write_history(unit, rec.c_str(), &st);
  }
  if (hist_failed != 0)
    wtferr_(r.name, r.version, hist_failed, "Problem writing at least one History record");
  else
    wtinfo_(chatter, 15, 1, "written the history keywords");

  const int comm_failed = put_records(unit, comment, fits_write_comment);
  if (comm_failed != 0)
    wtferr_(r.name, r.version, comm_failed, "Problem writing at least one COMMENT record");
  else
    wtinfo_(chatter, 15, 1, "written the comment keywords");
}

void abort_block(const Routine& r) { wterrm_(r.name, r.version, "Fatal - aborting"); }

// A new binary-table extension with its table header: the first two steps
// of both writers, with their progress lines. False (ierr set, the error
// block out) when either fails.
bool start_table(fitsfile* unit, const Routine& r, int chatter, LONGLONG nrows, int ncols,
                 const char* const* ttype, const char* const* tform, const char* const* tunit,
                 const char* extname, LONGLONG heap, int& ierr) {
  int status = 0;
  fits_create_hdu(unit, &status);
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem creating new extension");
    ierr = kRmfFailed;
    abort_block(r);
    return false;
  }
  wtinfo_(chatter, 15, 1, "new extension created");
  // The casts only satisfy the library's non-const parameters; the strings are read, not changed.
  fits_write_btblhdr(unit, nrows, ncols, const_cast<char**>(ttype), const_cast<char**>(tform),
                     const_cast<char**>(tunit), extname, heap, &status);
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem writing header keywords");
    ierr = kRmfFailed;
    abort_block(r);
    return false;
  }
  info80(chatter, 15, 1, "written the extension header keywords");
  return true;
}

// The data structure of the table once its keywords are written.
bool define_structure(fitsfile* unit, const Routine& r, int chatter, int& ierr) {
  int status = 0;
  // The library works out row length and column positions from the header, so this has to come
  // after the table keywords and before the first column write.
  fits_set_hdustruc(unit, &status);
  if (status != 0) {
    wtferr_(r.name, r.version, status, "Problem defining Data Structure");
    ierr = kRmfFailed;
    abort_block(r);
    return false;
  }
  wtinfo_(chatter, 15, 1, "defined the data structure");
  return true;
}

// Overloads that choose the library's type code from the pointer's type at compile time; the
// pointer itself is not read. A new element type for put_column needs its own overload here.
constexpr int fits_type(const int*) { return TINT; }
constexpr int fits_type(const float*) { return TFLOAT; }

// n values of a column from the given row and element 1; nothing for n = 0.
// After a failure the library skips the writes that follow.
template <typename T>
void put_column(fitsfile* unit, int col, LONGLONG row, LONGLONG n, const T* values, int& status) {
  if (n > 0)
    fits_write_col(unit, fits_type(values), col, row, 1, n, const_cast<T*>(values), &status);
}

// What ends both writers: the success line, or the data error and the
// closing error block.
void finish_data(const Routine& r, int chatter, int status, const char* success, int& ierr) {
  if (status != 0) {
    wtferr_(r.name, r.version, status, "writing the data");
    ierr = kRmfFailed;
  }
  if (ierr == kRmfOk)
    wtinfo_(chatter, 15, 1, success);
  else
    abort_block(r);
}

bool blank(std::string_view s) { return util::trim(s).empty(); }


}  // namespace

// Each energy bin is scanned once. With fchan 1, threshold 0 and a row of 0, 5, 6, 0, 7, 0, the
// groups are (first 2, count 2) and (first 5, count 1) when maxgrp is 3. With maxgrp 2 the second
// group is the last one allowed and becomes (first 5, count 2), running to the end of the row.
void grprmf_(int chatter, int maxchan, int nchan, int maxen, int nenerg, const float* fmatrix,
             float lo_thresh, int maxgrp, int fchan, int* ngrp, int* f_chan, int* n_chan,
             int& ierr) {
  ierr = kRmfOk;
  info80(chatter, 20, 1, " using grprmf 1.0.1");
  // The counts index the caller's arrays: they must fit the capacities.
  if (nchan < 0 || nchan > maxchan || nenerg < 0 || nenerg > maxen || maxgrp < 1 ||
      (nenerg > 0 && (!fmatrix || !ngrp || !f_chan || !n_chan))) {
    wterrm_(kGrprmf.name, kGrprmf.version,
            "Channel, energy or group counts outside the arrays:" +
                (util::FreeLine() << nchan << maxchan << nenerg << maxen << maxgrp).str());
    ierr = kRmfFailed;
    return;
  }
  for (int i = 1; i <= nenerg; ++i) {
    // A reference into the caller's array: count is both the running group number and the result,
    // and stays 0 for a row with nothing above the threshold.
    int& count = ngrp[i - 1];
    count = 0;
    // Unused group slots get a defined content, first channel fchan and count 0, so nothing from
    // an earlier use of the arrays remains in them.
    for (int g = 1; g <= maxgrp; ++g) {
      f_chan[at(i, g, maxen)] = fchan;
      n_chan[at(i, g, maxen)] = 0;
    }
    // The channels of one energy bin are adjacent in memory, so row[j - 1] is channel position j.
    const float* row = fmatrix + at(1, i, maxchan);
    // Any value that cannot be followed by position 1 will do. Starting at 0 would make j = 1 look
    // like the continuation of a group that does not exist, with g still 0.
    int last = -99;
    int g = 0;
    for (int j = 1; j <= nchan; ++j) {
      // NaN and values at the threshold are dropped.
      if (!(row[j - 1] > lo_thresh)) continue;
      if (j == last + 1) {
        // f_chan holds a channel number and j a position from 1, so fchan converts between them.
        // With fchan 0, a group opened at j = 2 has f_chan 1; at j = 3 the count is 3 - 1 + 0 = 2.
        n_chan[at(i, g, maxen)] = j - f_chan[at(i, g, maxen)] + fchan;
        last = j;
        continue;
      }
      g = count + 1;
      count = g;
      f_chan[at(i, g, maxen)] = j + fchan - 1;
      if (g == maxgrp) {
        // No further group can be opened, so the last one takes the rest of the row, including
        // values at or below the threshold. No value above the threshold is lost when a row has
        // more runs than maxgrp.
        n_chan[at(i, g, maxen)] = nchan - j + 1;
        break;
      }
      n_chan[at(i, g, maxen)] = 1;
      last = j;
    }
  }
}

// Makes two passes over the groups. The first checks them and measures the widest row, because the
// column formats and the heap size must be known before the table is created; the second packs and
// writes row by row.
void wtrmf3_(fitsfile* unit, int chatter, const ResponseHeader& h, const GroupedMatrix& m, int& ierr) {
  const Routine& r = kWtrmf3;
  ierr = kRmfOk;
  info80(chatter, 15, 1, " using wtrmf3 1.3.0");
  std::string hduvers2;
  // Comes before the table is started, so a refused format leaves the file as it was. check_format
  // has already given the message and set ierr.
  if (!check_format(r, chatter, h.rmfversn, hduvers2, ierr)) return;

  // Reports and sets ierr but cannot leave the function: every use must be followed by a return.
  auto refuse = [&](const std::string& why) {
    wterrm_(r.name, r.version, why);
    ierr = kRmfFailed;
    abort_block(r);
  };

  // Every count and group below indexes the caller's arrays; nothing is
  // written unless they all lie inside them.
  if (m.nchan < 0 || m.nchan > m.maxchan || m.nenerg < 0 || m.nenerg > m.maxen ||
      (m.nenerg > 0 && (!m.energ_lo || !m.energ_hi || !m.ngrp || !m.f_chan || !m.n_chan || !m.fmatrix))) {
    refuse("Number of channels or energies outside the arrays:" +
           (util::FreeLine() << m.nchan << m.maxchan << m.nenerg << m.maxen).str());
    return;
  }

  // Layout: G groups and M values at most in a row, T values in all.
  int big_g = 0;
  std::int64_t big_m = 0, total = 0;
  for (int i = 1; i <= m.nenerg; ++i) {
    const int ng = m.ngrp[i - 1];
    if (ng < 0 || ng > m.maxgrp) {
      refuse("Number of groups outside 0.." + std::to_string(std::max(m.maxgrp, 0)) +
             " in energy bin " + std::to_string(i) + ": " + std::to_string(ng));
      return;
    }
    big_g = std::max(big_g, ng);
    std::int64_t values = 0;
    for (int g = 1; g <= ng; ++g) {
      // 64-bit arithmetic, so that extreme channel numbers or counts cannot overflow before they
      // are compared. With fchan 1 and 10 channels, a group from channel 9 with count 2 gives 8 +
      // 2 = 10 and fits; count 3 gives 11 and is refused.
      const std::int64_t first = m.f_chan[at(i, g, m.maxen)];
      const std::int64_t count = m.n_chan[at(i, g, m.maxen)];
      const std::int64_t offset = first - m.fchan;  // element offset of the group's first channel
      if (count < 0 || offset < 0 || offset + count > m.nchan) {
        refuse("Group " + std::to_string(g) + " of energy bin " + std::to_string(i) +
               " (channels " + std::to_string(first) + ", " + std::to_string(count) +
               ") lies outside the " + std::to_string(m.nchan) + " channels from " +
               std::to_string(m.fchan));
        return;
      }
      values += count;
    }
    big_m = std::max(big_m, values);
    total += values;
  }
  // The second condition holds exactly when some row has fewer than big_m values. Rows of 2, 5 and
  // 3 values give big_m 5 and total 10, below 15: variable length. Three rows of 5 give 15 and
  // stay fixed, as do rows of at most 3 values, however uneven.
  const bool variable = big_m > 3 && total < big_m * m.nenerg;
  wtinfo_(chatter, 15, 1,
          field(" Max # elements in F_CHAN & N_CHAN arrays = " + util::fmt_i(big_g, 4), kField));
  wtinfo_(chatter, 15, 1, field(" Max # elements in MATRIX array = " + util::fmt_i(big_m, 4), kField));
  info80(chatter, 15, 1,
         variable ? "Using Variable length array for MATRIX column"
                  : "Using Fixed length array for MATRIX column");

  const std::string form_grp = std::to_string(big_g) + "I";
  // "PE" stores a descriptor in the row and the values in the heap; the fixed form, such as "5E",
  // gives every row the width of the widest one.
  const std::string form_mat = variable ? std::string("PE") : std::to_string(big_m) + "E";
  const char* ttype[] = {"ENERG_LO", "ENERG_HI", "N_GRP", "F_CHAN", "N_CHAN", "MATRIX"};
  const char* tform[] = {"E", "E", "I", form_grp.c_str(), form_grp.c_str(), form_mat.c_str()};
  const char* tunit[] = {"keV", "keV", "", "", "", ""};
  const bool redist = util::significant(h.hduclas3) == "REDIST";
  const char* extname = redist ? "MATRIX" : "SPECRESP MATRIX";
  // An E value takes 4 bytes, so 10 values in all reserve 40. The row descriptors are part of the
  // table itself and are not counted.
  const LONGLONG heap = variable ? 4 * total : 0;
  if (!start_table(unit, r, chatter, m.nenerg, 6, ttype, tform, tunit, extname, heap, ierr)) return;

  Keys k(unit, r);
  // Column 4 is F_CHAN. Its legal range carries the number of the first channel, without which a
  // reader cannot turn the stored channel numbers into positions. This ties the keyword numbers to
  // the column order in ttype.
  k.j("TLMIN4", m.fchan, "Minimuum value legally allowed in column 4");
  // With fchan 0 and 1024 channels this is 1023; with no channels it is fchan - 1.
  k.j("TLMAX4", static_cast<long>(m.fchan) + m.nchan - 1, "Maximum value legally allowed in column 4");
  k.str("HDUCLASS", "OGIP", "format conforms to OGIP standard");
  k.str("HDUCLAS1", "RESPONSE", "dataset relates to spectral response");
  k.str("HDUVERS1", "1.0.0", "Version of family of formats");
  k.str("HDUCLAS2", "RSP_MATRIX", "dataset is a spectral response matrix");
  k.str("HDUVERS2", hduvers2, "Version of format (OGIP memo CAL/GEN/92-002a)");
  const std::string_view cls3 = util::significant(h.hduclas3);
  // An unlisted value, the empty one included, is still written as given; only the keyword's
  // comment marks it.
  const char* cls3_comment = cls3 == "REDIST"     ? "photon redistribution matrix (only)"
                             : cls3 == "FULL"     ? "convolved w/ all effects (det + optics)"
                             : cls3 == "DETECTOR" ? "convolved w/ detector effects (only)"
                                                  : "WARNING This is NOT an OGIP-approved value";
  k.str("HDUCLAS3", h.hduclas3, cls3_comment);
  k.str("TELESCOP", h.telescop, "mission/satellite name");
  k.str("INSTRUME", h.instrume, "instrument/detector name");
  if (!blank(h.detnam)) k.str("DETNAM", h.detnam, "specific detector name in use");
  k.str("FILTER", h.filter, "filter in use");
  k.j("DETCHANS", m.nchan, "total number of detector channels");
  k.str("CHANTYPE", h.chantype, "Detector Channel Type in use (PHA or PI)");
  // A FITS keyword name holds 8 characters: the threshold's standard name is
  // LO_THRES (a longer name would become a HIERARCH card no reader looks for).
  k.f("LO_THRES", m.lo_thresh, "lower threshold for stored matrix", "LO_THRESH");
  k.f("EFFAREA", h.areascal, "Area scaling factor");
  // A fixed text. The caller's h.rmfversn serves only for check_format and does not reach the
  // header.
  k.str("RMFVERSN", "1992a", "OGIP classification of FITS format");
  wtinfo_(chatter, 15, 1, "written the OGIP required keywords");

  put_history_and_comments(unit, r, chatter, h.history, h.comments,
                           "RSP_MATRIX extension written by ");
  if (!define_structure(unit, r, chatter, ierr)) return;

  // Row buffers sized to the widest row, so a row may carry as many groups
  // and values as the caller's arrays hold.
  std::vector<int> firsts(static_cast<std::size_t>(std::max(big_g, 1)));
  std::vector<int> counts(firsts.size());
  std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(big_m, 1)));
  int status = 0;
  // Stops at the first row that fails, and finish_data reports that status.
  for (int i = 1; i <= m.nenerg && status == 0; ++i) {
    const LONGLONG row = i;
    const int ng = m.ngrp[i - 1];
    put_column(unit, 1, row, 1, m.energ_lo + (i - 1), status);
    put_column(unit, 2, row, 1, m.energ_hi + (i - 1), status);
    put_column(unit, 3, row, 1, m.ngrp + (i - 1), status);
    std::size_t nv = 0;
    // A fixed-length column writes big_m values for every row, so what a longer earlier row left
    // in the buffer has to be cleared. With big_m 3, a row holding the single value 7 is stored as
    // 7, 0, 0.
    std::fill_n(values.begin(), static_cast<std::size_t>(big_m), 0.0f);
    const float* column = m.fmatrix + at(1, i, m.maxchan);
    for (int g = 1; g <= ng; ++g) {
      const int first = m.f_chan[at(i, g, m.maxen)];
      const int count = m.n_chan[at(i, g, m.maxen)];
      firsts[static_cast<std::size_t>(g - 1)] = first;
      counts[static_cast<std::size_t>(g - 1)] = count;
      // Turns a channel number into an offset in the row; the first pass has shown that the whole
      // group lies inside it. Groups are packed without gaps: with fchan 1, groups (2, 2) and (5,
      // 1) take offsets 1, 2 and 4 into values 0, 1 and 2.
      const float* src = column + (first - m.fchan);
      std::copy(src, src + count, values.begin() + static_cast<std::ptrdiff_t>(nv));
      nv += static_cast<std::size_t>(count);
    }
    // Only ng elements are written although the column is big_g wide; N_GRP in column 3 says how
    // many of them count.
    put_column(unit, 4, row, ng, firsts.data(), status);
    put_column(unit, 5, row, ng, counts.data(), status);
    // A variable-length row stores just its own values, and nothing when it has no groups; a
    // fixed-length one is written to its full width, zeros included.
    const LONGLONG nwrite = variable ? static_cast<LONGLONG>(nv) : static_cast<LONGLONG>(big_m);
    put_column(unit, 6, row, nwrite, values.data(), status);
  }
  finish_data(r, chatter, status, "successfully written RSP_MATRIX data", ierr);
}

// The table has one row per channel and no variable-length column, so no measuring pass is needed
// and the heap is 0. HDUCLAS3 is not written here.
void wtebd3_(fitsfile* unit, int chatter, const ResponseHeader& h, const ChannelBounds& c, int& ierr) {
  const Routine& r = kWtebd3;
  ierr = kRmfOk;
  info80(chatter, 15, 1, " using wtebd3 1.0.0");
  std::string hduvers2;
  if (!check_format(r, chatter, h.rmfversn, hduvers2, ierr)) return;

  if (c.nchan < 0 || (c.nchan > 0 && (!c.e_min || !c.e_max))) {
    wterrm_(r.name, r.version, "Number of channels outside the arrays: " + std::to_string(c.nchan));
    ierr = kRmfFailed;
    abort_block(r);
    return;
  }

  const char* ttype[] = {"CHANNEL", "E_MIN", "E_MAX"};
  const char* tform[] = {"J", "E", "E"};
  const char* tunit[] = {"", "keV", "keV"};
  if (!start_table(unit, r, chatter, c.nchan, 3, ttype, tform, tunit, "EBOUNDS", 0, ierr)) return;

  Keys k(unit, r);
  k.str("HDUCLASS", "OGIP", "format conforms to OGIP standard");
  k.str("HDUCLAS1", "RESPONSE", "dataset relates to spectral response");
  k.str("HDUVERS1", "1.0.0", "Version of family of formats");
  k.str("HDUCLAS2", "EBOUNDS", "nominal energies of PHA chan boundaries");
  k.str("HDUVERS2", hduvers2, "Version of format (OGIP memo CAL/GEN/92-002a)");
  k.str("TELESCOP", h.telescop, "mission/satellite name");
  k.str("INSTRUME", h.instrume, "instrument/detector name");
  if (!blank(h.detnam)) k.str("DETNAM", h.detnam, "specific detector name in use");
  k.str("FILTER", h.filter, "filter in use");
  k.j("DETCHANS", c.nchan, "total number of detector channels");
  const std::string_view ct = util::significant(h.chantype);
  k.str("CHANTYPE", h.chantype,
        (ct == "PHA" || ct == "PI") ? "Detector Channel Type in use (PHA or PI)"
                                    : "WARNING This is NOT an OGIP-approved value");
  k.f("EFFAREA", h.areascal, "Area scaling factor");
  k.str("RMFVERSN", "1992a", "OGIP classification of FITS format");
  // rdebd3_ takes its first channel from this keyword and falls back to 1 without it, so a
  // response numbered from 0 depends on it.
  k.j("TLMIN1", c.fchan, "Minimum value legally allowed in column 1");
  k.j("TLMAX1", static_cast<long>(c.fchan) + c.nchan - 1, "Maximum value legally allowed in column 1",
      "TLNAX1");
  wtinfo_(chatter, 15, 1, "written the OGIP required keywords");

  put_history_and_comments(unit, r, chatter, h.history, h.comments,
                           "EBOUNDS extension written by ");
  if (!define_structure(unit, r, chatter, ierr)) return;

  int status = 0;
  std::vector<int> channel(static_cast<std::size_t>(std::max(c.nchan, 0)));
  // Channel numbers are not passed in but made consecutive from fchan: fchan 0 and 3 channels give
  // 0, 1, 2, in step with TLMIN1 and TLMAX1.
  for (int i = 1; i <= c.nchan; ++i) channel[static_cast<std::size_t>(i - 1)] = c.fchan + i - 1;
  // Columns are written whole, one call for c.nchan rows. The shared status makes the library skip
  // the later columns once one has failed.
  put_column(unit, 1, 1, c.nchan, channel.data(), status);
  put_column(unit, 2, 1, c.nchan, c.e_min, status);
  put_column(unit, 3, 1, c.nchan, c.e_max, status);
  finish_data(r, chatter, status, "successfully written EBOUNDS data", ierr);
}

void wtrmf3_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view rmfversn,
             std::string_view hduclas3, std::string_view telescop, std::string_view instrume,
             std::string_view detnam, std::string_view filter, float areascal,
             std::string_view chantype, int fchan, int maxchan, int nchan, int maxen, int nenerg,
             const float* energ_lo, const float* energ_hi, int maxgrp, const int* ngrp,
             const int* f_chan, const int* n_chan, const float* fmatrix, float lo_thresh,
             int& ierr) {
  // Only the pointers are stored, so the caller's arrays must stay valid until the call returns.
  // Fields are named because many neighbours share a type and could be swapped unnoticed.
  const GroupedMatrix m{.fchan = fchan,
                        .maxchan = maxchan,
                        .nchan = nchan,
                        .maxen = maxen,
                        .nenerg = nenerg,
                        .energ_lo = energ_lo,
                        .energ_hi = energ_hi,
                        .maxgrp = maxgrp,
                        .ngrp = ngrp,
                        .f_chan = f_chan,
                        .n_chan = n_chan,
                        .fmatrix = fmatrix,
                        .lo_thresh = lo_thresh};
  ResponseHeader h = header_values(rmfversn, hduclas3, telescop, instrume, detnam, filter, areascal, chantype);
  h.history = util::first_records(nk_hist, hist);
  h.comments = util::first_records(nk_comm, comment);
  wtrmf3_(unit, chatter, h, m, ierr);
}

void wtebd3_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view rmfversn,
             std::string_view telescop, std::string_view instrume, std::string_view detnam,
             std::string_view filter, float areascal, std::string_view chantype, int fchan,
             int nchan, const float* e_min, const float* e_max, int& ierr) {
  // The empty text stands in the place of hduclas3, which the EBOUNDS writer does not use.
  ResponseHeader h = header_values(rmfversn, "", telescop, instrume, detnam, filter, areascal, chantype);
  h.history = util::first_records(nk_hist, hist);
  h.comments = util::first_records(nk_comm, comment);
  wtebd3_(unit, chatter, h, ChannelBounds{.fchan = fchan, .nchan = nchan, .e_min = e_min, .e_max = e_max}, ierr);
}

}  // namespace respio
