// Light-curve building and screening: binning, exposure, mean, limits,
// marking, cutting and the final GTI list.
#include <cmath>
#include <limits>

#include "kvpar/get_numbered_param.h"
#include "programs/flaresieve/flaresieve.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace flaresieve {

// One instance per process, built on first use. Binning, exposure, marking and summary all work on
// its tables, so the steps pass results on through it as well as through Run.
FlaresieveState& flaresieve_state() {
  static FlaresieveState state;
  return state;
}

void reset_for_tests() { flaresieve_state() = FlaresieveState{}; }

// Must run before bin_events, which writes to these tables without checking their size. The extra
// element is needed because bin kMaxLc itself is allowed. The chip table holds kNumChips values in
// a row for each bin.
void clear_tables() {
  FlaresieveState& s = flaresieve_state();
  const std::size_t nbins = static_cast<std::size_t>(kMaxLc) + 1;
  s.rlight1.assign(nbins, 0.0f);
  s.rlight2.assign(nbins, 0.0f);
  s.rlchip.assign(nbins * kNumChips, 0.0f);
  s.chips.fill(false);
}

namespace {

// A count or time truncated toward zero for an integer field; values beyond
// any field width are held at a bound that still prints as asterisks.
long long truncated(double v) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases
  // are settled before the cast.
  if (std::isnan(v)) return 0;
  if (v > 1e18) return 1000000000000000000LL;
  if (v < -1e18) return -1000000000000000000LL;
  return static_cast<long long>(v);
}

void extend_range(Run& run, int i) {
  if (i < run.first) run.first = i;
  if (i > run.last) run.last = i;
}

}  // namespace

void read_program_gti(Run& run) {
  std::vector<kvpar::Interval> gti;
  int ngti = 0;
  kvpar::read_ggti_(gti, run.gti_capacity, ngti, run.gti_fits, &run.gti_source);
  // tstart comes from the first interval, the light curve ends at the stop
  // of the last, T_in is the sum of the lengths, and the final list is
  // rebuilt by sorting starts and stops apart and pairing them: all of which
  // is right only for a list in time order. Any other list is put in order
  // first. As read, overlapping intervals count their common time twice and
  // come out overlapping, an inverted one takes the good time it spans out
  // of the interval around it (or counts as negative time), and an unsorted
  // list starts the light curve at an interval that is not the first or
  // ends it before the last. A list in time order is left as it is.
  run.gti = in_time_order(gti);
  run.t_in = 0.0;
  for (const kvpar::Interval& g : run.gti) run.t_in += g.stop - g.start;
}

// Takes the latest of the file's TSTART, the first good-time start and the first event. With 1000,
// 1200 and 1150 the curve starts at 1200 and the flag is set, so bin_events passes over early
// events. With a first event at 1300 the start is 1300, the flag is false, and an event a bin or
// more earlier stops the run.
void set_automatic_tstart(Run& run, double tstart_key, bool have_first_time, double first_time) {
  double t = tstart_key;
  if (!run.gti.empty() && run.gti[0].start > t) t = run.gti[0].start;
  if (have_first_time && first_time > t) t = first_time;
  run.tstart = t;
  run.tstart_known = true;
  if (!run.gti.empty()) run.gti_start_flag = run.gti[0].start + static_cast<double>(1.0e-4f) > t;
}

