// The program's run: pointing from the observation's event list, aspect
// records inside the good time, then the background list re-projected in
// place.
#include <fitsio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"
#include "programs/quietfill/quietfill.h"
#include "util/fits.h"
#include "util/row_blocks.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/strings.h"

namespace quietfill {

// One instance serves the whole process and is built on the first call. read_aspect fills its
// aspect tables and driver its event columns, so both work on the same object without passing it
// around.
QuietfillState& quietfill_state() {
  static QuietfillState s;
  return s;
}

// Assigns a fresh value into the existing object, so references to it stay valid while tables from
// an earlier run are dropped.
void reset_for_tests() { quietfill_state() = QuietfillState{}; }

namespace {

// The geometry layer not starting, an aspect file that is not the original
// and a use_time request all leave the background list untouched: the run
// did not do its job, so it ends with a failure status.
constexpr int kNotDone = 1;

// Does not return, so code after a status check can rely on status being 0.
[[noreturn]] void fitsio_error(int status, const std::string& name) {
  util::say_out(" fitsio error <" + util::fits_status_text(status) + "> on file");
  util::say_out("   " + name);
  util::stop(1);
}

// A missing parameter ends the run, so callers use the text without a check. A null alias is
// turned into an empty view because a string_view must not be built from a null pointer.
std::string required(const char* key, const char* alias) {
  if (auto v = kvpar::lookup_text(key, alias ? alias : std::string_view())) return *v;
  util::say_out(std::string(" Please provide parameter ") + key + ".");
  util::stop(1);
}

// With a nonzero status on entry cfitsio does nothing and the result is 0. Callers can therefore
// look up several columns in a row and test status once afterwards.
int column(fitsfile* f, const char* name, int& status) {
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  return col;
}

// What a column the run uses must hold: one number per row. A column that
// receives coordinates must also hold their range, which a byte does not.
enum class Use { kRead, kWritten };

// The column of that name, found without regard to case, after its type and
// repeat count were checked. Anything else would be read or written across
// rows, or not converted at all.
int checked_column(fitsfile* f, const std::string& file, const char* name, Use use, int& status) {
  // The two kinds of failure part here: a cfitsio error is left in status for the caller to
  // report, while a column of the wrong shape ends the run in this function.
  const int col = column(f, name, status);
  if (status != 0) return col;
  int type = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(f, col, &type, &repeat, &width, &status);
  if (status != 0) return col;
  // A TFORM of 1E passes, 2E fails on its repeat count, and text or logical columns fail on type.
  // Variable-length columns fail too, as cfitsio gives them negative type codes.
  const bool number = type == TSHORT || type == TLONG || type == TLONGLONG || type == TFLOAT ||
                      type == TDOUBLE || (use == Use::kRead && type == TBYTE);
  if (number && repeat == 1) return col;
  char tform[FLEN_VALUE] = {0};
  // A separate status, since this read only serves the message; if it fails, the shown TFORM is
  // simply blank.
  int st = 0;
  fits_read_key_str(f, column_key("TFORM", col).c_str(), tform, nullptr, &st);
  util::say_out(std::string(" ERROR: column ") + name + " of " + file + " has TFORM " +
                std::string(util::significant(tform)) + ", not one number per row (" +
                (use == Use::kRead ? "B, I, J, K, E or D" : "I, J, K, E or D") + ").");
  util::stop(1);
}

// The background list is rewritten in place: it must be none of the files the
// run reads, under whatever name each is given.
void refuse_background_over_inputs(const std::string& bg_file,
                                   const std::vector<std::pair<std::string, std::string>>& inputs) {
  for (const auto& [key, name] : inputs) {
    // An empty name stands for an optional input that was not given, such as gti_file, and has
    // nothing to compare.
    if (name.empty() || !util::same_file(bg_file, name)) continue;
    util::say_out(" ERROR: bg_file " + bg_file + " is the same file as " + key + " " + name);
    util::stop(1);
  }
}

struct Pointing {
  float sim_x = 0, sim_y = 0, sim_z = 0;
  std::string acsys3;
};

// The calls share one status, so after the first failure the later reads do nothing and the single
// test at the end reports the original cause.
Pointing read_pointing(const std::string& evt_file) {
  Pointing p;
  int status = 0;
  util::FitsFile f = util::FitsFile::open(evt_file, READONLY, status);
  if (status != 0) fitsio_error(status, evt_file);
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("EVENTS"), 0, &status);
  fits_read_key_flt(f, "SIM_X", &p.sim_x, nullptr, &status);
  fits_read_key_flt(f, "SIM_Y", &p.sim_y, nullptr, &status);
  fits_read_key_flt(f, "SIM_Z", &p.sim_z, nullptr, &status);
  char acsys3[FLEN_VALUE] = {0};
  fits_read_key_str(f, "ACSYS3", acsys3, nullptr, &status);
  p.acsys3 = util::significant(util::cut_to_width(acsys3, 80));
  // Closing gets its own status, which counts only if nothing failed before; otherwise it would
  // hide the earlier error.
  const int cstatus = f.close();
  if (status == 0) status = cstatus;
  if (status != 0) fitsio_error(status, evt_file);
  return p;
}

// The nominal pointing from the aspect file. roll is added to the roll offset of each kept record,
// and all three values end up in the header of the background list.
struct Nominal {
  float ra = 0, dec = 0, roll = 0;
};

// Reads the aspect records and keeps those inside the good time at the
// front of the tables; returns their number.
int read_aspect(const std::string& name, Nominal& nom) {
  QuietfillState& s = quietfill_state();
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) fitsio_error(status, name);
  char creator[FLEN_VALUE] = {0};
  fits_read_key_str(f, "CREATOR", creator, nullptr, &status);
  // A file without CREATOR is accepted. Status must be cleared for the following calls to run, and
  // the message stack is emptied so that the expected miss does not turn up in a later error
  // report. Other errors stay in status until the check after NAXIS2.
  if (status == KEY_NO_EXIST) {
    status = 0;
    fits_clear_errmsg();
  } else if (status == 0 && std::string_view(creator).starts_with("asp_apply_sim")) {
    util::say_out("");
    util::say_out(" It appears that the aoff file has been processed by asp_apply_sim. Quietfill");
    util::say_out(" now needs the original file, please change the aoff1_file parameter.");
    util::stop(kNotDone);
  }
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("ASPOFF"), 0, &status);
  long nrows = 0;
  fits_read_key_lng(f, "NAXIS2", &nrows, nullptr, &status);
  // A negative row count is made an error here, before the cast to an unsigned size would turn it
  // into a huge table length.
  if (status == 0 && nrows < 0) status = BAD_NAXIS;
  if (status != 0) fitsio_error(status, name);
  if (nrows > kMaxAsp) {
    util::say_out((util::FreeLine() << " Number of records " << nrows
                                    << " > maxasp, increase maxasp in the code. Proceeding...")
                      .str());
    // Only the first kMaxAsp records take part from here on, including in the good-time selection.
    nrows = kMaxAsp;
  }
  const auto n = static_cast<std::size_t>(nrows);
  // The tables get room for all rows read, but after the selection below only their first npts
  // entries are meaningful.
  s.tt.assign(n, 0.0);
  s.xoff.assign(n, 0.0f);
  s.yoff.assign(n, 0.0f);
  s.roll.assign(n, 0.0f);
  s.stf_y.assign(n, 0.0f);
  s.stf_z.assign(n, 0.0f);
  const int ctime = checked_column(f, name, "time", Use::kRead, status);
  const int cx = checked_column(f, name, "x_offsets", Use::kRead, status);
  const int cy = checked_column(f, name, "y_offsets", Use::kRead, status);
  const int croll = checked_column(f, name, "roll_offsets", Use::kRead, status);
  const int csy = checked_column(f, name, "stf_y", Use::kRead, status);
  const int csz = checked_column(f, name, "stf_z", Use::kRead, status);
  if (n > 0) {
    const auto len = static_cast<LONGLONG>(n);
    fits_read_col(f, TDOUBLE, ctime, 1, 1, len, nullptr, s.tt.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, cx, 1, 1, len, nullptr, s.xoff.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, cy, 1, 1, len, nullptr, s.yoff.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, croll, 1, 1, len, nullptr, s.roll.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, csy, 1, 1, len, nullptr, s.stf_y.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, csz, 1, 1, len, nullptr, s.stf_z.data(), nullptr, &status);
  }
  fits_read_key_flt(f, "RA_NOM", &nom.ra, nullptr, &status);
  fits_read_key_flt(f, "DEC_NOM", &nom.dec, nullptr, &status);
  fits_read_key_flt(f, "ROLL_NOM", &nom.roll, nullptr, &status);
  const int cstatus = f.close();
  if (status == 0) status = cstatus;
  if (status != 0) fitsio_error(status, name);

  // Compacts in place: k never exceeds i, so no record is overwritten before it has been read. If
  // records 1, 3 and 4 of 0 to 4 are good, they move to 0, 1 and 2 and npts is 3. s.tt is not
  // moved, so its index no longer matches the other tables afterwards.
  int npts = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kvpar::if_goodttime_(s.tt[i])) continue;
    const auto k = static_cast<std::size_t>(npts);
    s.xoff[k] = s.xoff[i];
    s.yoff[k] = s.yoff[i];
    s.stf_y[k] = s.stf_y[i];
    s.stf_z[k] = s.stf_z[i];
    // From here on the table holds the full roll, nominal plus offset, and no longer the offset
    // alone.
    s.roll[k] = s.roll[i] + nom.roll;
    ++npts;
  }
  // Pushes out buffered standard output first, so that the line on standard error appears after it
  // when both go to the same place.
  std::fflush(stdout);
  util::say_err((util::FreeLine() << "POINTS : " << npts).str());
  // Also reached when the file has no rows. The run must not go on, because driver draws a record
  // number from 1 to npts for each event.
  if (npts == 0) {
    util::say_out((util::FreeLine() << " Aspect file does not have any points inside GTI.").str());
    util::stop(1);
  }
  return npts;
}

