/*
 * Computes the fraction of X-rays that pass the contamination layer, as exp(-depth), from a table
 * of transmission against energy. corrarf_ scales the depth curve by one factor for the whole
 * observation, averaged over the good-time intervals, while corrarf_spatial_ scales it by chip,
 * pixel and date. Each loads its inputs at its first call and keeps them in its own table object,
 * so later calls only evaluate. Interpolations share one remembered bracket with other calibration
 * code, which is why some results are kept and others are formed anew.
 */
#include "calib/contamination.h"

#include <fitsio.h>

#include <cmath>
#include <fstream>
#include <string>

#include "calib/calcomments.h"
#include "calib/finite.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace calib {

void ContOnTables::reset_for_tests() { *this = ContOnTables{}; }
void ContSpatialTables::reset_for_tests() { *this = ContSpatialTables{}; }
void ContTimeDepTables::reset_for_tests() { *this = ContTimeDepTables{}; }

ContSpatialTables& cont_spatial_tables() {
  static ContSpatialTables t;
  return t;
}
ContTimeDepTables& cont_time_dep_tables() {
  static ContTimeDepTables t;
  return t;
}

// Clears the tables of the three modes and the time laws, so the next call in any mode loads its
// inputs again.
void reset_contamination_for_tests() {
  cont_on_tables().reset_for_tests();
  cont_spatial_tables().reset_for_tests();
  cont_time_dep_tables().reset_for_tests();
  cont_caldb_tables().reset_for_tests();
}

namespace {

void err_line(const util::FreeLine& line) { util::say_err(line.str()); }

// Flushes standard output before the error is written, so that buffered progress lines are not
// printed after it.
[[noreturn]] void fatal_line(const util::FreeLine& line) {
  std::fflush(stdout);
  util::say_err(line.str());
  util::stop(1);
}

// A required file-name parameter, looked up with expansion on and used whole.
std::string required_file(const char* name) {
  std::string v = params::get_file_par(name);
  if (!params::defined_(v)) fatal_line(util::FreeLine() << (std::string(name) + "=?"));
  return v;
}

std::string text_par(const char* name, const char* fallback) {
  std::string v = params::get_cl_par_(name);
  return params::defined_(v) ? v : std::string(fallback);
}

// Gives MJD 51179, the day zero of the time laws below. The status is left unread because the date
// is a fixed valid one.
double mjd_1999_jan_1() {
  double d0 = 0;
  int status = 0;
  util::sla_cldj_(1999, 1, 1, d0, status);
  return d0;
}

// Good-time intervals: start and stop are in seconds from mjdref, which is in days, and have equal
// lengths. file is kept for error messages.
struct Intervals {
  std::string file;
  double mjdref = 0;
  std::vector<double> start, stop;
};

// The GTI table named by gti (as named) or gtifile (extension GTI, else STDGTI).
Intervals read_gti(const std::string& name, bool as_named) {
  Intervals g;
  g.file = name;
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) util::exit_fitsio_(name, status);
  // With as_named the file is used at the extension its name opens. Otherwise GTI is tried first
  // and STDGTI second.
  if (!as_named) {
    fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("GTI"), 0, &status);
    if (status != 0) {
      // CFITSIO routines return at once when entered with an error status, so it must be zeroed
      // before the second try. The message stack is cleared too, or the failed GTI lookup would
      // show up in a later error report.
      status = 0;
      fits_clear_errmsg();
      fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("STDGTI"), 0, &status);
    }
    if (status != 0) util::exit_fitsio_(name, status);
  }
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  if (nrows > kMaxGti) {
    fatal_line(util::FreeLine() << "Too many gti: " << nrows << " (" << kMaxGti
                                << " maximum allowed)");
  }
  // The column names can be overridden by parameters; START and STOP are the defaults.
  const std::string stopname = text_par("stopname", "STOP");
  const std::string startname = text_par("startname", "START");
  fits_read_key(f, TDOUBLE, "MJDREF", &g.mjdref, nullptr, &status);
  int cstart = 0, cstop = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(stopname.c_str()), &cstop, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(startname.c_str()), &cstart, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  // A table without rows gives empty vectors here. The callers then find a total length of 0 and
  // stop in no_exposure.
  g.start.assign(static_cast<std::size_t>(nrows), 0.0);
  g.stop.assign(static_cast<std::size_t>(nrows), 0.0);
  int anynul = 0;
  if (nrows > 0) {
    fits_read_col(f, TDOUBLE, cstop, 1, 1, nrows, nullptr, g.stop.data(), &anynul, &status);
    fits_read_col(f, TDOUBLE, cstart, 1, 1, nrows, nullptr, g.start.data(), &anynul, &status);
  }
  if (status != 0) util::exit_fitsio_(name, status);
  const std::string table = "the GTI table in " + name;
  require_finite_key(g.mjdref, "MJDREF", table);
  require_finite(g.start.data(), g.start.size(), startname, table);
  require_finite(g.stop.data(), g.stop.size(), stopname, table);
  status = f.close();
  if (status != 0) util::exit_fitsio_(name, status);
  return g;
}

