/*
 * Builds one spectral-response table extension in an open FITS file, header first and rows last,
 * and reports trouble as text lines plus an error code. The short overload only packs its
 * arguments into an ArfHeader and hands them to the main writer. That writer checks format and row
 * count before it touches the file, creates the HDU, writes keywords and records, lets CFITSIO
 * define the table, and then fills three columns. The helpers give each keyword or record a status
 * of its own, so one loss doesn't block the next, while structural calls share one status and end
 * the routine on failure.
 */
#include "programs/areaforge/writearf.h"

#include "util/fits.h"
#include "util/messages.h"
#include "util/strings.h"

namespace areaforge {

namespace {

constexpr std::size_t kPrefixWidth = 40;
constexpr std::size_t kMessageWidth = 80;
constexpr const char* kWriterHistory = " FITS ARF extension written by WTARF1 1.0.1";
constexpr const char* kMissingRecord = " - (missing record) fitsio illegal character ?";
constexpr const char* kDefaultFormat = "1.1.0";

// Cuts or fills to exactly width characters. The error prefix has 24 characters and gets 16
// blanks, the warning prefix has 26 and gets 14, so the text after either starts in column 41.
std::string padded(std::string_view s, std::size_t width) {
  std::string out = util::cut_to_width(s, width);
  out.resize(width, ' ');
  return out;
}

const std::string& error_prefix() {
  static const std::string p = padded("** WTARF1 1.0.1   ERROR:", kPrefixWidth);
  return p;
}

const std::string& warning_prefix() {
  static const std::string p = padded("** WTARF1 1.0.1   WARNING:", kPrefixWidth);
  return p;
}

// A message line is an 80-character field.
std::string message(std::string_view a, std::string_view b = {}) {
  // With a 40-character prefix in a, 40 characters remain for b; text beyond that is lost from the
  // printed line.
  std::string m(a);
  m += b;
  return util::cut_to_width(m, kMessageWidth);
}

void echo(std::string_view a, std::string_view b = {}) { fcecho_(message(a, b)); }

void report(int status, std::string_view a, std::string_view b = {}) {
  util::perror_fitsio_(message(a, b), status);
}

// Writes one keyword; a failure is reported as a warning and cleared, so the
// other keywords are still written. Returns false on failure.
bool put_key(fitsfile* f, const char* key, const std::string& value, const char* comment,
             const char* what, bool long_string = false) {
  // The status starts at 0 on each call because CFITSIO calls do nothing when handed a positive
  // status.
  int status = 0;
  if (long_string)
    util::write_long_string_key(f, key, value, comment, status);
  else
    fits_write_key_str(f, key, value.c_str(), comment, &status);
  if (status != 0) {
    report(status, warning_prefix(), what);
    return false;
  }
  return true;
}

// Writes the caller's records with one writer; a record that cannot be
// written is replaced by a placeholder. Returns the first failure's status.
template <typename Writer>
int put_records(fitsfile* f, const std::vector<std::string>& lines, Writer write) {
  int failed = 0;
  for (const std::string& line : lines) {
    // A fresh status per record, for the same reason as in put_key: a failure carried over would
    // silently skip all later records.
    int status = 0;
    write(f, std::string(util::significant(line)).c_str(), &status);
    if (status != 0) {
      // Only the first failure is kept, so the caller prints one warning however many records were
      // lost. The placeholder has its own status, which leaves this value untouched.
      if (failed == 0) failed = status;
      int st = 0;
      write(f, kMissingRecord, &st);
    }
  }
  return failed;
}

}  // namespace

void fcecho_(std::string_view text) { util::say_err(util::significant(text)); }

void wtarf1_(fitsfile* unit, int /*chatter*/, const ArfHeader& h, int max_rows, int n, const float* elo,
             const float* ehi, const float* area, int& ierr) {
  ierr = kArfOk;
  int status = 0;
  const std::string version(util::significant(h.arfversn));

  // Sets the code and prints the closing line but cannot leave wtarf1_ itself, so a call that must
  // end the work early is followed by a return.
  auto fatal = [&](int code) {
    ierr = code;
    echo(error_prefix(), " FATAL: Extension not written");
  };

  // Format check.
  if (version.empty() || version[0] != '1') {
    echo(warning_prefix(), " Format/subroutine mismatch");
    echo(" ...... This routine writes only the 1.*.* family of formats");
    echo(" ...... requested format: ", version);
    fatal(kArfBadFormat);
    return;
  }
  if (version != "1.0.0" && version != "1.1.0") {
    echo(warning_prefix(), " Unknown format: " + version);
    echo(" ...... Resetting format (HDUVERS2) to ", kDefaultFormat);
  }

  // The arrays hold max_rows values; a larger row count would read past them.
  if (n < 0 || n > max_rows || (n > 0 && (!elo || !ehi || !area))) {
    echo(error_prefix(), " Number of rows outside the arrays");
    fatal(kArfNotWritten);
    return;
  }

  fits_create_hdu(unit, &status);
  if (status != 0) {
    report(status, error_prefix());
    fatal(kArfNotWritten);
    return;
  }

  // CFITSIO takes these names as non-const char pointers, hence the local arrays. All three
  // columns share the one tform, "E", a single 32-bit float per row, matching the TFLOAT writes
  // below.
  char ttype1[] = "ENERG_LO", ttype2[] = "ENERG_HI", ttype3[] = "SPECRESP";
  char tform[] = "E";
  char unit_kev[] = "keV", unit_area[] = "cm**2";
  char* ttype[] = {ttype1, ttype2, ttype3};
  char* tforms[] = {tform, tform, tform};
  char* tunit[] = {unit_kev, unit_kev, unit_area};
  char extname[] = "SPECRESP";
  fits_write_btblhdr(unit, n, 3, ttype, tforms, tunit, extname, 0, &status);
  if (status != 0) {
    report(status, error_prefix());
    fatal(kArfNotWritten);
    return;
  }

  // The OGIP class keywords and the mission keywords are mandatory: an ARF
  // without them is not usable, so their loss fails the extension. The
  // others are only warned about.
  bool mandatory_ok = true;
  // The &= always evaluates its right side, so after one failure the remaining keywords are still
  // tried and each loss gets its own warning. A chain of && would stop at the first.
  mandatory_ok &= put_key(unit, "HDUCLASS", "OGIP", "format conforms to OGIP standard",
                          " Problem putting HDUCLASS keyword ");
  mandatory_ok &= put_key(unit, "HDUCLAS1", "RESPONSE", "dataset relates to spectral response",
                          " Problem putting HDUCLAS1 keyword ");
  mandatory_ok &= put_key(unit, "HDUVERS1", "1.0.0", "Version of family of formats",
                          " Problem putting HDUVERS1 keyword ");
  mandatory_ok &= put_key(unit, "HDUCLAS2", "SPECRESP", "dataset contains spectral response ",
                          " Problem putting HDUCLAS2 keyword ");
  mandatory_ok &= put_key(unit, "HDUVERS2", kDefaultFormat,
                          "Version of format (OGIP memo CAL/GEN/92-002a)",
                          " Problem putting HDUVERS2 keyword ");
  mandatory_ok &= put_key(unit, "TELESCOP", std::string(util::significant(h.telescop)),
                          "mission/satellite name", " Putting TELESCOP keyword ");
  mandatory_ok &= put_key(unit, "INSTRUME", std::string(util::significant(h.instrume)),
                          "instrument/detector name", " Putting INSTRUME keyword ");
  const std::string det(util::significant(h.detnam));
  if (!util::trim(det).empty())
    put_key(unit, "DETNAM", det, "specific detector name in use", " Putting DETNAM keyword ");
  mandatory_ok &= put_key(unit, "FILTER", std::string(util::significant(h.filter)), "filter in use",
                          " Putting FILTER keyword ");
  put_key(unit, "ARFVERSN", "1992a", "OGIP classification of FITS format",
          " Putting ARFVERSN keyword ");
  std::string pha(util::significant(h.phafile));
  if (util::trim(pha).empty()) pha = "UNKNOWN";
  // A long spectrum name is kept whole with the long-string convention.
  put_key(unit, "PHAFILE", pha, "PHA file for which this ARF created", " Putting PHAFILE keyword ",
          true);

  const int hist_failed = put_records(unit, h.history, fits_write_history);
  {
    int st = 0;
    fits_write_history(unit, kWriterHistory, &st);
  }
  if (hist_failed != 0) report(hist_failed, warning_prefix(), " Putting at least one History record ");

  const int comm_failed = put_records(unit, h.comments, fits_write_comment);
  if (comm_failed != 0) report(comm_failed, warning_prefix(), " Putting at least one Comment record ");

  status = 0;
  // Makes CFITSIO read the header just written and work out the column layout. It must come after
  // the header and before the column writes, which depend on that layout.
  fits_set_hdustruc(unit, &status);
  if (status != 0) {
    report(status, error_prefix(), " Defining Data Structure ");
    fatal(kArfNotWritten);
    return;
  }

  // With n = 0 the extension stays a table without rows, and the possibly null arrays are never
  // passed on. The three writes share status: once one fails, the later ones do nothing, so the
  // single check below covers them all.
  if (n > 0) {
    fits_write_col(unit, TFLOAT, 1, 1, 1, n, const_cast<float*>(elo), &status);
    fits_write_col(unit, TFLOAT, 2, 1, 1, n, const_cast<float*>(ehi), &status);
    fits_write_col(unit, TFLOAT, 3, 1, 1, n, const_cast<float*>(area), &status);
  }
  // Lost rows make the file useless, so they fail the extension.
  if (status != 0) {
    report(status, warning_prefix(), " Writing Data ");
    fatal(kArfNotWritten);
    return;
  }
  // Tested last, so the header and rows are complete before a lost mandatory keyword turns the
  // result into code 1.
  if (!mandatory_ok) {
    echo(error_prefix(), " Mandatory keywords missing");
    fatal(kArfNotWritten);
  }
}

void wtarf1_(fitsfile* unit, int chatter, int nk_hist, const std::vector<std::string>& hist,
             int nk_comm, const std::vector<std::string>& comment, std::string_view arfversn,
             std::string_view phafile, std::string_view telescop, std::string_view instrume,
             std::string_view detnam, std::string_view filter, int max_rows, int n,
             const float* elo, const float* ehi, const float* area, int& ierr) {
  // Every default of ArfHeader is overwritten below, so a blank arfversn passed here is not
  // replaced by "1.1.0" but rejected as a bad format.
  ArfHeader h;
  h.history = util::first_records(nk_hist, hist);
  h.comments = util::first_records(nk_comm, comment);
  h.arfversn = arfversn;
  h.phafile = phafile;
  h.telescop = telescop;
  h.instrume = instrume;
  h.detnam = detnam;
  h.filter = filter;
  wtarf1_(unit, chatter, h, max_rows, n, elo, ehi, area, ierr);
}

}  // namespace areaforge