// The background list's columns: the chip coordinates read, the detector
// and sky coordinates written.
struct Columns {
  int ccd = 0, chipx = 0, chipy = 0;
  int detx = 0, dety = 0, x = 0, y = 0;
};

// The background list's rows 1..n, a block at a time, into and out of the
// event tables. When every column is stored plainly (16-bit integers in,
// 32- or 64-bit reals out, none scaled) the rows move as raw bytes, one read
// and one write per block, converted as cfitsio converts them; otherwise
// cfitsio reads and writes each column of the block.
class EventRows {
 public:
  EventRows(fitsfile* f, const Columns& c, long long n)
      : f_(f), c_(c), blocks_(f, n, util::RowBlocks::rows_per_block(f)), n_(n) {
    raw_ = util::stored_column(f, c.ccd, in_[0]) && util::stored_column(f, c.chipx, in_[1]) &&
           util::stored_column(f, c.chipy, in_[2]) && util::stored_column(f, c.detx, out_[0]) &&
           util::stored_column(f, c.dety, out_[1]) && util::stored_column(f, c.x, out_[2]) &&
           util::stored_column(f, c.y, out_[3]);
    for (const util::StoredColumn& k : in_) raw_ = raw_ && util::stored_as_integers(k, {TSHORT});
    for (const util::StoredColumn& k : out_) raw_ = raw_ && util::stored_as(k, {TFLOAT, TDOUBLE});
    // cfitsio moves the columns best in blocks its buffers hold.
    long optimal = 0;
    int status = 0;
    fits_get_rowsize(f, &optimal, &status);
    rows_per_call_ = std::max<long long>(1, optimal);
  }