// Adds one file's events to the tables and can be called for file after file, since counts and the
// highest bin carry over. run.tstart must be set first.
void bin_events(Run& run, const double* t, const unsigned char* ccd, long n, bool reference,
                bool acis_file) {
  FlaresieveState& s = flaresieve_state();
  const double tstart = run.tstart;
  const double binsize = run.set.binsize;
  const bool skip_early = run.set.tstart_manual || run.gti_start_flag;
  const bool per_chip = !reference && acis_file && !run.set.ratio && ccd != nullptr;
  float* counts = reference ? s.rlight2.data() : s.rlight1.data();
  long long max_bin = run.max_event_bin;
  for (long k = 0; k < n; ++k) {
    const double tk = t[k];
    // Events outside the good times are dropped before the range checks, so they cannot stop the
    // run.
    if (!kvpar::if_goodttime_(tk)) continue;
    // With tstart 1000 and 200 s bins, an event at 1450 gives 2.25 and goes to bin 2. The quotient
    // stays a double until it has passed the limits, because casting a huge value to int is
    // undefined.
    const double q = std::trunc((tk - tstart) / binsize);
    if (q > kMaxLc) {
      util::say_out(" flaresieve: increase maxlc in the code:");
      util::say_out(" maxlc=" + util::fmt_i(kMaxLc, 6) + "  tstart=" + util::fmt_f(tstart, 15, 2) +
                    " event t=" + util::fmt_f(tk, 15, 2));
      util::stop(1);
    }
    if (q < 0) {
      if (skip_early) continue;
      util::say_out(" flaresieve: multiple evt files are not in chronological order?");
      util::say_out(" if so, set a parameter tstart manually.");
      util::say_out(" tstart=" + util::fmt_f(tstart, 15, 2) + " event t=" + util::fmt_f(tk, 15, 2));
      util::stop(1);
    }
    const int b = static_cast<int>(q);
    counts[b] += 1.0f;
    if (b > max_bin) max_bin = b;
    // An event with a CCD number above 9 still counts in the total curve but in no chip's curve.
    if (per_chip && ccd[k] <= 9) {
      s.rlchip[static_cast<std::size_t>(b) * kNumChips + ccd[k]] += 1.0f;
      s.chips[ccd[k]] = true;
    }
  }
  run.max_event_bin = max_bin;
}

// Turns the counts in rlight1 into rates or ratios in place, or into marks for unusable bins. It
// must run once, after the last event file, because a second pass would divide the values again.
void exposure_pass(Run& run) {
  FlaresieveState& s = flaresieve_state();
  const double binsize = run.set.binsize;
  run.first = 0;
  run.last = -1;
  // The last bin: from the end of the good times, or, with the all-good
  // interval (whose stop lies far beyond any observation), the last bin that
  // received an event. Never beyond the table.
  long long nb = -1;
  if (run.gti_source == kvpar::GtiSource::kAllGood) {
    nb = run.max_event_bin;
  } else if (!run.gti.empty()) {
    const double last_stop = run.gti.back().stop;
    // The added 1 takes the table one bin past the one holding the last stop: a stop 900 s after
    // tstart with 200 s bins gives 5.5, so bin 5 is the last, while the stop lies in bin 4.
    const double q = std::trunc((last_stop - run.tstart) / binsize + 1.0);
    if (q > kMaxLc) {
      util::say_out(" flaresieve: increase maxlc in the code:");
      util::say_out(" maxlc=" + util::fmt_i(kMaxLc, 6) + "  tstart=" +
                    util::fmt_f(run.tstart, 15, 2) + " gti stop=" + util::fmt_f(last_stop, 15, 2));
      util::stop(1);
    }
    nb = q < 0 ? -1 : static_cast<long long>(q);
  }
  // Returning here leaves first = 0 and last = -1, a range over which the later loops do nothing.
  if (nb < 0) return;
  const int nbins = static_cast<int>(nb);
  // The range starts inverted, so the first call of extend_range sets both ends.
  run.first = nbins;
  run.last = 0;
  const float cut = 0.9f;
  for (int i = 0; i <= nbins; ++i) {
    const double t0 = bin_t0(run, i);
    const double t1 = bin_t1(run, i);
    const double s1 = std::trunc(t0 + 1.0);
    const double s2 = std::trunc(t0 + binsize - 1.0);
    const bool g0 = kvpar::if_goodttime_(t0);
    const bool g1 = kvpar::if_goodttime_(t1);
    float& v = s.rlight1[static_cast<std::size_t>(i)];
    // Neither end of the bin is good. If good seconds still lie inside, the bin is marked bad, so
    // that mark_and_cut removes it, and those seconds are added to the boundary total. Otherwise
    // it is marked as having no good time and does not widen first..last.
    if (!g0 && !g1) {
      const double g = kvpar::count_good_seconds(s1, s2);
      if (g > 0.0) {
        v = kBadBin;
        run.boundary_counter += g;
        extend_range(run, i);
      } else {
        v = kNoGoodTime;
      }
      continue;
    }
    // Whole seconds counted in doubles: exact for any realistic bin, and no
    // integer overflow for a bin longer than an integer counter holds.
    const double nsec = s1 <= s2 ? (s2 - s1) + 1.0 : 0.0;
    // For a bin from 1000 to 1200, s1 is 1001 and s2 is 1199, so nsec is 199. If 30 of those
    // seconds are not good, the exposure is 170 s and its fraction 0.85, below the 0.9 limit, so
    // the bin is marked bad.
    const double bad = nsec - kvpar::count_good_seconds(s1, s2);
    const float e = static_cast<float>(binsize - bad);
    const double f = static_cast<double>(e) / binsize;
    if (f < static_cast<double>(cut)) {
      v = kBadBin;
      // The whole bin length is charged here, including its bad seconds, so the figure in the
      // summary is approximate.
      run.lowexp_counter = truncated(static_cast<double>(run.lowexp_counter) + binsize);
    } else if (run.set.ratio) {
      // Both counts come from the same bin, so the exposure cancels and is not divided out. An
      // empty reference bin gives 0, which mark_and_cut treats as no data.
      const float ref = s.rlight2[static_cast<std::size_t>(i)];
      v = ref > 0.0f ? v / ref : 0.0f;
    } else {
      v = v / e;
      if (run.acis) {
        float* chip = &s.rlchip[static_cast<std::size_t>(i) * kNumChips];
        for (int c = 0; c < kNumChips; ++c) chip[c] = chip[c] / e;
      }
    }
    extend_range(run, i);
  }
}