// Called before the mean over the intervals is formed, so that a zero total is never divided by.
[[noreturn]] void no_exposure(const std::string& file) {
  util::exiterror_("the good-time intervals of " + file +
                   " hold no exposure (total length not above 0)");
}

// Lines after a 1024-character record are not seen by the table reader.
constexpr std::size_t kQeContLineWidth = 1024;

std::ifstream open_text(const std::string& file) {
  std::ifstream in(file);
  if (!in) util::exiterror_("cannot open the text file " + file);
  util::note_input(file);  // no output of the run may replace it
  return in;
}

// Linear interpolation in a table the file gave (at least two points checked at load).
float interp(const std::vector<float>& x, const std::vector<float>& y, float x0) {
  float y0 = 0;
  util::lin_interpolate_(x.data(), y.data(), static_cast<int>(x.size()), x0, y0);
  return y0;
}

// Maps an energy in keV to a point, counted from 1, of the grid with 0.001 keV steps: 0.6712 keV
// is 671.2 and gives 671. Energies off either end take the end point.
int grid_index(float e) {
  const float x = 1000.0f * e;
  // Negated so that NaN also lands on point 1 instead of reaching the conversion to int.
  if (!(x > 1.0f)) return 1;
  if (x >= static_cast<float>(kContGridPoints)) return kContGridPoints;
  return static_cast<int>(std::round(x));
}

void check_ccd(int ccd, const char* mode) {
  if (ccd < 0 || ccd > 9) {
    util::exiterror_(std::string("contamination (") + mode + "): CCD " + std::to_string(ccd) +
                     " is not a CCD (0..9)");
  }
}

}  // namespace

// Reads energy and transmission pairs and stores optical depths, replacing what the vectors held.
// The order of the file is kept, and at least two points are required because interp needs a
// segment.
void load_qe_cont_(const std::string& file, std::vector<float>& energies, std::vector<float>& depths,
                   int& n) {
  std::ifstream in = open_text(file);
  energies.clear();
  depths.clear();
  const std::string table = "the contamination table " + file;
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    if (line.size() > kQeContLineWidth) line.resize(kQeContLineWidth);
    if (!line.empty() && line[0] == '#') continue;
    // The first line that does not yield two numbers ends the table without an error, so rows
    // after it are not read. Lines starting with # are skipped.
    if (!util::read_free_numbers(line, 2, v)) break;
    if (static_cast<int>(energies.size()) >= kMaxQeContPoints) {
      util::exiterror_("more than " + std::to_string(kMaxQeContPoints) + " points in " + file);
    }
    const float energy = static_cast<float>(v[0]), trans = static_cast<float>(v[1]);
    const long row = static_cast<long>(energies.size()) + 1;
    require_energy(energy, "1 (energy)", row, table);
    require_finite(trans, "2 (transmission)", row, table);
    // The depth is -ln T: a transmission of 0 or below has no finite depth.
    if (!(trans > 0.0f)) {
      util::exiterror_("column 2 (transmission), row " + std::to_string(row) + " of " + table +
                       " is " + util::free_number(trans) + ", not a number above 0");
    }
    energies.push_back(energy);
    // A transmission of 0.5 is stored as a depth of 0.693. Depths can be scaled by a plain factor,
    // which the callers do before taking the exponential.
    depths.push_back(-std::log(trans));
  }
  n = static_cast<int>(energies.size());
  if (n < 2) util::exiterror_("fewer than two points in the contamination table " + file);
}

