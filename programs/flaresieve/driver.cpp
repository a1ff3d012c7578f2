// The program's run: parameters, event files, then the steps in order.
#include <fitsio.h>

#include <cmath>
#include <cstdio>

#include "kvpar/get_numbered_param.h"
#include "programs/flaresieve/flaresieve.h"
#include "util/fits.h"
#include "util/fits_keys.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/strings.h"

namespace flaresieve {

namespace {

// A limit to screen by, or a preset mean, at or below 0 leaves no band of
// values to keep: the bins would be cut, and the run would report no good
// time as its result.
void require_above_zero(float value, const char* key) {
  if (value > 0.0f) return;
  util::say_out(std::string(" flaresieve: ") + key + " must be a number above 0");
  util::stop(1);
}

void read_parameters(Run& run) {
  Settings& set = run.set;
  int status = 0;
  std::string value;
  kvpar::get_param_(status, kvpar::parf(), "num_datafiles", value);
  if (status == kvpar::kUnreadable) {
    util::say_out(" Cannot open or read parameter file.");
    util::stop(1);
  }
  const auto num = status == kvpar::kFound ? kvpar::read_int_value(value) : std::nullopt;
  if (!num) {
    util::say_out(" flaresieve: please set num_datafiles");
    util::stop(1);
  }
  set.num_datafiles = *num;

  if (const auto b = kvpar::lookup_double("binsize")) {
    set.binsize = *b;
  } else {
    // A free-format line whose text itself begins with a blank.
    util::say_out((util::FreeLine() << " will use 200 sec bins; to override, set parameter binsize").str());
    set.binsize = 200.0;
  }
  util::say_out(" binsize=" + util::fmt_f(set.binsize, 8, 2));
  // Bin indices and the exposure pass divide by it.
  if (!(set.binsize > 0.0)) {
    util::say_out(" flaresieve: binsize must be above 0");
    util::stop(1);
  }

  const auto mean = kvpar::lookup_float("mean");
  const auto clip = kvpar::lookup_float("clip");
  set.mean_preset = mean.has_value();
  if (mean) set.mean = *mean;
  if (clip) set.clip = *clip;
  if (set.mean_preset && clip) util::say_out(" Ignoring clip parameter because mean is set");
  if (set.mean_preset) {
    util::say_out(" mean=" + util::fmt_f(set.mean, 7, 4));
    require_above_zero(set.mean, "mean");
  } else {
    util::say_out(" clip=" + util::fmt_f(set.clip, 4, 2));
  }

  if (const auto s = kvpar::lookup_float("max_sigma")) {
    set.sigma_mode = true;
    set.max_sigma = *s;
    util::say_out(" max_sigma=" + util::fmt_f(set.max_sigma, 5, 2));
    require_above_zero(set.max_sigma, "max_sigma");
  } else if (const auto f = kvpar::lookup_float("max_factor")) {
    set.max_factor = *f;
    util::say_out(" max_factor=" + util::fmt_f(set.max_factor, 6, 3));
    require_above_zero(set.max_factor, "max_factor");
  } else {
    util::say_out((util::FreeLine() << " cannot get either max_sigma or max_factor, will use").str());
    util::say_out((util::FreeLine() << " max_factor=2").str());
    set.max_factor = 2.0f;
    util::say_out(" max_factor=" + util::fmt_f(set.max_factor, 6, 3));
  }

  if (const auto t = kvpar::lookup_double("tstart", "tbeg"); t && *t > 0.0) {
    set.tstart_manual = true;
    set.tstart = *t;
  }
  set.ignore_nodata = kvpar::lookup_flag("ignore_nodata");
  set.ignore_spikes = kvpar::lookup_flag("ignore_spikes");
  set.ignore_neg_dev = kvpar::lookup_flag("ignore_neg_dev", "ignore_neg_devs");
  if (set.ignore_neg_dev) util::say_out(" ignore_neg_dev=y");
  set.write_table_lc = kvpar::lookup_flag("write_table_lc");
  set.write_separate_chips = kvpar::lookup_flag("write_separate_chips");
  kvpar::get_param_(status, kvpar::parf(), "fileref1", value);
  set.ratio = status == kvpar::kFound;
}

struct EventFile {
  double tstart_key = 0.0;
  bool acis = false;
  long nrows = 0;
};

// Reads one event file into the event tables; the FITS status of the first
// failing call, or 0.
int read_event_file(const std::string& name, bool need_tstart, EventFile& ev) {
  FlaresieveState& s = flaresieve_state();
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("EVENTS"), 0, &status);
  if (need_tstart) {
    // The start of the light curve may come from it: a value that is there
    // but is no finite number is refused, not taken for a FITS error.
    const util::KeyNumber k = status == 0 ? util::read_key_number(f, "TSTART") : util::KeyNumber{};
    if (k.present && !k.finite) {
      util::say_out(" flaresieve: keyword TSTART of " + name + " is not a finite number: " + k.raw);
      util::stop(1);
    }
    fits_read_key_dbl(f, "TSTART", &ev.tstart_key, nullptr, &status);
  }
  char instrume[FLEN_VALUE] = {0};
  fits_read_key_str(f, "INSTRUME", instrume, nullptr, &status);
  if (status == 0) ev.acis = util::significant(instrume) == "ACIS";
  fits_read_key_lng(f, "NAXIS2", &ev.nrows, nullptr, &status);
  if (status != 0) return status;
  if (ev.nrows > kMaxEvents) {
    util::say_out(" flaresieve: increase maxev in the code or");
    util::say_out("");
    util::say_out(" split this event file:");
    util::say_out(" n events = " + util::fmt_i(ev.nrows, 7) + ", maxev = " + util::fmt_i(kMaxEvents, 7));
    util::stop(1);
  }
  // A negative count would turn into a huge size in the cast below.
  if (ev.nrows < 0) return BAD_NAXIS;
  const std::size_t n = static_cast<std::size_t>(ev.nrows);
  s.ttime.resize(n);
  int col = 0;
  // Looked up even for an empty table, so a file without a TIME column is reported as failed
  // whatever its row count.
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("TIME"), &col, &status);
  if (n > 0)
    fits_read_col(f, TDOUBLE, col, 1, 1, static_cast<LONGLONG>(n), nullptr, s.ttime.data(), nullptr,
                  &status);
  if (ev.acis) {
    s.accd.resize(n);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("CCD_ID"), &col, &status);
    if (n > 0)
      fits_read_col(f, TBYTE, col, 1, 1, static_cast<LONGLONG>(n), nullptr, s.accd.data(), nullptr,
                    &status);
  }
  // The file is closed in either case, but an error from reading takes precedence over one from
  // closing.
  const int cstatus = f.close();
  return status != 0 ? status : cstatus;
}