void compute_mean(Run& run) {
  const FlaresieveState& s = flaresieve_state();
  const bool ratio = run.set.ratio;
  const double binsize = run.set.binsize;
  // Mean value and mean reference count of the bins first..last with a value
  // above 0 (and, when limits are given, strictly between them).
  auto mean_of = [&](bool clipped, float clo, float chi, double& m, double& r) {
    double sum = 0.0, sumref = 0.0;
    long long n = 0;
    for (int i = run.first; i <= run.last; ++i) {
      const float v = s.rlight1[static_cast<std::size_t>(i)];
      if (!(v > 0.0f)) continue;
      if (clipped && !(v > clo && v < chi)) continue;
      sum += v;
      sumref += s.rlight2[static_cast<std::size_t>(i)];
      ++n;
    }
    if (n == 0) return false;
    m = sum / static_cast<double>(n);
    r = sumref / static_cast<double>(n);
    return true;
  };

  if (run.set.mean_preset) {
    run.mean = run.set.mean;
    if (ratio)
      util::say_out(" Using preset mean ratio " + util::fmt_f(run.mean, 8, 4));
    else
      util::say_out(" Using preset mean rate " + util::fmt_f(run.mean, 8, 4) + " cts/s");
    // The sigma limits of ratio mode need the mean reference count per bin:
    // taken from the bins with a value above 0.
    double m = 0.0, r = 0.0;
    if (mean_of(false, 0.0f, 0.0f, m, r)) run.mean_ref = r;
    return;
  }
  double m1 = 0.0, r1 = 0.0;
  if (!mean_of(false, 0.0f, 0.0f, m1, r1)) {
    util::say_out(" no valid time bins");
    util::stop(1);
  }
  const float sigma1 = static_cast<float>(
      ratio ? m1 * std::sqrt(1.0 / r1 + 1.0 / (m1 * r1)) : std::sqrt(m1 * binsize) / binsize);
  const float d = sigma1 * run.set.clip;
  const float clo = static_cast<float>(m1 - d);
  const float chi = static_cast<float>(m1 + d);
  double m = 0.0, r = 0.0;
  if (!mean_of(true, clo, chi, m, r)) {
    util::say_out(" cannot calculate mean, try setting it manually");
    // The light curve before cleaning is complete, and it is the file from
    // which a mean can be chosen: it is put in place on its own (when all
    // of its files were written), though the run has failed.
    if (!run.output_failed) run.outputs.commit();
    util::stop(1);
  }
  run.mean = m;
  run.mean_ref = r;
  if (ratio)
    util::say_out(" Calculated mean ratio " + util::fmt_f(m, 8, 4));
  else
    util::say_out(" Calculated mean rate " + util::fmt_f(m, 8, 4) + " cts/s");
}

