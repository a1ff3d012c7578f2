/*
 * Appends a spectrum to an open FITS file as a binary-table extension named SPECTRUM. wtpha1_
 * takes the steps in a fixed order: the request is checked, the table and its header are made, the
 * keywords and records are added, and the columns are filled last. A step that can stop the
 * writing returns false with ierr set and its reason printed, and wtpha1_ closes with the FATAL
 * line; trouble with a single keyword, record or lesser column is only a warning. spectrum_columns
 * fixes the column order, and the functions that write the data count their columns in the same
 * order.
 */
#include "programs/photbinner/wtpha1.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "programs/areaforge/writearf.h"
#include "util/messages.h"
#include "util/strings.h"

namespace photbinner {

namespace {

// Prefixes are filled to one width so that the texts after them line up. They count towards the 70
// characters of a message, which leaves 40 for the text.
constexpr std::size_t kPrefixWidth = 30;
constexpr std::size_t kMessageWidth = 70;

// The result has exactly width characters: "1.2" at width 5 gains two blanks.
std::string padded(std::string_view s, std::size_t width) {
  std::string out = util::cut_to_width(s, width);
  out.resize(width, ' ');
  return out;
}

const std::string& error_prefix() {
  static const std::string p = padded("** WTPHA1 3.2.1 ERROR:", kPrefixWidth);
  return p;
}
const std::string& warning_prefix() {
  static const std::string p = padded("** WTPHA1 3.2.1 WARNING:", kPrefixWidth);
  return p;
}

// The two parts are joined before the cut, so a long text loses its end and never its prefix.
std::string message(std::string_view a, std::string_view b = {}) {
  std::string m(a);
  m += b;
  return util::cut_to_width(m, kMessageWidth);
}
void echo(std::string_view a, std::string_view b = {}) { areaforge::fcecho_(message(a, b)); }
void report(int status, std::string_view a, std::string_view b = {}) {
  util::perror_fitsio_(message(a, b), status);
}

std::string sig(const std::string& s) { return std::string(util::significant(s)); }

// The closing line of a failed call, printed after the line that gives the reason.
void fatal() { echo(error_prefix(), "FATAL: Extension not written"); }

// Keeps the low 16 bits and reads them as signed: 32767 stays, 65535 becomes -1 and 65536 becomes
// 0. A larger value therefore wraps and raises no error.
std::int16_t low16(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xffff)); }

void put_str(fitsfile* f, const char* key, const std::string& v, const char* comment,
             const char* name = nullptr) {
  // CFITSIO routines do nothing when they are given a non-zero status, so a fresh one for each
  // keyword keeps one failure from blocking those that follow. The two functions below do the
  // same.
  int status = 0;
  fits_write_key_str(f, key, v.c_str(), comment, &status);
  if (status != 0) report(status, warning_prefix(), std::string(" Problem putting ") + (name ? name : key) + " keyword ");
}
void put_int(fitsfile* f, const char* key, long v, const char* comment) {
  int status = 0;
  fits_write_key_lng(f, key, v, comment, &status);
  if (status != 0) report(status, warning_prefix(), std::string(" Problem putting ") + key + " keyword ");
}
void put_flt(fitsfile* f, const char* key, float v, const char* comment) {
  int status = 0;
  // Fixed notation with six decimals: 1000.5 is written as 1000.500000, and a value such as
  // 0.0000004 as zero.
  fits_write_key_fixflt(f, key, v, 6, comment, &status);
  if (status != 0) report(status, warning_prefix(), std::string(" Problem putting ") + key + " keyword ");
}

// Writes the lines through the given CFITSIO routine, one status per line. A line that fails is
// replaced by a placeholder record, and the remaining lines are still tried. However many fail,
// there is one warning, with the status of the first failure.
template <typename Writer>
void put_records(fitsfile* f, const std::vector<std::string>& lines, Writer write,
                 const char* own, const char* problem) {
  int failed = 0;
  for (const auto& line : lines) {
    int status = 0;
    write(f, sig(line).c_str(), &status);
    if (status != 0) {
      if (failed == 0) failed = status;
      // The result of the placeholder is dropped; the failure it stands for is already held in
      // failed.
      int st = 0;
      write(f, " - (missing record) fitsio illegal character ?", &st);
    }
  }
  if (own) {
    int st = 0;
    write(f, own, &st);
  }
  if (failed != 0) report(failed, warning_prefix(), problem);
}

