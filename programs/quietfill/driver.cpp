// The program's run: pointing from the observation's event list, aspect
// records inside the good time, then the background list re-projected in
// place.
#include <fitsio.h>

#include <cstdio>
#include <string>

#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"
#include "programs/quietfill/quietfill.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/strings.h"

namespace quietfill {

QuietfillState& quietfill_state() {
  static QuietfillState s;
  return s;
}

void reset_for_tests() { quietfill_state() = QuietfillState{}; }

namespace {

// The geometry layer not starting, an aspect file that is not the original
// and a use_time request all leave the background list untouched: the run
// did not do its job, so it ends with a failure status.
constexpr int kNotDone = 1;

[[noreturn]] void fitsio_error(int status, const std::string& name) {
  util::say_out(" fitsio error <" + util::fits_status_text(status) + "> on file");
  util::say_out("   " + name);
  util::stop(1);
}

std::string required(const char* key, const char* alias) {
  if (auto v = kvpar::lookup_text(key, alias ? alias : std::string_view())) return *v;
  util::say_out(std::string(" Please provide parameter ") + key + ".");
  util::stop(1);
}

int column(fitsfile* f, const char* name, int& status) {
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  return col;
}

struct Pointing {
  float sim_x = 0, sim_y = 0, sim_z = 0;
  std::string acsys3;
};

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
  const int cstatus = f.close();
  if (status == 0) status = cstatus;
  if (status != 0) fitsio_error(status, evt_file);
  return p;
}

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
  if (status == 0 && nrows < 0) status = BAD_NAXIS;
  if (status != 0) fitsio_error(status, name);
  if (nrows > kMaxAsp) {
    util::say_out((util::FreeLine() << " Number of records " << nrows
                                    << " > maxasp, increase maxasp in the code. Proceeding...")
                      .str());
    nrows = kMaxAsp;
  }
  const auto n = static_cast<std::size_t>(nrows);
  s.tt.assign(n, 0.0);
  s.xoff.assign(n, 0.0f);
  s.yoff.assign(n, 0.0f);
  s.roll.assign(n, 0.0f);
  s.stf_y.assign(n, 0.0f);
  s.stf_z.assign(n, 0.0f);
  const int ctime = column(f, "time", status);
  const int cx = column(f, "x_offsets", status);
  const int cy = column(f, "y_offsets", status);
  const int croll = column(f, "roll_offsets", status);
  const int csy = column(f, "stf_y", status);
  const int csz = column(f, "stf_z", status);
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

  int npts = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kvpar::if_goodttime_(s.tt[i])) continue;
    const auto k = static_cast<std::size_t>(npts);
    s.xoff[k] = s.xoff[i];
    s.yoff[k] = s.yoff[i];
    s.stf_y[k] = s.stf_y[i];
    s.stf_z[k] = s.stf_z[i];
    s.roll[k] = s.roll[i] + nom.roll;
    ++npts;
  }
  std::fflush(stdout);
  util::say_err((util::FreeLine() << "POINTS : " << npts).str());
  if (npts == 0) {
    util::say_out((util::FreeLine() << " Aspect file does not have any points inside GTI.").str());
    util::stop(1);
  }
  return npts;
}

struct Columns {
  int detx = 0, dety = 0, x = 0, y = 0;
};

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

  // Background list: every check (sizes, the seven columns) before the
  // first write, so that a failure leaves the file as it was.
  const std::string bg_file = required("bg_file", nullptr);
  const bool use_time = kvpar::lookup_flag("use_time");
  status = 0;
  util::FitsFile bg = util::FitsFile::open(bg_file, READWRITE, status);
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
  const auto n = static_cast<std::size_t>(nrows);
  const auto len = static_cast<LONGLONG>(n);
  s.ichip.assign(n, 0);
  s.icx.assign(n, 0);
  s.icy.assign(n, 0);
  const int cccd = column(bg, "ccd_id", status);
  const int ccx = column(bg, "chipx", status);
  const int ccy = column(bg, "chipy", status);
  Columns out;
  out.detx = column(bg, "detx", status);
  out.dety = column(bg, "dety", status);
  out.x = column(bg, "x", status);
  out.y = column(bg, "y", status);
  if (n > 0) {
    short null_value = -1;
    fits_read_col(bg, TSHORT, cccd, 1, 1, len, &null_value, s.ichip.data(), nullptr, &status);
    fits_read_col(bg, TSHORT, ccx, 1, 1, len, &null_value, s.icx.data(), nullptr, &status);
    fits_read_col(bg, TSHORT, ccy, 1, 1, len, &null_value, s.icy.data(), nullptr, &status);
  }
  if (status != 0) fitsio_error(status, bg_file);

  float xshift = kvpar::lookup_float("bg_x_shift").value_or(0.0f);
  float yshift = kvpar::lookup_float("bg_y_shift").value_or(0.0f);
  if (xshift != 0.0f || yshift != 0.0f)
    util::say_out(" Will shift background sky coords by" + util::fmt_f(xshift, 8, 2) +
                  util::fmt_f(yshift, 8, 2) + " arcsec");
  xshift = xshift / 0.492f;
  yshift = yshift / 0.492f;

  if (n > 0 && use_time) {
    util::say_out((util::FreeLine() << " use_time not yet implemented").str());
    util::stop(kNotDone);
  }

  s.detx.assign(n, 0.0f);
  s.dety.assign(n, 0.0f);
  s.x.assign(n, 0.0f);
  s.y.assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    chip2det_(static_cast<float>(s.icx[i]), static_cast<float>(s.icy[i]), s.ichip[i], s.detx[i],
              s.dety[i]);
    const auto j = static_cast<std::size_t>(pick_record(urand_(s.iy), npts) - 1);
    det2sky_(s.detx[i], s.dety[i], s.xoff[j], s.yoff[j], s.roll[j], s.stf_y[j], s.stf_z[j], s.x[i],
             s.y[i]);
    s.x[i] = s.x[i] + xshift;
    s.y[i] = s.y[i] + yshift;
  }

  const float cdelt = 0.492f / 3600.0f;
  if (n > 0) {
    fits_write_col(bg, TFLOAT, out.detx, 1, 1, len, s.detx.data(), &status);
    fits_write_col(bg, TFLOAT, out.dety, 1, 1, len, s.dety.data(), &status);
    fits_write_col(bg, TFLOAT, out.x, 1, 1, len, s.x.data(), &status);
  }
  write_sky_keys(bg, out.x, "RA---TAN", nom.ra, " Nominal RA", -cdelt, status);
  if (n > 0) fits_write_col(bg, TFLOAT, out.y, 1, 1, len, s.y.data(), &status);
  write_sky_keys(bg, out.y, "DEC--TAN", nom.dec, " Nominal Dec", cdelt, status);
  fits_update_key_fixflt(bg, "RA_NOM", nom.ra, 6, " Nominal RA", &status);
  fits_update_key_fixflt(bg, "DEC_NOM", nom.dec, 6, " Nominal Dec", &status);
  fits_update_key_fixflt(bg, "ROLL_NOM", nom.roll, 6, " Nominal Roll", &status);
  const int cstatus = bg.close();
  if (status == 0) status = cstatus;
  if (status != 0) fitsio_error(status, bg_file);
}

}  // namespace quietfill