// Uses run.mean, and in sigma mode for ratios run.mean_ref, so compute_mean must come first. In
// factor mode a mean of 0.5 with factor 2 gives 0.25 to 1.0. In sigma mode the lower limit can
// fall below 0: rate 0.02 in 200 s has sigma 0.01, so 3 sigmas give -0.01 and no bin counts as too
// low.
void compute_limits(Run& run) {
  const double m = run.mean;
  const double binsize = run.set.binsize;
  if (run.set.sigma_mode) {
    const double r = run.mean_ref;
    const float sigma = static_cast<float>(
        run.set.ratio ? m * std::sqrt(1.0 / r + 1.0 / (m * r)) : std::sqrt(binsize * m) / binsize);
    const float d = sigma * run.set.max_sigma;
    run.lo = static_cast<float>(m - d);
    run.hi = static_cast<float>(m + d);
  } else {
    run.lo = static_cast<float>(m / run.set.max_factor);
    run.hi = static_cast<float>(run.set.max_factor * m);
  }
  if (run.set.ratio)
    util::say_out(" Removing bins with ratio outside " + util::fmt_f(run.lo, 8, 4) + " -" +
                  util::fmt_f(run.hi, 8, 4));
  else
    util::say_out(" Removing bins with rate outside " + util::fmt_f(run.lo, 8, 4) + " -" +
                  util::fmt_f(run.hi, 8, 4) + " cts/s");
}

void mark_and_cut(Run& run) {
  FlaresieveState& s = flaresieve_state();
  const Settings& set = run.set;
  std::vector<kvpar::Interval>& gti = run.gti;
  for (int i = run.first; i <= run.last; ++i) {
    float& v = s.rlight1[static_cast<std::size_t>(i)];
    // Counted before the next test, which overwrites the 0 with the bad mark.
    if (v == 0.0f && !set.ignore_nodata) run.zero_rate_time += set.binsize;
    // Zero bins are governed by ignore_nodata alone: the v > 0 conditions keep them out of the
    // lower-limit test, even when that limit is above 0.
    if ((v > 0.0f && v > run.hi && !set.ignore_spikes) ||
        (v > 0.0f && v < run.lo && !set.ignore_neg_dev) || (v == 0.0f && !set.ignore_nodata))
      v = kBadBin;
    if (v != kBadBin) continue;
    const double t0 = bin_t0(run, i);
    const double t1 = bin_t1(run, i);
    for (kvpar::Interval& g : gti) {
      // An interval edge strictly inside the bad bin moves to the bin's far side: for a bin from
      // 1200 to 1400, a start of 1300 becomes 1400 and a stop of 1300 becomes 1200.
      if (t0 < g.start && g.start < t1) g.start = t1;
      if (t0 < g.stop && g.stop < t1) g.stop = t0;
    }
    if (static_cast<int>(gti.size()) + 1 > run.gti_capacity) {
      util::say_out(" flaresieve: increase maxgti=" + util::fmt_i(run.gti_capacity, 4) +
                    " in the code. exiting.");
      util::stop(1);
    }
    // Its stop t0 and start t1 split an interval that holds the whole bin
    // when the list is rebuilt.
    gti.push_back({t1, t0});
  }
}

// Rebuilds the list from the edges left by mark_and_cut, whose added entries have their start
// after their stop and make sense only once starts and stops are sorted apart. It also sets
// good_left, which the summary and the GTI output need.
void final_gti(Run& run) {
  std::vector<double> starts, stops;
  starts.reserve(run.gti.size());
  stops.reserve(run.gti.size());
  for (const kvpar::Interval& g : run.gti) {
    starts.push_back(g.start < run.tstart ? run.tstart : g.start);
    stops.push_back(g.stop);
  }
  const int n = static_cast<int>(starts.size());
  ssort_(n, starts.data());
  ssort_(n, stops.data());
  std::vector<kvpar::Interval> kept;
  run.good_left = 0.0;
  for (int j = 0; j < n; ++j) {
    // Drops the reversed and zero-length pairs that the cutting produces, along with intervals of
    // one second or less.
    if (stops[j] - starts[j] > 1.0) {
      kept.push_back({starts[j], stops[j]});
      run.good_left += stops[j] - starts[j];
    }
  }
  run.gti = std::move(kept);
}