// 2-3. The request checked before the file is touched: the number of
// channels, the data type and the format family. False (ierr set, the
// reason reported) when nothing is to be written; otherwise version is the
// format to write.
bool accept_request(const PhaSpectrum& s, std::string& version, int& ierr) {
  // Zero channels are accepted and give a table without rows. A negative number must stop here,
  // because wtpha1_ later turns nchan into a buffer size, where it would become huge.
  if (s.nchan > kPhaMaxChannels || s.nchan < 0) {
    echo(error_prefix(), " Internal arrays too small");
    echo(" ... MAXSIZE needs to be increased");
    ierr = 3;
    return false;
  }
  if (s.dtype != 1 && s.dtype != 2) {
    echo(error_prefix(), " Unknown data type for PHA data");
    ierr = 3;
    return false;
  }
  // Five characters are there even for an empty version, so version[0] can be read; an empty one
  // starts with a blank and is refused like another family.
  version = padded(s.phaversn, 5);
  if (version[0] != '1') {
    echo(warning_prefix(), " Format/subroutine mismatch");
    echo(" ...... This routine writes only the 1.*.* family of formats");
    echo(" ...... requested format: ", version);
    ierr = 15;
    return false;
  }
  // A 1.*.* version that is not known is replaced and not refused, so the rest of the code meets
  // only these two strings.
  if (version != "1.0.0" && version != "1.1.0") {
    echo(warning_prefix(), " Unknown format: " + version);
    echo(" ...... Resetting format (HDUVERS) to ", "1.1.0");
    version = "1.1.0";
  }
  return true;
}

// The columns of the extension, in order, with the comments of their TTYPE
// keywords.
struct ColumnList {
  // Parallel lists: the same index in each describes one column, and add keeps their lengths
  // equal.
  std::vector<std::string> names, forms, units, comments;
  void add(std::string name, std::string form, std::string unit, std::string comment) {
    names.push_back(std::move(name));
    forms.push_back(std::move(form));
    units.push_back(std::move(unit));
    comments.push_back(std::move(comment));
  }
};

// The comment of CHANNEL's TTYPE for the channel type.
const char* channel_comment(const std::string& chantype) {
  if (chantype == "PHA" || chantype == "pha") return "Pulse Height Analyser (PHA) Channel";
  if (chantype != "PI" && chantype != "pi") return "Detector channel (type unknown)";
  return "Pulse Invarient (PI) Channel";
}

// The order of the add calls is a contract with the data writers, which address columns by number.
// With only qerror and qgroup set, STAT_ERR is column 3 and GROUPING column 4. An optional column
// added or moved here needs the same change in write_optional_columns.
ColumnList spectrum_columns(const PhaSpectrum& s) {
  const bool counts = s.dtype == 1;
  ColumnList c;
  c.add("CHANNEL", "I", "", channel_comment(sig(s.chantype)));
  if (counts)
    c.add("COUNTS", "J", "count", "Counts per channel");
  else
    c.add("RATE", "E", "count/s", "Counts per second per channel");
  const std::string what = counts ? "COUNTS" : "RATE";
  if (s.qerror) c.add("STAT_ERR", "E", counts ? "count" : "count/s", "Statistical error on " + what);
  if (s.qsys) c.add("SYS_ERR", "E", "", "Fractional systematic error on " + what);
  if (s.qqual) c.add("QUALITY", "I", "", "Quality flag of this channel (0=good)");
  if (s.qgroup) c.add("GROUPING", "I", "", "Grouping flag for channel (0=undefined)");
  return c;
}

