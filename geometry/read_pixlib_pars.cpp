/*
 * Works out the aim point, focal-plane system, roll and subarray rows, starts pixlib for a
 * pointing, and converts between chip and DET positions. The aim point and the system come from
 * their parameters when defined, otherwise from event-file keywords; roll and rows come from the
 * file alone. The file is opened at the first value that needs it and then shared by the later
 * reads. ini_pixlib_ has to run before the two conversions, which take the pointing from the state
 * held in pixlib.
 */
#include "geometry/read_pixlib_pars.h"

#include <cstdio>

#include "params/params.h"
#include "platform/pixlib/pixlib.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace geometry {

namespace {

// Two free-format lines on standard error, then exit status 1.
[[noreturn]] void stop_with_lines(const std::string& first, const std::string& second) {
  // Flushing first keeps earlier standard output ahead of these lines when both streams go to the
  // same place.
  std::fflush(stdout);
  util::say_err((util::FreeLine() << first).str());
  util::say_err((util::FreeLine() << second).str());
  util::stop(1);
}

// The value text of a keyword; false when it cannot be read.
bool read_value_text(fitsfile* f, const char* key, std::string& value) {
  int status = 0;
  char text[FLEN_VALUE] = {0};
  // This call returns the value as text, so a number keeps the digits and exponent of the header
  // instead of being reformatted.
  fits_read_keyword(f, key, text, nullptr, &status);
  if (status != 0) {
    // A failed read leaves messages on CFITSIO's error stack; they are dropped so that they cannot
    // turn up in a later report.
    fits_clear_errmsg();
    return false;
  }
  value = std::string(util::significant(text));
  return true;
}

// The event file of the pointing, opened when a value first needs it and
// closed when the resolution ends (also on a fatal stop).
class EventFile {
 public:
  explicit EventFile(std::string name) : name_(std::move(name)) {}
  bool given() const { return params::defined_(name_); }
  const std::string& name() const { return name_; }
  fitsfile* unit() {
    // The returned pointer stays owned by file_, so users of unit() must not close it.
    if (!file_) {
      fitsfile* f = nullptr;
      read_pixlib_pars_move_to_evt_(name_, f);
      file_ = util::FitsFile(f);
    }
    return file_.get();
  }

 private:
  std::string name_;
  util::FitsFile file_;
};

}  // namespace

void read_pixlib_pars_move_to_evt_(std::string_view evtfile, fitsfile*& unit) {
  const std::string name(util::significant(evtfile));
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) util::exit_fitsio_(name, status);
  std::string extname = params::get_cl_par_("eventsname");
  if (!params::defined_(extname)) extname = "EVENTS";
  // Version 0 makes CFITSIO match on the name alone, and ANY_HDU accepts every extension type.
  fits_movnam_hdu(f, ANY_HDU, extname.data(), 0, &status);
  if (status != 0) util::exit_fitsio_(name, status);  // the handle closes the file
  // Ownership passes to the caller only now, after the move has succeeded.
  unit = f.release();
}