float corrarf_(float e) {
  ContOnTables& t = cont_on_tables();
  if (!t.first_call_done) {
    Intervals g;
    const std::string gti = params::get_file_par("gti");
    if (params::defined_(gti)) {
      g = read_gti(gti, true);
    } else {
      g = read_gti(required_file("gtifile"), false);
    }
    const double d0 = mjd_1999_jan_1();
    bool warned = false;
    double sum_f = 0, sum_t = 0;
    for (std::size_t i = 0; i < g.start.size(); ++i) {
      // Midpoint of the interval in days since 1 January 1999: seconds to days, plus the reference
      // date, minus day zero.
      const double d = ((g.start[i] + g.stop[i]) / 2.0) / 86400.0 + g.mjdref - d0;
      // Transmission at 0.67 keV on day d. On day 824 the inner exponential is exp(-1), the depth
      // is 0.582 x 0.632 = 0.368 and f is 0.692.
      const double f = std::exp(-0.582 * (1.0 - std::exp(-(d - 204.0) / 620.0)));
      if (d <= 386.0 && !warned) {
        warned = true;
        err_line(util::FreeLine() << "warning: correction may be poor for data prior 21/01/00");
      }
      // Weighted by interval length, so the mean is over exposure and a long interval counts for
      // more than a short one.
      sum_f += f * (g.stop[i] - g.start[i]);
      sum_t += g.stop[i] - g.start[i];
    }
    // Negated so that a NaN total stops the run as well as a zero or negative one.
    if (!(sum_t > 0)) no_exposure(g.file);
    const double a = sum_f / sum_t;
    err_line(util::FreeLine() << static_cast<float>(a) << " - loss of effective area at 0.67 keV");

    const std::string file = required_file("qe_cont");
    append_calcomment("CCDCONT", file, "ACIS contamination tau(E)");
    append_calcomment("CONTSPAT", "no", "spatially-dependent correction?");
    load_qe_cont_(file, t.econt, t.taucont, t.ncont);
    // Turns the mean transmission back into a depth. A mean of 0.692 is a depth of 0.368; if the
    // curve has 0.5 at 0.67 keV, taunorm becomes 0.736.
    const double tau067 = -std::log(a);
    const float tau_curve = interp(t.econt, t.taucont, 0.67f);
    if (tau_curve == 0.0f) {
      util::exiterror_("the contamination depth at 0.67 keV is 0 in " + file +
                       "; it cannot be scaled");
    }
    t.taunorm = static_cast<float>(tau067 / static_cast<double>(tau_curve));
    float norm = 1.0f;
    // An extra multiplier on the depth, not on the transmission; 1 leaves the scaling as derived.
    params::get_pv_default_("corrarf_norm", norm, 1.0f, "e");
    require_finite_parameter("corrarf_norm", norm);
    t.taunorm = t.taunorm * norm;
    append_calcomment_number("CONTNORM", norm, "extra norm for ACIS contamination correction");
    // The counter lives outside the tables, so a reset does not restart it and a reloaded curve
    // gets a new id. A value kept for an earlier curve then fails the id comparison. 0 is skipped
    // because it means that nothing is kept.
    static unsigned loads = 0;
    t.load_id = ++loads;
    if (t.load_id == 0) t.load_id = ++loads;
    // Strict order is recorded for corrarf_result_is_pure_: with repeated or unsorted energies an
    // energy need not have a single bracket.
    t.ascending = true;
    for (std::size_t i = 1; i < t.econt.size(); ++i)
      if (!(t.econt[i] > t.econt[i - 1])) t.ascending = false;
    t.first_call_done = true;
  }
  return std::exp(-interp(t.econt, t.taucont, e) * t.taunorm);
}

