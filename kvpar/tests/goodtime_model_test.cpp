// The good-time test against the plain definition: a scan of the table in
// order with the one-entry cache of the last question, asked one second at a
// time for the counts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"
#include "testing/reset/reset_state.h"

namespace {

using kvpar::Interval;

class PlainGoodTime {
 public:
  explicit PlainGoodTime(std::vector<Interval> g) : g_(std::move(g)) {}
  bool ask(double t) {
    if (t == tt0_) return answer_;
    bool good = false;
    for (const Interval& i : g_) {
      if (i.start < t && t < i.stop) {
        good = true;
        break;
      }
    }
    tt0_ = t;
    answer_ = good;
    return good;
  }
  long long count(double s1, double s2) {
    long long n = 0;
    for (double s = s1; s <= s2; s += 1.0) n += ask(s) ? 1 : 0;
    return n;
  }

 private:
  std::vector<Interval> g_;
  double tt0_ = -123456.0;
  bool answer_ = false;
};

struct TableKind {
  const char* name;
  double origin;  // times around this value
  bool whole;     // interval ends on whole seconds
};

class GoodTimeModel : public ::testing::TestWithParam<TableKind> {};

TEST_P(GoodTimeModel, SameAnswersAndCountsAsPlainScan) {
  const TableKind& kind = GetParam();
  std::mt19937 rng(2024);
  for (int round = 0; round < 20; ++round) {
    testkit::reset_all_state();
    std::uniform_real_distribution<double> pos(0.0, 5000.0), len(-30.0, 400.0);
    std::vector<Interval> g;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      double a = kind.origin + pos(rng);
      double b = a + len(rng);
      if (kind.whole) {
        a = std::floor(a);
        b = std::floor(b);
      }
      g.push_back({a, b});
    }
    // Touching, duplicated, empty and not-a-number intervals.
    g.push_back({kind.origin + 6000.0, kind.origin + 6100.0});
    g.push_back({kind.origin + 6100.0, kind.origin + 6200.5});
    g.push_back(g.front());
    g.push_back({kind.origin + 7000.0, kind.origin + 7000.0});
    g.push_back({std::nan(""), kind.origin + 7100.0});
    kvpar::load_goodtime_table(g);
    PlainGoodTime plain(g);

    std::uniform_real_distribution<double> any(kind.origin - 100.0, kind.origin + 7300.0);
    std::uniform_int_distribution<int> what(0, 5), width(-2, 450);
    for (int k = 0; k < 3000; ++k) {
      const int w = what(rng);
      if (w <= 1) {
        // A single question: any time, a whole second, or an interval end.
        double t = any(rng);
        if (w == 1) t = std::floor(t);
        if (k % 7 == 0) {
          const Interval& e = g[static_cast<std::size_t>(k) % g.size()];
          t = (k % 2) ? e.start : e.stop;
        }
        ASSERT_EQ(kvpar::if_goodttime_(t), plain.ask(t)) << kind.name << " t=" << t;
      } else {
        // The whole seconds of a bin, sometimes starting at the last question.
        double s1 = std::floor(any(rng));
        if (w == 5) s1 = kvpar::goodtime_state().tt0;
        if (!(s1 == std::floor(s1))) s1 = std::floor(any(rng));
        const double s2 = s1 + width(rng);
        ASSERT_EQ(kvpar::count_good_seconds(s1, s2), plain.count(s1, s2))
            << kind.name << " s1=" << s1 << " s2=" << s2;
        // The caches agree afterwards as well.
        const double probe = s2;
        ASSERT_EQ(kvpar::if_goodttime_(probe), plain.ask(probe));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GoodTimeModel,
                         ::testing::Values(TableKind{"WholeSeconds", 0.0, true},
                                           TableKind{"Fractional", 0.0, false},
                                           TableKind{"MissionTimes", 3.0e8, false},
                                           TableKind{"AroundCacheStart", -126000.0, true}),
                         [](const ::testing::TestParamInfo<TableKind>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