void read_pixlib_pars_work_(std::string& aimpoint, std::string& fpsys, int needroll, float& roll,
                            int needsub, int& firstrow, int& nrows) {
  EventFile evt(std::string(util::significant(params::get_cl_par_("evtfile"))));

  aimpoint = params::get_cl_par_("aimpoint");
  if (!params::defined_(aimpoint)) {
    if (!evt.given()) util::exiterror_("Neither -aimpoint nor -evtfile is set");
    std::string x, y, z;
    // SIM_Z is read first, so a file lacking all three keywords is reported for SIM_Z.
    if (!read_value_text(evt.unit(), "SIM_Z", z))
      stop_with_lines("SIM_Z keyword is not found in the events file", "please set amipoint manually");
    // A pointing needs all three; a missing SIM_X or SIM_Y stops like SIM_Z.
    if (!read_value_text(evt.unit(), "SIM_X", x))
      stop_with_lines("SIM_X keyword is not found in the events file", "please set amipoint manually");
    if (!read_value_text(evt.unit(), "SIM_Y", y))
      stop_with_lines("SIM_Y keyword is not found in the events file", "please set amipoint manually");
    // Joined as "x,y,z", the form that ini_pixlib_ scans for.
    aimpoint = x;
    util::strcat_(aimpoint, ",");
    util::strcat_(aimpoint, y);
    util::strcat_(aimpoint, ",");
    util::strcat_(aimpoint, z);
  }

  fpsys = params::get_cl_par_("fpsys");
  if (!params::defined_(fpsys)) {
    if (!evt.given()) util::exiterror_("Neither -fpsys nor -evtfile is set");
    int status = 0;
    char text[FLEN_VALUE] = {0};
    fits_read_key_str(evt.unit(), "ACSYS3", text, nullptr, &status);
    if (status != 0) {
      fits_clear_errmsg();
      stop_with_lines("ACSYS3 keyword is not found in the events file", "please set FP system manually");
    }
    std::string_view v = util::significant(text);
    // The match is case-sensitive: "DET:ASC-FP-1.1" loses its first eight characters, while
    // "det:asc-fp-1.1" is kept whole.
    if (v.starts_with("DET:ASC-")) v.remove_prefix(8);
    fpsys = std::string(v);
  }

  if (needroll != 0) {
    if (!evt.given()) util::exiterror_("Roll required but -evtfile is uneset");
    int status = 0;
    fits_read_key_flt(evt.unit(), "ROLL_NOM", &roll, nullptr, &status);
    if (status != 0) util::exit_fitsio_("ROLL_NOM: " + evt.name(), status);
  }

  if (needsub != 0) {
    if (!evt.given()) util::exiterror_("SUBARRAYS required but -evtfile is uneset");
    int status = 0;
    int first = 0, rows = 0;
    fits_read_key(evt.unit(), TINT, "FIRSTROW", &first, nullptr, &status);
    const bool have_first = status == 0;
    // CFITSIO routines do nothing when entered with an error status, so it is reset to let NROWS
    // be read even after FIRSTROW failed.
    status = 0;
    fits_read_key(evt.unit(), TINT, "NROWS", &rows, nullptr, &status);
    const bool have_rows = status == 0;
    if (have_first && have_rows) {
      firstrow = first;
      nrows = rows;
    } else {
      // The two values are used only as a pair: if either is missing, both get the defaults.
      fits_clear_errmsg();
      util::say_err((util::FreeLine() << "WARNING: subarray info not found: assume no subarray").str());
      firstrow = 1;
      nrows = 1023;
    }
  }

  // This also turns the E of a keyword's exponent into e, which sscanf reads alike.
  util::strlow_(aimpoint);
  util::strlow_(fpsys);
}

void read_pixlib_pars_(std::string& aimpoint, std::string& fpsys, int needroll, float& roll) {
  // With needsub 0 these are never written; they only fill the argument list.
  int firstrow = 0, nrows = 0;
  read_pixlib_pars_work_(aimpoint, fpsys, needroll, roll, 0, firstrow, nrows);
}

int ini_pixlib_(std::string_view aimpoint, std::string_view fpsys) {
  const std::string aim(util::significant(util::cut_to_width(aimpoint, 80)));
  const std::string sys(util::significant(util::cut_to_width(fpsys, 80)));
  const std::string start = " Initializing pixlib for aimpoint " + aim + " and fpsys " + sys + " ... ";
  std::fflush(stdout);
  // No newline is written here, so "OK" or the error text ends the same line.
  std::fwrite(start.data(), 1, start.size(), stderr);
  auto fail = [](const std::string& line) {
    util::say_err(line);
    util::stop(1);
  };
  if (pixlib::pix_init_pixlib("chandra", "geom") != 0) fail("ERROR could not initialize pixlib");
  if (pixlib::pix_set_detector("ACIS") != 0) fail("ERROR could not initialize pixlib for ACIS");
  if (pixlib::pix_set_fpsys(sys.c_str()) != 0) fail("ERROR could not initialize pixlib for " + sys);
  double x = 0, y = 0, z = 0;
  short status;
  // Three numbers are taken as a position and anything else as a name. "1,2" fills only two
  // values, so it goes to the name lookup.
  if (std::sscanf(aim.c_str(), "%lf,%lf,%lf", &x, &y, &z) == 3)
    status = pixlib::pix_set_aimpoint_by_value(x, y, z);
  else
    status = pixlib::pix_set_aimpoint(aim.c_str());
  if (status != 0) fail("ERROR could not initialize pixlib for aim point " + aim);
  util::say_err("OK");
  return 0;
}

void det2chip_(float detx, float dety, float& chipx, float& chipy, int& ccd) {
  const double fpc[2] = {detx, dety};
  short chip = -1;
  double xy[2];
  if (pixlib::pix_fpc_to_chip(fpc, &chip, xy) == 0) {
    // Pixlib returns doubles; narrowing them to float limits how closely a round trip can agree.
    chipx = static_cast<float>(xy[0]);
    chipy = static_cast<float>(xy[1]);
    ccd = chip;
  } else {
    ccd = -1;
  }
}

void chip2det_(float chipx, float chipy, short ccd, float& detx, float& dety) {
  const double xy[2] = {chipx, chipy};
  double fpc[2];
  if (pixlib::pix_chip_to_fpc(ccd, xy, fpc) == 0) {
    detx = static_cast<float>(fpc[0]);
    dety = static_cast<float>(fpc[1]);
  } else {
    detx = -1.0f;
    dety = -1.0f;
  }
}

}  // namespace geometry