// Tells whether corrarf_(e) gives the same value and leaves the same bracket whatever bracket it
// began with. It must be called straight after corrarf_ with the same e, as it reads the bracket
// that call left.
bool corrarf_result_is_pure_(float e) {
  const ContOnTables& t = cont_on_tables();
  if (!t.first_call_done || !t.ascending) return false;
  const std::vector<float>& x = t.econt;
  const int n = static_cast<int>(x.size());
  // At or beyond the ends the bracket is set outright; inside, an energy
  // strictly between two curve energies has the one bracket from any start.
  if (e <= x.front() || e >= x.back()) return true;
  // The bracket counts from 1: k = 3 means e lies between x[2] and x[3]. An energy equal to an
  // inner curve point borders two brackets, so the strict comparisons return false and the caller
  // keeps nothing.
  const int k = util::lin_interpolate_state().kept_bracket;
  return k >= 1 && k <= n - 1 && x[static_cast<std::size_t>(k - 1)] < e &&
         e < x[static_cast<std::size_t>(k)];
}

void corrarf_get_obs_date_(float& date) {
  const std::string given = params::get_cl_par_("corrarf_obs_date");
  // The typed-in date counts only together with expert_mode; otherwise it is ignored and the date
  // is worked out from the files.
  if (params::defined_(given) && params::yespar_("expert_mode")) {
    err_line(util::FreeLine() << "OK, assume you are an expert");
    std::vector<double> v;
    if (!util::read_free_numbers(given, 1, v)) {
      util::exiterror_("corrarf_obs_date is not a number: " + given);
    }
    date = static_cast<float>(v[0]);
    require_finite_parameter("corrarf_obs_date", date);
    return;
  }
  Intervals g;
  const std::string gti = params::get_file_par("gti");
  const std::string gtifile = params::get_file_par("gtifile");
  // Sources are tried in the order gti, gtifile, evtfile, and the first one defined is used.
  if (params::defined_(gti)) {
    g = read_gti(gti, true);
  } else if (params::defined_(gtifile)) {
    g = read_gti(gtifile, false);
  } else {
    const std::string evt = params::get_file_par("evtfile");
    if (!params::defined_(evt)) util::exiterror_("gtifile or evtfile are needed for corrarf");
    g.file = evt;
    int status = 0;
    util::FitsFile f = util::FitsFile::open(evt, READONLY, status);
    double tstart = 0;
    fits_read_key(f, TDOUBLE, "MJDREF", &g.mjdref, nullptr, &status);
    fits_read_key(f, TDOUBLE, "TSTART", &tstart, nullptr, &status);
    if (status != 0) util::exit_fitsio_(evt, status);
    require_finite_key(g.mjdref, "MJDREF", evt);
    require_finite_key(tstart, "TSTART", evt);
    status = f.close();
    if (status != 0) util::exit_fitsio_(evt, status);
    // With only an event file the start time is taken as a one-second interval, so the mean below
    // comes out at the start of the observation and the total length is not 0.
    g.start.push_back(tstart);
    g.stop.push_back(tstart + 1.0);
  }
  const double d0 = mjd_1999_jan_1();
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < g.start.size(); ++i) {
    const double m = (g.start[i] + g.stop[i]) / 2.0;
    if ((m - g.start[0]) / 86400.0 > 90.0) {
      err_line(util::FreeLine()
               << "WARNING: contamination correction innacurate since obs spreads over 3months");
    }
    // Years of 365 days since the start of 1999, weighted by interval length. A single interval
    // centred 730 days after that start gives 2.0, hence a date of 2001.0.
    s1 += ((m / 86400.0 + g.mjdref - d0) / 365.0) * (g.stop[i] - g.start[i]);
    s2 += g.stop[i] - g.start[i];
  }
  if (!(s2 > 0)) no_exposure(g.file);
  date = static_cast<float>(s1 / s2 + 1999.0);
  err_line(util::FreeLine() << "Contamination is computed for t=" << date);
}

