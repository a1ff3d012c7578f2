// flaresieve's hot paths: the good-time test over millions of events, and a
// whole cleaning run in-process (binning, exposure, mean, limits, cuts and
// the final list) of a 4-million-event list with 16384 good-time intervals.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "kvpar/if_goodttime.h"
#include "programs/flaresieve/flaresieve.h"
#include "testing/fixtures_flaresieve.h"

namespace {

constexpr long kEvents = 4000000;
constexpr int kIntervals = 16384;

const testkit::BenchObservation& observation() {
  static const testkit::BenchObservation ob = testkit::make_bench_observation(kEvents, kIntervals, 20);
  return ob;
}

std::vector<kvpar::Interval> intervals() {
  std::vector<kvpar::Interval> g;
  for (const auto& [s, e] : observation().gti) g.push_back({s, e});
  return g;
}

void BM_GoodTimeTest(benchmark::State& state) {
  const auto& ob = observation();
  kvpar::reset_goodtime_for_tests();
  kvpar::load_goodtime_table(intervals());
  long good = 0;
  for (auto _ : state) {
    for (double t : ob.times) good += kvpar::if_goodttime_(t) ? 1 : 0;
    benchmark::DoNotOptimize(good);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(ob.times.size()));
}
BENCHMARK(BM_GoodTimeTest)->Unit(benchmark::kMillisecond);

void BM_CleanFourMillionEvents(benchmark::State& state) {
  const auto& ob = observation();
  const std::vector<kvpar::Interval> gti = intervals();
  // The program's lines of each pass go to /dev/null, not into the report.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) ::dup2(devnull, 1);
  std::size_t kept = 0;
  for (auto _ : state) {
    flaresieve::reset_for_tests();
    flaresieve::clear_tables();
    kvpar::reset_goodtime_for_tests();
    kvpar::load_goodtime_table(gti);
    flaresieve::Run run;
    run.set.binsize = 200.0;
    run.set.sigma_mode = true;
    run.set.max_sigma = 5.0f;
    run.acis = true;
    // The program's own table holds 2048 intervals; this run needs room for
    // the 16384 input intervals and one per cut bin.
    run.gti_capacity = kIntervals + 50001;
    run.gti_source = kvpar::GtiSource::kFits;
    run.gti = flaresieve::in_time_order(gti);
    for (const auto& g : run.gti) run.t_in += g.stop - g.start;
    flaresieve::set_automatic_tstart(run, ob.t0, true, ob.times.front());
    flaresieve::bin_events(run, ob.times.data(), ob.ccd.data(), static_cast<long>(ob.times.size()),
                           false, true);
    flaresieve::exposure_pass(run);
    flaresieve::compute_mean(run);
    flaresieve::compute_limits(run);
    flaresieve::mark_and_cut(run);
    flaresieve::final_gti(run);
    kept = run.gti.size();
    benchmark::DoNotOptimize(kept);
  }
  std::fflush(stdout);
  if (saved >= 0) ::dup2(saved, 1);
  if (saved >= 0) ::close(saved);
  if (devnull >= 0) ::close(devnull);
  state.counters["intervals_left"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(ob.times.size()));
}
BENCHMARK(BM_CleanFourMillionEvents)->Unit(benchmark::kMillisecond);

}  // namespace