  // Reads the chip coordinates of the next block into the event tables;
  // false after the last block or when a read fails (status set).
  bool read_next(int& status) {
    if (raw_) {
      if (!blocks_.read_next(status)) return false;
      first_ = blocks_.first_row();
      size_ = blocks_.size();
    } else {
      if (status != 0 || next_ > n_) return false;
      first_ = next_;
      size_ = std::min(rows_per_call_, n_ - first_ + 1);
    }
    next_ = first_ + size_;
    QuietfillState& s = quietfill_state();
    const auto n = static_cast<std::size_t>(size_);
    s.ichip.resize(n);
    s.icx.resize(n);
    s.icy.resize(n);
    s.detx.resize(n);
    s.dety.resize(n);
    s.x.resize(n);
    s.y.resize(n);
    short* in[3] = {s.ichip.data(), s.icx.data(), s.icy.data()};
    if (raw_) {
      // Undefined values (TNULLn) read as -1.
      for (std::size_t k = 0; k < n; ++k) {
        const unsigned char* row = blocks_.row(static_cast<long long>(k));
        for (int c = 0; c < 3; ++c) {
          const util::StoredColumn& col = in_[c];
          const short v = util::get_i16(row + col.offset);
          in[c][k] = col.has_null && v == col.tnull ? short{-1} : v;
        }
      }
      return true;
    }
    // Undefined values (TNULLn, NaN) read as -1.
    short null_value = -1;
    int anynul = 0;
    const int cols[3] = {c_.ccd, c_.chipx, c_.chipy};
    for (int c = 0; c < 3; ++c)
      fits_read_col(f_, TSHORT, cols[c], first_, 1, size_, &null_value, in[c], &anynul, &status);
    return status == 0;
  }

