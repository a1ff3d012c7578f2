#pragma once
// Fixture builders for the light-curve cleaner and the GTI reader: event
// lists with a flare in known bins and key-value parameter files. The GTI
// tables and text files, and their readers, are in testing/fixtures_gti.h.
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures_gti.h"
#include "testing/testkit.h"

namespace testkit {

// Event times spread evenly inside consecutive bins of binsize from t0:
// counts[i] events in bin i, none at a whole second.
std::vector<double> evenly_spread_times(double t0, double binsize, const std::vector<int>& counts);

struct FlareEvents {
  std::vector<double> times;
  std::vector<int> ccd;           // empty: every event on chip 7
  std::string instrume = "ACIS";  // empty: no INSTRUME keyword
  double tstart = 0.0;            // the TSTART keyword
  gti::GtiPairs gti;              // non-empty: a GTI extension after EVENTS
};
// An event list (empty primary, EVENTS with TIME and CCD_ID, optional GTI).
void write_flare_event_list(const std::string& path, const FlareEvents& ev);

// A key-value parameter file text, one "key = value" line per pair.
std::string par_text(const std::vector<std::pair<std::string, std::string>>& lines);

// A long synthetic observation for timing: nevents event times (sorted, on
// chips 6 and 7) inside ngti good-time intervals of 594 s separated by 6 s
// gaps from t0, at a steady rate with a flare of four times the rate in
// nflare_bins 200 s bins near the middle.
struct BenchObservation {
  std::vector<double> times;
  std::vector<unsigned char> ccd;
  gti::GtiPairs gti;
  double t0 = 0.0;
};
BenchObservation make_bench_observation(long nevents, int ngti, int nflare_bins, double t0 = 3.0e8);

}  // namespace testkit
