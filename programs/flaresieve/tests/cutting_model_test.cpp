// Cutting bins out of the good times, checked against the set difference
// worked out directly: each interval of the program's table (from tstart on)
// minus the closed spans of the cut bins, pieces of 1 s or less dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kvpar/if_goodttime.h"
#include "programs/flaresieve/flaresieve.h"
#include "testing/reset/reset_state.h"

namespace {

using kvpar::Interval;

// Each table interval starts as one piece, and each cut bin splits whatever pieces remain. With
// tstart 1000, binsize 50 and bin 1 cut, 1000-1200 becomes 1000-1050 and 1100-1200.
std::vector<Interval> direct(const std::vector<Interval>& table, double tstart, double binsize,
                             const std::vector<int>& cut) {
  std::vector<Interval> out;
  for (const Interval& g : table) {
    std::vector<Interval> pieces = {{std::max(g.start, tstart), g.stop}};
    for (int i : cut) {
      // The same arithmetic as bin_t0 and bin_t1, since the interval ends are later compared for
      // exact equality.
      const double t0 = tstart + i * binsize, t1 = t0 + binsize;
      std::vector<Interval> next;
      for (const Interval& p : pieces) {
        if (!(p.start < p.stop)) continue;
        // A piece that only touches the bin's edge loses nothing.
        if (p.stop <= t0 || p.start >= t1) {
          next.push_back(p);
          continue;
        }
        // Both tests hold when the bin lies inside the piece, which then leaves two.
        if (p.start < t0) next.push_back({p.start, t0});
        if (p.stop > t1) next.push_back({t1, p.stop});
      }
      pieces = next;
    }
    // Length is judged only after every cut; a piece of exactly 1 s is dropped.
    for (const Interval& p : pieces)
      if (p.stop - p.start > 1.0) out.push_back(p);
  }
  std::sort(out.begin(), out.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  return out;
}

TEST(CuttingModel, CleanedIntervalsAreTheSetDifference) {
  std::mt19937 rng(99);
  const double binsize = 50.0;
  for (int round = 0; round < 400; ++round) {
    testkit::reset_all_state();
    // Sizes rlight1, which is written by index below.
    flaresieve::clear_tables();
    flaresieve::Run run;
    run.set.binsize = binsize;
    run.set.ignore_nodata = true;
    // Starts run from 1000 to 1030 in steps of 7.5, so the 25 s grid of odd rounds meets the bin
    // edges only when round is a multiple of 5.
    run.tstart = 1000.0 + (round % 5) * 7.5;
    // Overlapping, unsorted, touching and inverted intervals, some before tstart.
    std::uniform_real_distribution<double> pos(900.0, 3000.0), len(-20.0, 300.0);
    std::vector<Interval> raw;
    const int n = 1 + round % 12;
    for (int i = 0; i < n; ++i) {
      double a = pos(rng);
      if (round % 2) a = std::floor(a / 25.0) * 25.0;  // ends on bin edges now and then
      raw.push_back({a, a + (round % 2 ? std::floor(len(rng) / 25.0) * 25.0 : len(rng))});
    }
    run.gti = flaresieve::in_time_order(raw);
    const int nbins = 45;
    run.first = 0;
    run.last = nbins - 1;
    // The value 1.0 lies well inside these limits, so only bins coded kBadBin are expected to go.
    run.lo = 0.0f;
    run.hi = 1.0e9f;
    auto& code = flaresieve::flaresieve_state().rlight1;
    std::vector<int> cut;
    std::uniform_int_distribution<int> kind(0, 3);
    for (int i = 0; i < nbins; ++i) {
      const int k = kind(rng);
      code[static_cast<std::size_t>(i)] = k == 0 ? flaresieve::kBadBin : (k == 1 ? flaresieve::kNoGoodTime : 1.0f);
      // Bins coded kNoGoodTime stay out of the list: their time must survive even where an
      // interval covers them.
      if (k == 0) cut.push_back(i);
    }
    // Copied first, because the steps below change run.gti.
    const std::vector<Interval> table = run.gti;
    flaresieve::mark_and_cut(run);
    flaresieve::final_gti(run);
    const std::vector<Interval> expect = direct(table, run.tstart, binsize, cut);
    ASSERT_EQ(run.gti.size(), expect.size()) << "round " << round;
    double left = 0.0;
    for (std::size_t j = 0; j < expect.size(); ++j) {
      EXPECT_EQ(run.gti[j].start, expect[j].start) << "round " << round << " interval " << j;
      EXPECT_EQ(run.gti[j].stop, expect[j].stop) << "round " << round << " interval " << j;
      left += expect[j].stop - expect[j].start;
    }
    // The sum may be rounded differently, so this check allows a few units in the last place.
    EXPECT_DOUBLE_EQ(run.good_left, left) << "round " << round;
  }
}

}  // namespace