void print_summary(const Run& run) {
  const FlaresieveState& s = flaresieve_state();
  util::say_out(" Discarded " + util::fmt_i(truncated(run.t_in - run.good_left), 6) +
                " s of bad time bins");
  util::say_out(" (of them" + util::fmt_i(truncated(run.zero_rate_time), 6) +
                " s zero rate, approx" + util::fmt_i(truncated(run.boundary_counter + static_cast<double>(run.lowexp_counter)), 6) +
                " s boundary bins and narrow GTIs)");
  util::say_out("");
  util::say_out(" Good time left " + util::fmt_i(truncated(run.good_left), 7) + " s");
  double sum = 0.0;
  long long n = 0;
  for (int i = run.first; i <= run.last; ++i) {
    const float v = s.rlight1[static_cast<std::size_t>(i)];
    // Zero bins count here, unlike in compute_mean, so those kept through ignore_nodata lower this
    // mean.
    if (v > -1.0f) {
      sum += v;
      ++n;
    }
  }
  if (n == 0) return;
  const double mean = sum / static_cast<double>(n);
  if (run.set.ratio)
    util::say_out(" Mean cleaned ratio " + util::fmt_f(mean, 8, 4));
  else
    util::say_out(" Mean cleaned rate " + util::fmt_f(mean, 8, 4) + " cts/s");
}

// Sorts ascending in place: quicksort on longer parts, insertion sort on parts of at most seven
// elements. An explicit stack of index pairs replaces recursion.
void ssort_(int n, double* arr) {
  // Numerical Recipes' sort, on a 0-based array.
  constexpr int kInsertion = 7;
  if (n < 2) return;
  std::vector<int> stack;
  int l = 0, ir = n - 1;
  for (;;) {
    if (ir - l < kInsertion) {
      for (int j = l + 1; j <= ir; ++j) {
        const double a = arr[j];
        int i = j - 1;
        for (; i >= l; --i) {
          if (arr[i] <= a) break;
          arr[i + 1] = arr[i];
        }
        arr[i + 1] = a;
      }
      if (stack.empty()) break;
      // Bounds were pushed lower first, so they come off upper first.
      ir = stack.back();
      stack.pop_back();
      l = stack.back();
      stack.pop_back();
    } else {
      // Orders the first, middle and last values so that arr[l] <= arr[l + 1] <= arr[ir]. The
      // middle one becomes the pivot, and the outer two stop the scans below, which have no bounds
      // check of their own.
      const int k = (l + ir) >> 1;
      std::swap(arr[k], arr[l + 1]);
      if (arr[l] > arr[ir]) std::swap(arr[l], arr[ir]);
      if (arr[l + 1] > arr[ir]) std::swap(arr[l + 1], arr[ir]);
      if (arr[l] > arr[l + 1]) std::swap(arr[l], arr[l + 1]);
      int i = l + 1, j = ir;
      const double a = arr[l + 1];
      for (;;) {
        do ++i; while (arr[i] < a);
        do --j; while (arr[j] > a);
        if (j < i) break;
        std::swap(arr[i], arr[j]);
      }
      // Puts the pivot at j, its final place, so neither remaining part includes it.
      arr[l + 1] = arr[j];
      arr[j] = a;
      // The larger part waits on the stack; the smaller one is done first.
      if (ir - i + 1 >= j - l) {
        stack.push_back(i);
        stack.push_back(ir);
        ir = j - 1;
      } else {
        stack.push_back(l);
        stack.push_back(j - 1);
        l = i;
      }
    }
  }
}

// Returns a 1-based position, with 0 for not found. Trailing blanks are ignored on both sides, so
// "c " in "abc  " gives 3.
int istrchr_(std::string_view text, std::string_view sub) {
  const std::string_view t = util::significant(text);
  const std::string_view u = util::significant(sub);
  if (u.size() > t.size()) return 0;
  const std::size_t p = t.find(u);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace flaresieve