// 4-6. The new extension, its binary-table header and the comments of its
// TTYPE keywords. False (ierr set, the failure reported) when the extension
// or its header could not be written.
bool write_table_header(fitsfile* f, const PhaSpectrum& s, int& ierr) {
  int status = 0;
  fits_create_hdu(f, &status);
  if (status != 0) {
    report(status, error_prefix(), " On return from FTCRHD");
    ierr = 1;
    return false;
  }
  if (s.chatter >= 20) echo(" ... new extension created");
  ColumnList c = spectrum_columns(s);
  // CFITSIO takes arrays of char pointers, and these point into the strings of c. c must stay
  // alive and unchanged until the header is written, since adding a column could move the strings.
  std::vector<char*> tt, tf, tu;
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    tt.push_back(c.names[i].data());
    tf.push_back(c.forms[i].data());
    tu.push_back(c.units[i].data());
  }
  // One row per channel, and no space reserved for variable-length data.
  fits_write_btblhdr(f, s.nchan, static_cast<int>(c.names.size()), tt.data(), tf.data(), tu.data(),
                     "SPECTRUM", 0, &status);
  if (status != 0) {
    report(status, error_prefix(), "On return from FTPHBN");
    ierr = 1;
    return false;
  }
  if (s.chatter >= 20) echo(" ... written the extension header keywords");
  // The header routine sets the TTYPE keywords without these texts, so the comments are put in
  // afterwards. Columns are numbered from 1, hence i + 1, and a failure here costs only the
  // comment.
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    const std::string key = "TTYPE" + std::to_string(i + 1);
    status = 0;
    fits_modify_comment(f, key.c_str(), c.comments[i].c_str(), &status);
    if (status != 0) report(status, warning_prefix(), "Problem altering " + key);
  }
  return true;
}

// 7, the classification keywords: HDUCLASS to HDUCLAS3.
void write_class_keywords(fitsfile* f, const PhaSpectrum& s, const std::string& version) {
  put_str(f, "HDUCLASS", "OGIP", "format conforms to OGIP standard");
  put_str(f, "HDUCLAS1", "SPECTRUM", "PHA dataset (OGIP memo OGIP-92-007)");
  if (version == "1.0.0") {
    put_str(f, "HDUVERS1", "1.0.0", "Version of format (OGIP memo OGIP-92-007a)");
  } else {
    // Only 1.1.0 can arrive here, since accept_request lets through no third version. This format
    // carries both keywords, 1.0.0 only HDUVERS1.
    put_str(f, "HDUVERS1", "1.1.0", "Obsolete - included for backwards compatibility");
    put_str(f, "HDUVERS", version, "Version of format (OGIP memo OGIP-92-007a)");
  }
  std::string kind = util::cut_to_width(sig(s.hduclas2), 20);
  // toupper is undefined for negative values, which a plain char above 127 can have, so each
  // character passes through unsigned char.
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Trimmed again because the cut at 20 characters can end on a blank.
  kind = sig(kind);
  // The kind changes only the comment; one that is not in this list is still written as the value.
  const char* kind_comment = kind == "TOTAL"     ? "Gross PHA Spectrum (source + bkgd)"
                             : kind == "NET"     ? "Bkgd-subtracted PHA Spectrum"
                             : kind == "BKG"     ? "Bkgd PHA Spectrum"
                             : kind == "UNKNOWN" ? "Maybe TOTAL, NET or BKG Spectrum"
                                                 : "WARNING This is NOT an OGIP-approved value";
  put_str(f, "HDUCLAS2", kind, kind_comment);
  if (s.dtype == 1)
    put_str(f, "HDUCLAS3", "COUNT", "PHA data stored as Counts (not count/s)");
  else
    put_str(f, "HDUCLAS3", "RATE", "PHA data stored in count/s");
}

