/*
 * Computes event times by arithmetic instead of random draws, so a test or benchmark gets the same
 * events on each run, and writes event lists and parameter text from given values. The times come
 * out in rising order, and the chip numbers run parallel to them by index.
 */
#include "testing/fixtures_flaresieve.h"

#include <fitsio.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace testkit {

std::vector<double> evenly_spread_times(double t0, double binsize, const std::vector<int>& counts) {
  std::vector<double> t;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const double start = t0 + static_cast<double>(i) * binsize;
    // Each event sits 0.37 of the way into its equal share of the bin, away from the bin edges: 4
    // events in a 200 s bin fall at 18.5, 68.5, 118.5 and 168.5 s. A count of 0 skips the loop and
    // so the division.
    for (int k = 0; k < counts[i]; ++k)
      t.push_back(start + (k + 0.37) * binsize / counts[i]);
  }
  return t;
}

void write_flare_event_list(const std::string& path, const FlareEvents& ev) {
  std::vector<double> ccd;
  // A ccd list that is not empty must have at least as many entries as times.
  for (std::size_t i = 0; i < ev.times.size(); ++i)
    ccd.push_back(ev.ccd.empty() ? 7.0 : static_cast<double>(ev.ccd[i]));
  std::vector<Col> cols = {{"TIME", "1D", "s", ev.times, {}}, {"CCD_ID", "1I", "", ccd, {}}};
  std::vector<Key> keys = {{"TSTART", ev.tstart, "[s] Observation start time"}};
  if (!ev.instrume.empty()) keys.push_back({"INSTRUME", ev.instrume, "Instrument"});
  std::vector<Hdu> more;
  if (!ev.gti.empty()) {
    std::vector<double> a, b;
    for (const auto& [s, e] : ev.gti) {
      a.push_back(s);
      b.push_back(e);
    }
    more.push_back(TableHdu{"GTI", {{"START", "1D", "s", a, {}}, {"STOP", "1D", "s", b, {}}}, {}});
  }
  write_event_list(path, cols, keys, more);
}

std::string par_text(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string t;
  for (const auto& [k, v] : lines) t += k + " = " + v + "\n";
  return t;
}

BenchObservation make_bench_observation(long nevents, int ngti, int nflare_bins, double t0) {
  BenchObservation ob;
  ob.t0 = t0;
  constexpr double kPeriod = 600.0, kGood = 594.0, kBin = 200.0;
  for (int j = 0; j < ngti; ++j) ob.gti.emplace_back(t0 + j * kPeriod, t0 + j * kPeriod + kGood);
  const double span = ngti * kPeriod;
  // Starts the flare on a 200 s bin edge counted from t0. The flare must end within the span, or
  // times run past the last interval.
  const double flare_start = t0 + std::floor(span / 2 / kBin) * kBin;
  const double flare_stop = flare_start + nflare_bins * kBin;
  // Weight 4 inside the flare, 1 elsewhere; events placed by inverting the
  // cumulative weight at evenly spaced quantiles (no random numbers needed).
  const double w_total = span + 3.0 * (flare_stop - flare_start);
  ob.times.reserve(static_cast<std::size_t>(nevents));
  ob.ccd.reserve(static_cast<std::size_t>(nevents));
  for (long k = 0; k < nevents; ++k) {
    // With 10 intervals, 2 flare bins and 7200 events, the span is 6000 s, the flare covers 3000
    // to 3400 s and w_total is 7200. Weights 3000 to 4600 fall in the flare, 1600 events in 400 s
    // against one per second elsewhere; w = 3200 gives 3050 s after t0.
    const double w = (k + 0.5) / nevents * w_total;
    const double before = flare_start - t0;
    double t;
    if (w < before)
      t = t0 + w;
    else if (w < before + 4.0 * (flare_stop - flare_start))
      t = flare_start + (w - before) / 4.0;
    else
      t = flare_stop + (w - before - 4.0 * (flare_stop - flare_start));
    ob.times.push_back(t);
    ob.ccd.push_back(static_cast<unsigned char>(k % 3 == 0 ? 6 : 7));
  }
  return ob;
}

}  // namespace testkit