  long long size() const { return size_; }

  // Writes the new coordinates of the block read last.
  void write(int& status) {
    QuietfillState& s = quietfill_state();
    float* out[4] = {s.detx.data(), s.dety.data(), s.x.data(), s.y.data()};
    if (raw_) {
      for (long long k = 0; k < size_; ++k) {
        unsigned char* row = blocks_.row(k);
        for (int c = 0; c < 4; ++c) util::put_real(row, out_[c], out[c][static_cast<std::size_t>(k)]);
      }
      blocks_.write(status);
      return;
    }
    const int cols[4] = {c_.detx, c_.dety, c_.x, c_.y};
    for (int c = 0; c < 4; ++c) fits_write_col(f_, TFLOAT, cols[c], first_, 1, size_, out[c], &status);
  }

 private:
  fitsfile* f_;
  Columns c_;
  util::RowBlocks blocks_;
  long long n_;
  bool raw_ = false;
  long long rows_per_call_ = 1;
  util::StoredColumn in_[3], out_[4];
  long long next_ = 1, first_ = 0, size_ = 0;
};

// The update calls replace a keyword that exists and add one that does not, so processing the same
// list again leaves no duplicates.
void write_sky_keys(fitsfile* f, int col, const char* ctype, float crval, const char* crval_comment,
                    float cdelt, int& status) {
  fits_update_key_str(f, column_key("TCTYP", col).c_str(), ctype, " ", &status);
  fits_update_key_fixflt(f, column_key("TCRVL", col).c_str(), crval, 6, crval_comment, &status);
  fits_update_key_fixflt(f, column_key("TCRPX", col).c_str(), 4096.5f, 1, " ", &status);
  fits_update_key_flt(f, column_key("TCDLT", col).c_str(), cdelt, 7, " ", &status);
}

}  // namespace