// 7, the rest: channels, mission, exposure and scalings, the associated
// files, and the flags of the columns that are absent. A keyword that cannot
// be written is reported and skipped.
void write_spectrum_keywords(fitsfile* f, const PhaSpectrum& s) {
  put_int(f, "TLMIN1", s.fchan, "Lowest legal channel number");
  // The sum is made in long, so a large fchan does not overflow an int. With fchan 0 and 1024
  // channels the result is 1023. Both limits belong to column 1, CHANNEL.
  put_int(f, "TLMAX1", static_cast<long>(s.fchan) + s.detchans - 1, "Highest legal channel number");
  put_str(f, "TELESCOP", sig(s.telescop), "mission/satellite name");
  put_str(f, "INSTRUME", sig(s.instrume), "instrument/detector name");
  // A blank detector name leaves the keyword out, where a blank filter below is written as NONE.
  if (!sig(s.detnam).empty()) put_str(f, "DETNAM", sig(s.detnam), "specific detector name in use");
  if (sig(s.filter).empty())
    put_str(f, "FILTER", "NONE", "no filter in use");
  else
    put_str(f, "FILTER", sig(s.filter), "filter in use");
  put_flt(f, "EXPOSURE", s.exposure, "exposure (in seconds)");
  put_flt(f, "AREASCAL", s.areascal, "area scaling factor");
  put_str(f, "BACKFILE", sig(s.backfile), "associated background filename");
  put_flt(f, "BACKSCAL", s.backscal, "background file scaling factor");
  put_str(f, "CORRFILE", sig(s.corrfile), "associated correction filename");
  put_flt(f, "CORRSCAL", s.corrscal, "correction file scaling factor");
  put_str(f, "RESPFILE", sig(s.respfile), "associated redistrib matrix filename");
  put_str(f, "ANCRFILE", sig(s.ancrfile), "associated ancillary response filename");
  put_str(f, "PHAVERSN", "1992a", "obsolete");
  put_int(f, "DETCHANS", s.detchans, "total number possible channels");
  put_str(f, "CHANTYPE", sig(s.chantype), "channel type (PHA, PI etc)");
  {
    // Poisson errors can be assumed only for raw counts that come without errors of their own.
    const int poiss = (s.dtype == 1 && !s.qerror) ? 1 : 0;
    int status = 0;
    fits_write_key_log(f, "POISSERR", poiss,
                       poiss ? "Poissonian errors to be assumed" : "Poissonian errors not applicable",
                       &status);
    if (status != 0) report(status, warning_prefix(), " Problem putting POISSER keyword ");
  }
  // Each of these four names appears either as a column or as a keyword with the value 0, never as
  // both, so a reader finds an answer in either case.
  if (!s.qerror) put_int(f, "STAT_ERR", 0, "no statistical error specified");
  if (!s.qsys) put_int(f, "SYS_ERR", 0, "no systematic error specified");
  if (!s.qgroup) put_int(f, "GROUPING", 0, "no grouping of the data has been defined");
  if (!s.qqual) put_int(f, "QUALITY", 0, "no data quality information specified");
}

// 8-9. The caller's HISTORY records with the writer's own, then the
// caller's COMMENT records.
void write_records(fitsfile* f, const PhaSpectrum& s) {
  put_records(f, s.history, fits_write_history, " FITS SPECTRUM extension written by WTPHA1 3.2.1",
              " Problem putting at least one History record");
  if (s.chatter >= 20) echo(" ... written the history keywords");
  // The null argument means that no line of the writer's own follows the comments.
  put_records(f, s.comments, fits_write_comment, nullptr,
              " Problem putting at least one Comment record");
  if (s.chatter >= 20) echo(" ... written the comment header keywords");
}

// 11-12. CHANNEL, then COUNTS (rounded into 32-bit integers) or RATE. False
// (ierr set, the failure reported) when either could not be written.
bool write_channels_and_counts(fitsfile* f, const PhaSpectrum& s, std::vector<short>& buf16,
                               int& ierr) {
  int status = 0;
  const auto n = static_cast<LONGLONG>(s.nchan);
  // buf16 must hold at least nchan values; the caller sizes it once for all the 16-bit columns.
  for (int i = 0; i < s.nchan; ++i) buf16[static_cast<std::size_t>(i)] = low16(s.channel[i]);
  // With no channels there are no rows to fill, and the call is left out.
  if (n > 0) fits_write_col(f, TSHORT, 1, 1, 1, n, buf16.data(), &status);
  if (status != 0) {
    report(status, error_prefix(), " Writing CHANNEL Data");
    ierr = 2;
    return false;
  }
  if (s.dtype == 1) {
    std::vector<int> buf32(static_cast<std::size_t>(s.nchan));
    bool fits = true;
    // Stops at the first count that does not fit, and then none of the COUNTS column is written,
    // not even the values before it.
    for (int i = 0; i < s.nchan && fits; ++i) {
      // The limit below has a fraction that a float cannot hold, so the comparison is made in
      // double.
      const double v = static_cast<double>(s.pha[i]);
      // A count that no 32-bit integer holds (or not a number) is not written
      // as some other number.
      fits = std::fabs(v) < 2147483647.5;
      // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The limit above keeps the
      // rounded value at 2147483647 or less.
      if (fits) buf32[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(v));
    }
    if (!fits) {
      echo(error_prefix(), " COUNTS too large for 32-bit integers");
      // Setting CFITSIO's own overflow code sends this case through the same report and return as
      // a failed write.
      status = NUM_OVERFLOW;
    }
    if (n > 0 && fits) fits_write_col(f, TINT, 2, 1, 1, n, buf32.data(), &status);
  } else if (n > 0) {
    // The cast is there because fits_write_col takes a pointer to non-const data.
    fits_write_col(f, TFLOAT, 2, 1, 1, n, const_cast<float*>(s.pha), &status);
  }
  if (status != 0) {
    report(status, error_prefix(), " Writing PHA Data");
    ierr = 3;
    return false;
  }
  return true;
}