// Depth of one time law at a decimal-year date. A table file replaces the built-in laws when
// cont_time_dep is defined; the choice is made at the first call and then stays.
float tau_time_dep_(float date, int law) {
  ContTimeDepTables& t = cont_time_dep_tables();
  if (!t.first_call_done) {
    t.first_call_done = true;
    const std::string file = params::get_file_par("cont_time_dep");
    if (params::defined_(file)) {
      std::ifstream in = open_text(file);
      for (auto& c : t.cols) c.clear();
      std::vector<double> v;
      static constexpr const char* kColumns[6] = {"1 (t0)",     "2 (taufi)",  "3 (tauci)",
                                                  "4 (taufs3)", "5 (taucs3)", "6 (tauts3)"};
      const std::string table = "the time-law table " + file;
      while (util::read_free_record(in, 6, v)) {
        if (static_cast<int>(t.cols[0].size()) >= kMaxContTimeDepRows) {
          util::exiterror_("more than " + std::to_string(kMaxContTimeDepRows) + " rows in " + file);
        }
        const long row = static_cast<long>(t.cols[0].size()) + 1;
        for (std::size_t j = 0; j < 6; ++j) {
          const float x = static_cast<float>(v[j]);
          require_finite(x, kColumns[j], row, table);
          t.cols[j].push_back(x);
        }
      }
      t.n = static_cast<int>(t.cols[0].size());
      if (t.n < 2) util::exiterror_("fewer than two dates in the time-law table " + file);
      t.interpolation_mode = true;
      err_line(util::FreeLine() << "I WILL USE INTERPOLATION MODE IN CONTAMINATION TIME DEP");
    }
  }
  // Law number to table column (t0 is column 0) and built-in amplitude / time scale.
  static constexpr int kColumn[5] = {4, 3, 5, 2, 1};
  static constexpr float kAmp[5] = {0.63997f, 0.87532f, 0.81544f, 0.67499f, 0.9665f};
  static constexpr float kTau[5] = {2.05405f, 1.40934f, 1.53616f, 1.4042f, 1.2951f};
  // Checked before either use of law as an index, since the arrays have five entries.
  if (law < 0 || law > 4) util::exiterror_("unknown mode");
  if (t.interpolation_mode) {
    return interp(t.cols[0], t.cols[static_cast<std::size_t>(kColumn[law])], date);
  }
  const float dt = date - 1999.559f;
  // The built-in laws start from 0 at 1999.559 and level off at the amplitude. Law 0 one time
  // scale later, at 2001.613, gives 0.63997 x 0.632 = 0.405.
  return kAmp[law] * (1.0f - std::exp(-dt / kTau[law]));
}

// Depth along the rows of an S chip, with c at row 512, where both branches meet. The lower one
// reaches f at row 64, as 448 to the power 5.5 is its divisor; the upper one reaches t at row 964,
// as 452 to the power 4.5 is the other.
float tau_spat_dep_s_(float chipy, float c, float f, float t) {
  if (chipy <= 512.0f) {
    return c + std::pow(std::fabs(chipy - 512.0f), 5.5f) * (f - c) / 381969829462016.0f;
  }
  return c + std::pow(std::fabs(chipy - 512.0f), 4.5f) * (t - c) / 887407247360.0f;
}

// Quadratic in r, which is in units of 128 pixels. It returns c at r = 3.24, where r x r is
// 10.4976, and e at r = 8.07.
float tau_spat_dep_i_(float r, float c, float e) {
  return c + (r * r - 10.4976f) * (e - c) / 54.627293f;
}