// Reads the files one at a time into the same event buffers, so each must be binned before the
// next is read. In ratio mode file n is followed directly by its reference file n. A file that is
// missing or fails to read is reported and passed over.
void read_event_files(Run& run, int num_datafiles) {
  FlaresieveState& s = flaresieve_state();
  bool any_read = false;
  for (int n = 1; n <= num_datafiles; ++n) {
    for (const bool reference : {false, true}) {
      if (reference && !run.set.ratio) continue;
      int status = 0;
      std::string name;
      kvpar::get_numbered_param_(status, kvpar::parf(), reference ? "fileref" : "file", n, name);
      if (status != kvpar::kFound) {
        util::say_out(" flaresieve: cannot get file" + util::fmt_i(n, 3, 3) + ", ignored");
        continue;
      }
      // Recorded before the file is opened, so the input list also names files that then fail to
      // read.
      run.inputs.push_back(name);
      EventFile ev;
      status = read_event_file(name, !any_read, ev);
      // From INSTRUME alone: a failure after it was read leaves it standing.
      run.acis = ev.acis;
      if (status != 0) {
        util::say_out(" flaresieve: fitsio err <" + util::fits_status_text(status) + "> in file");
        util::say_out(" " + name + ", ignoring it");
        // Empties CFITSIO's message stack, so that errors from this file do not turn up with a
        // later one.
        fits_clear_errmsg();
        continue;
      }
      if (!any_read) {
        // The first file read without error fixes the start of the light curve for all the files
        // after it. This has to come before bin_events, which measures bins from run.tstart. The
        // row count guards ttime[0], which an empty table does not have.
        any_read = true;
        if (!run.set.tstart_manual)
          set_automatic_tstart(run, ev.tstart_key, ev.nrows > 0, ev.nrows > 0 ? s.ttime[0] : 0.0);
      }
      bin_events(run, s.ttime.data(), ev.acis ? s.accd.data() : nullptr, ev.nrows, reference, ev.acis);
      util::say_out((reference ? " /" : " ") + name + util::fmt_i(ev.nrows, 7) + " evt");
    }
  }
  util::say_out("");
}

}  // namespace

void driver(int /*argc*/, char** /*argv*/) {
  util::fatal_messages_to_stdout(true);
  util::say_out("");
  util::say_out(kBanner);
  util::say_out("");
  // The parameter file has to be set before read_parameters, which looks up its values through
  // kvpar.
  kvpar::set_parf_(util::process_arguments(), "flaresieve.par");

  Run run;
  read_parameters(run);
  run.inputs.push_back(kvpar::parf());
  if (run.set.tstart_manual) {
    run.tstart = run.set.tstart;
    run.tstart_known = true;
  }

  // The tables need their full size before events are binned, and the good-time list must be known
  // before the event files are read, because the automatic start depends on its first interval.
  clear_tables();
  read_program_gti(run);
  if (const auto g = kvpar::lookup_text("gti_file", "gtifile")) run.inputs.push_back(*g);
  read_event_files(run, run.set.num_datafiles);
  // Without an event file read, an automatic tstart has no value and no bin
  // holds an event.
  if (!run.tstart_known) {
    util::say_out(" no valid time bins");
    util::stop(1);
  }

  // The order matters, as these steps change rlight1 in place. The first curve is written with the
  // bins beyond the limits still in it, the mean and limits come from the same values, and the
  // second curve follows the marking.
  exposure_pass(run);
  write_light_curve(run, "lc_dirty");
  compute_mean(run);
  compute_limits(run);
  mark_and_cut(run);
  write_light_curve(run, "flaresieve");
  // Sets good_left and the final intervals, which both the summary and the GTI output take from
  // run.
  final_gti(run);
  print_summary(run);
  const bool gti_ok = write_gti_(run.good_left, run.t_in - run.good_left, run.gti, run.gti_capacity,
                                 static_cast<int>(run.gti.size()), run.gti_fits, run.inputs,
                                 &run.outputs);
  // A run that did not do its whole job leaves none of its outputs: those
  // not committed go with run.outputs.
  if (!gti_ok || run.output_failed) util::stop(1);
  // Committing comes last, once nothing else can fail, so the outputs are kept together or not at
  // all.
  if (!run.outputs.commit()) util::stop(1);
}

}  // namespace flaresieve