// 13-14. The optional columns after COUNTS or RATE, each as the next
// column: STAT_ERR (its failure is returned, ierr 4), then SYS_ERR, QUALITY
// and GROUPING (their failures are reported and the writing goes on).
bool write_optional_columns(fitsfile* f, const PhaSpectrum& s, std::vector<short>& buf16,
                            int& ierr) {
  int status = 0;
  const auto n = static_cast<LONGLONG>(s.nchan);
  // Holds the number of the last column dealt with, 2 being COUNTS or RATE. It is raised for each
  // requested column before the write, so it stays in step with the header when a write fails or
  // there are no rows.
  int col = 2;
  if (s.qerror) {
    ++col;
    if (n > 0) fits_write_col(f, TFLOAT, col, 1, 1, n, const_cast<float*>(s.error), &status);
    if (status != 0) {
      report(status, error_prefix(), " Writing STAT_ERR Data");
      ierr = 4;
      return false;
    }
  }
  if (s.qsys) {
    ++col;
    if (n > 0) fits_write_col(f, TFLOAT, col, 1, 1, n, const_cast<float*>(s.sysfrc), &status);
    if (status != 0) report(status, warning_prefix(), " Writing SYS_ERR Data");
    // Cleared after the warning, because a status left set would make CFITSIO skip the columns
    // that follow.
    status = 0;
  }
  if (s.qqual) {
    ++col;
    // The buffer can be used again, since the values it held before have already been handed to
    // CFITSIO.
    for (int i = 0; i < s.nchan; ++i) buf16[static_cast<std::size_t>(i)] = low16(s.qualty[i]);
    if (n > 0) fits_write_col(f, TSHORT, col, 1, 1, n, buf16.data(), &status);
    if (status != 0) report(status, warning_prefix(), " Writing QUALITY Data");
    status = 0;
  }
  if (s.qgroup) {
    ++col;
    for (int i = 0; i < s.nchan; ++i) buf16[static_cast<std::size_t>(i)] = low16(s.grping[i]);
    if (n > 0) fits_write_col(f, TSHORT, col, 1, 1, n, buf16.data(), &status);
    if (status != 0) report(status, warning_prefix(), " Writing GROUPING Data");
    status = 0;
  }
  return true;
}

}  // namespace

// On return ierr is 0 for success, 1 when the extension or its header failed, 2 for CHANNEL, 3 for
// a refused size or data type or for the counts or rates, 4 for STAT_ERR and 15 for another format
// family. Failures that are only warnings leave it at 0. The file stays open for the caller.
void wtpha1_(fitsfile* f, const PhaSpectrum& s, int& ierr) {
  ierr = 0;
  // chatter governs only progress lines like this one; warnings and errors are printed at any
  // level.
  if (s.chatter >= 20) echo(" ... using WTPHA1 Ver 3.2.1");
  std::string version;
  // The request comes first in the condition, so a refused one never reaches the call that creates
  // the extension.
  if (!accept_request(s, version, ierr) || !write_table_header(f, s, ierr)) {
    fatal();
    return;
  }
  write_class_keywords(f, s, version);
  write_spectrum_keywords(f, s);
  write_records(f, s);
  // nchan is known to be neither negative nor above the limit by now.
  std::vector<short> buf16(static_cast<std::size_t>(s.nchan));
  if (!write_channels_and_counts(f, s, buf16, ierr) || !write_optional_columns(f, s, buf16, ierr)) {
    fatal();
    return;
  }
  if (s.chatter >= 5) echo(" ... written the PHA data Extension");
}

}  // namespace photbinner