void driver(int argc, char** argv) {
  reset_for_tests();
  util::fatal_messages_to_stdout(true);
  QuietfillState& s = quietfill_state();
  util::say_out("");
  util::say_out(" This is quietfill v280909");
  util::say_out("");
  kvpar::set_parf_(std::vector<std::string>(argv, argv + argc), "quietfill.par");
  s.iy = kSeed;

  // Observation event list: the pointing.
  int status = 0;
  std::string evt_file;
  kvpar::get_param_(status, kvpar::parf(), "evt_file", evt_file);
  if (status == kvpar::kUnreadable) {
    util::say_out(" Cannot open or read parameter file.");
    util::stop(1);
  }
  if (status != kvpar::kFound) {
    const auto alias = kvpar::lookup_text("evtfile");
    if (!alias) {
      util::say_out(" Please provide parameter evt_file.");
      util::stop(1);
    }
    evt_file = *alias;
  }
  const Pointing p = read_pointing(evt_file);

  const std::string aim = aimpoint_text(p.sim_x, p.sim_y, p.sim_z);
  if (ini_pixlib_(aim, p.acsys3) != 0) {
    util::say_out(" (Check your CIAO setup)");
    util::stop(kNotDone);
  }

  Nominal nom;
  const std::string aoff_file = required("aoff1_file", "aspfile");
  const int npts = read_aspect(aoff_file, nom);

  // Background list. It is updated on a copy that replaces it only once the
  // whole update is made, so that a run that fails half-way (a full disk, a
  // bad column) leaves it as it was.
  const std::string bg_file = required("bg_file", nullptr);
  const bool use_time = kvpar::lookup_flag("use_time");
  refuse_background_over_inputs(
      bg_file, {{"evt_file", evt_file},
                {"aoff1_file", aoff_file},
                {"gti_file", kvpar::lookup_text("gti_file", "gtifile").value_or("")},
                {"parameter file", kvpar::parf()}});
  status = 0;
  if (!util::identity_of(bg_file)) {
    // No such file: reported as cfitsio reports it.
    util::FitsFile missing = util::FitsFile::open(bg_file, READONLY, status);
    if (status != 0) fitsio_error(status, bg_file);
  }
  util::FitsUpdate update(bg_file);
  util::FitsFile bg = update.open(status);
  if (status != 0) fitsio_error(status, bg_file);
  fits_movnam_hdu(bg, ANY_HDU, const_cast<char*>("EVENTS"), 0, &status);
  long nrows = 0;
  fits_read_key_lng(bg, "NAXIS2", &nrows, nullptr, &status);
  if (status == 0 && nrows < 0) status = BAD_NAXIS;
  if (status != 0) fitsio_error(status, bg_file);
  if (nrows > kMaxEvents) {
    util::say_out((util::FreeLine() << " Number of events " << nrows
                                    << " > maxn, increase maxn in the code. Proceeding...")
                      .str());
    nrows = kMaxEvents;
  }
  Columns cols;
  cols.ccd = checked_column(bg, bg_file, "ccd_id", Use::kRead, status);
  cols.chipx = checked_column(bg, bg_file, "chipx", Use::kRead, status);
  cols.chipy = checked_column(bg, bg_file, "chipy", Use::kRead, status);
  cols.detx = checked_column(bg, bg_file, "detx", Use::kWritten, status);
  cols.dety = checked_column(bg, bg_file, "dety", Use::kWritten, status);
  cols.x = checked_column(bg, bg_file, "x", Use::kWritten, status);
  cols.y = checked_column(bg, bg_file, "y", Use::kWritten, status);
  if (status != 0) fitsio_error(status, bg_file);
  // The coordinates the run computes are checked before the list is
  // replaced; rows beyond those it reads keep the user's values.
  update.wrote_columns(bg, {"detx", "dety", "x", "y"}, nrows);

  float xshift = kvpar::lookup_float("bg_x_shift").value_or(0.0f);
  float yshift = kvpar::lookup_float("bg_y_shift").value_or(0.0f);
  std::string shift_line;
  if (xshift != 0.0f || yshift != 0.0f)
    shift_line = " Will shift background sky coords by" + util::fmt_f(xshift, 8, 2) +
                 util::fmt_f(yshift, 8, 2) + " arcsec";
  xshift = xshift / 0.492f;
  yshift = yshift / 0.492f;

  // The rows are re-projected a block at a time, in row order: the random
  // numbers run on across the blocks. What the run says keeps the order it
  // has when the chip coordinates are read first: a row that cannot be read
  // is reported before anything else, then the shift, then a use_time
  // request or a failed write.
  EventRows rows(bg, cols, nrows);
  auto say_shift = [&] {
    if (!shift_line.empty()) util::say_out(shift_line);
  };
  auto read_the_rest = [&] {
    int st = 0;
    while (rows.read_next(st)) {
    }
    if (st != 0) fitsio_error(st, bg_file);
  };
  if (nrows > 0 && use_time) {
    read_the_rest();
    say_shift();
    util::say_out((util::FreeLine() << " use_time not yet implemented").str());
    util::stop(kNotDone);
  }
  while (rows.read_next(status)) {
    const auto n = static_cast<std::size_t>(rows.size());
    for (std::size_t i = 0; i < n; ++i) {
      chip2det_(static_cast<float>(s.icx[i]), static_cast<float>(s.icy[i]), s.ichip[i], s.detx[i],
                s.dety[i]);
      const auto j = static_cast<std::size_t>(pick_record(urand_(s.iy), npts) - 1);
      det2sky_(s.detx[i], s.dety[i], s.xoff[j], s.yoff[j], s.roll[j], s.stf_y[j], s.stf_z[j],
               s.x[i], s.y[i]);
      s.x[i] = s.x[i] + xshift;
      s.y[i] = s.y[i] + yshift;
    }
    rows.write(status);
    if (status != 0) {
      const int failed = status;
      read_the_rest();
      say_shift();
      fitsio_error(failed, bg_file);
    }
  }
  if (status != 0) fitsio_error(status, bg_file);
  say_shift();

  const float cdelt = 0.492f / 3600.0f;
  write_sky_keys(bg, cols.x, "RA---TAN", nom.ra, " Nominal RA", -cdelt, status);
  write_sky_keys(bg, cols.y, "DEC--TAN", nom.dec, " Nominal Dec", cdelt, status);
  fits_update_key_fixflt(bg, "RA_NOM", nom.ra, 6, " Nominal RA", &status);
  fits_update_key_fixflt(bg, "DEC_NOM", nom.dec, 6, " Nominal Dec", &status);
  fits_update_key_fixflt(bg, "ROLL_NOM", nom.roll, 6, " Nominal Roll", &status);
  if (status != 0) fitsio_error(status, bg_file);
  // The list's CHECKSUM/DATASUM are refreshed with the update.
  status = update.commit(bg);
  if (status != 0) fitsio_error(status, bg_file);
}

}  // namespace quietfill