float corrarf_spatial_(float e, int ccd, int chipx, int chipy) {
  ContSpatialTables& t = cont_spatial_tables();
  if (!t.first_call_done) {
    params::get_pv_default_("contcor", t.contcor, 0.0f, "e");
    require_finite_parameter("contcor", t.contcor);
    if (t.contcor != 0.0f) {
      util::say_out(
          (util::FreeLine() << "EXTRA CONTAMINATION - " << t.contcor << " opt depths at Mn/Fe-L").str());
      append_calcomment_number("EXTRACON", t.contcor, "EXTRA CONTAMINATION (tau for Mn/Fe-L)");
    }
    corrarf_get_obs_date_(t.obs_date);
    const std::string file = required_file("qe_cont");
    t.file = file;
    append_calcomment("CCDCONT", file, "ACIS contamination tau(E)");
    append_calcomment("CONTSPAT", "yes", "spatially-dependent correction?");
    load_qe_cont_(file, t.econt1, t.taucont1, t.ncont);
    t.taucont.assign(kContGridPoints, 0.0f);
    // The curve is resampled once at 0.001 keV steps, so that a call needs only an index from
    // grid_index and no interpolation in energy.
    for (int k = 1; k <= kContGridPoints; ++k) {
      t.taucont[static_cast<std::size_t>(k - 1)] =
          interp(t.econt1, t.taucont1, static_cast<float>(k) / 1000.0f);
    }
    t.first_call_done = true;
  }
  // Checked before the cache: the cache starts at CCD -1 with no depths in it.
  check_ccd(ccd, "SPATIAL");
  const float tau_e = t.taucont[static_cast<std::size_t>(grid_index(e) - 1)];
  // Repeated calls for one pixel at different energies reuse the last position's depth and compute
  // just the exponential.
  if (ccd == t.iccdold && chipx == t.chipxold && chipy == t.chipyold) {
    return std::exp(-tau_e * t.tau_ecs / t.taurefl);
  }
  if (ccd != t.iccdold) {
    // Formed afresh at each change of CCD through the interpolation whose
    // bracket all calibration tables share, as the other callers left it.
    static constexpr float kLines[4] = {0.706f, 0.683f, 0.618f, 0.559f};
    static constexpr float kWFi[4] = {0.39f, 0.54f, 0.02f, 0.05f};
    static constexpr float kWBi[4] = {0.33f, 0.58f, 0.03f, 0.06f};
    const float* w = (ccd == 5 || ccd == 7) ? kWBi : kWFi;
    float ref = 0.0f;
    // Each weight set adds up to 1, so this is a mean depth over the four energies. Dividing by it
    // expresses the curve relative to the depth that tau_ecs stands for.
    for (int j = 0; j < 4; ++j) ref += w[j] * interp(t.econt1, t.taucont1, kLines[j]);
    if (ref == 0.0f) {
      util::exiterror_("the line-weighted reference depth is 0 in " + t.file +
                       "; it cannot be scaled");
    }
    t.taurefl = ref;
  }
  auto law = [&t](int l) {
    return t.laws_kept ? t.law_at_date[static_cast<std::size_t>(l)] : tau_time_dep_(t.obs_date, l);
  };
  float depth;
  // CCDs 4 to 9 vary with the row alone, using laws 0 to 2. CCDs 0 to 3 vary with the distance
  // from a corner, using laws 3 and 4.
  if (ccd >= 4) {
    const float c = law(0);
    const float f = law(1);
    const float s = law(2);
    depth = tau_spat_dep_s_(static_cast<float>(chipy), c, f, s);
  } else {
    const float x = static_cast<float>(chipx);
    const float y = static_cast<float>(chipy);
    float d;
    // The corner is (1024, 1024) for CCDs 0 and 3, and (0, 1024) for CCDs 1 and 2.
    if (ccd == 0 || ccd == 3) {
      d = std::sqrt((1024.0f - x) * (1024.0f - x) + (1024.0f - y) * (1024.0f - y));
    } else {
      d = std::sqrt((1024.0f - y) * (1024.0f - y) + x * x);
    }
    // Pixel (512, 512) of CCD 0 is 724 pixels from its corner, so r is 5.66, r x r is 32 and the
    // depth is c plus 0.394 of the way to e_edge.
    const float r = d / 128.0f;
    const float c = law(3);
    const float e_edge = law(4);
    depth = tau_spat_dep_i_(r, c, e_edge);
  }
  // The built-in laws depend only on the fixed date, so the five values can be kept. Table laws go
  // through the shared bracket and are evaluated each time. The test stands after the law calls
  // because the first of them settles interpolation_mode.
  if (!t.laws_kept && !cont_time_dep_tables().interpolation_mode) {
    for (int l = 0; l < 5; ++l) {
      t.law_at_date[static_cast<std::size_t>(l)] = tau_time_dep_(t.obs_date, l);
    }
    t.laws_kept = true;
  }
  // The position is recorded together with its depth, so the shortcut above never pairs one pixel
  // with another's value.
  t.tau_ecs = depth + t.contcor;
  t.iccdold = ccd;
  t.chipxold = chipx;
  t.chipyold = chipy;
  // With a curve depth of 0.3, a position depth of 0.5 and a reference of 0.6 the result is
  // exp(-0.25) = 0.779.
  return std::exp(-tau_e * t.tau_ecs / t.taurefl);
}

}  // namespace calib
