// Per-call cost of the QE-uniformity and contamination factors once their
// tables are loaded, and the load time and memory of a ten-CCD AXAF_CONTAM file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calib/contamination.h"
#include "calib/qeu.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_gti.h"
#include "testing/reset/reset_state.h"
#include "util/program_exit.h"

namespace {

// Sets both the components written per CCD in the contamination file and the "components" counter
// of BM_ContCaldbLoad, so the report follows the file.
constexpr int kContamComponents = 3;

struct Inputs {
  testkit::TempDir dir;
  std::string mn, qeu, qe_cont, contam, gti;
  Inputs() {
    mn = dir.file("mn.fits");
    testkit::write_qeu_mn_map(mn, [](int x, int r, int c) {
      return 0.8f + 0.0001f * static_cast<float>(x % 97) + 0.001f * static_cast<float>(r % 7) +
             0.01f * static_cast<float>(c);
    });
    qeu = dir.file("qeu.fits");
    std::vector<testkit::QeuCubeFixture> cubes;
    for (int c = 0; c < 10; ++c) {
      testkit::QeuCubeFixture s;
      s.ccd = c;
      s.energies = {0.3, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 7.0, 10.0, 12.0};
      // 32 cells of 32 pixels span 1024 pixels a side, the same range random_positions draws from.
      s.nx = 32;
      s.ny = 32;
      s.cdelt2 = 32;
      s.cdelt3 = 32;
      s.crval2 = 16;
      s.crval3 = 16;
      s.value = [](int k, int i, int j) { return 0.9 + 0.001 * k + 0.0001 * (i + j); };
      cubes.push_back(s);
    }
    testkit::write_qeu_cubes(qeu, cubes);
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 2000; ++i) {
      // Energies run from 0.1 to 0.1 + 0.005 * 1999 = 10.095. The factor climbs with energy: about
      // 0.61 at 1.0, close to 1 at the top.
      const double e = 0.1 + 0.005 * i;
      pts.push_back({e, std::exp(-0.5 / (e * e))});
    }
    qe_cont = dir.write("qe_cont.txt", testkit::qe_cont_text(pts));
    gti = dir.file("gti.fits");
    const double mid = testkit::mission_time_of_day_after_1999(2000);
    // Starts come first, then stops, paired by index: one interval of 19000 s ending 1000 s before
    // mid and one of 29000 s starting 1000 s after it. mid itself lies in the 2000 s gap.
    testkit::gti::write_gti_file(gti, {mid - 20000, mid + 1000}, {mid - 1000, mid + 30000});
    contam = dir.file("contam.fits");
    std::vector<testkit::ContamComponent> comps;
    for (int k = 0; k < kContamComponents; ++k) {
      testkit::ContamComponent c;
      // Cleared first, so that the pushes below make up the whole list whatever a new component
      // holds.
      c.energy.clear();
      c.mu.clear();
      for (int i = 0; i < 500; ++i) {
        c.energy.push_back(0.1 + 0.02 * i);
        // Component k is scaled by 1 / (k + 1): at i = 50 (energy 1.1) the three values are 0.5,
        // 0.25 and about 0.167.
        c.mu.push_back(1.0 / (1.0 + 0.02 * i) / (k + 1));
      }
      c.time.clear();
      c.tau0.clear();
      c.tau1.clear();
      // One index fills all three lists, which keeps tau0 and tau1 the same length as time.
      for (int i = 0; i < 60; ++i) {
        c.time.push_back(31557600.0 * (1.0 + 0.25 * i));
        c.tau0.push_back(0.01 * i);
        c.tau1.push_back(0.002 * i);
      }
      c.fxy = [](int x, int y) { return 0.5f + 0.0002f * static_cast<float>(x + y); };
      comps.push_back(c);
    }
    testkit::write_axaf_contam(contam, testkit::contam_for_all_ccds(comps));
  }
};

// The files are written once, at the first call, and shared by every benchmark here. Each
// benchmark calls this before its timed loop, so the writing is not measured.
Inputs& inputs() {
  static Inputs in;
  return in;
}

// Drops the state left by the preceding benchmark before installing the new words, so the next
// calibration call loads from these files. The inserted first word takes the place of the program
// name.
void start(std::vector<std::string> words) {
  testkit::reset_all_state();
  words.insert(words.begin(), "calib_qeu_bench");
  util::set_process_arguments(std::move(words));
}

struct Position {
  int ccd, x, y;
};
// The fixed seed repeats the same positions in every run. The braces evaluate left to right, so
// the draws go to ccd, x and y in that order.
std::vector<Position> random_positions(int n) {
  std::mt19937 g(12345);
  std::uniform_int_distribution<int> ccd(0, 9), pix(1, 1024);
  std::vector<Position> v;
  for (int i = 0; i < n; ++i) v.push_back({ccd(g), pix(g), pix(g)});
  return v;
}
std::vector<float> energies() {
  std::vector<float> e;
  for (int i = 0; i < 1000; ++i) e.push_back(0.3f + 0.01f * static_cast<float>(i));
  return e;
}

// Cycles through the 1000 energies at one position, so the position never changes between calls. f
// takes energy, CCD, x and y.
template <typename F>
void sweep_fixed(benchmark::State& state, F f) {
  const std::vector<float> e = energies();
  f(1.0f, 7, 512, 512);  // loads
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(e[i], 7, 512, 512));
    if (++i == e.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Energies and positions advance separately. With 1000 and 4096 of them, a pairing comes back only
// after 512000 calls.
template <typename F>
void sweep_random(benchmark::State& state, F f) {
  const std::vector<float> e = energies();
  const std::vector<Position> p = random_positions(4096);
  f(1.0f, 7, 512, 512);
  std::size_t i = 0, j = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(e[i], p[j].ccd, p[j].x, p[j].y));
    if (++i == e.size()) i = 0;
    if (++j == p.size()) j = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QeuNewFixed(benchmark::State& s) {
  start({"new_qeu=yes", "qeuMn=" + inputs().mn, "wmap_xbin=" + std::to_string(s.range(0))});
  sweep_fixed(s, calib::ccd_qe_qeu_);
}
void BM_QeuNewRandom(benchmark::State& s) {
  start({"new_qeu=yes", "qeuMn=" + inputs().mn, "wmap_xbin=" + std::to_string(s.range(0))});
  sweep_random(s, calib::ccd_qe_qeu_);
}
void BM_QeuOldFixed(benchmark::State& s) {
  start({"ccd_qeu=" + inputs().qeu});
  sweep_fixed(s, calib::ccd_qe_qeu_);
}
void BM_QeuOldRandom(benchmark::State& s) {
  start({"ccd_qeu=" + inputs().qeu});
  // The warm-up call in sweep_random reaches CCD 7 only, so each CCD is called once here to keep
  // any loading of its own out of the timing.
  for (int c = 0; c < 10; ++c) calib::ccd_qe_qeu_(1.0f, c, 1, 1);
  sweep_random(s, calib::ccd_qe_qeu_);
}
// Gives corrarf_, which takes the energy alone, the four-argument form that sweep_fixed calls.
float on(float e, int, int, int) { return calib::corrarf_(e); }
void BM_ContOn(benchmark::State& s) {
  start({"gtifile=" + inputs().gti, "qe_cont=" + inputs().qe_cont});
  sweep_fixed(s, on);
}
void BM_ContSpatialFixed(benchmark::State& s) {
  start({"gtifile=" + inputs().gti, "qe_cont=" + inputs().qe_cont, "contcor=0.1"});
  sweep_fixed(s, calib::corrarf_spatial_);
}
void BM_ContSpatialRandom(benchmark::State& s) {
  start({"gtifile=" + inputs().gti, "qe_cont=" + inputs().qe_cont});
  sweep_random(s, calib::corrarf_spatial_);
}
void BM_ContCaldbFixed(benchmark::State& s) {
  start({"gtifile=" + inputs().gti, "qe_cont=" + inputs().contam});
  sweep_fixed(s, calib::corrarf_caldb_);
}
void BM_ContCaldbRandom(benchmark::State& s) {
  start({"gtifile=" + inputs().gti, "qe_cont=" + inputs().contam});
  sweep_random(s, calib::corrarf_caldb_);
}

// A high-water mark for the whole process, in KiB on Linux: it never falls when memory is
// released.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Load of the ten-CCD file: the first call reads and resamples everything.
void BM_ContCaldbLoad(benchmark::State& s) {
  const std::string file = inputs().contam;
  // Read after inputs() has written the files, so their making is not counted as growth. If an
  // earlier benchmark already peaked higher than the load does, the growth comes out as 0.
  long rss_before = max_rss_kib();
  double table_mib = 0;
  for (auto _ : s) {
    // The reset is kept off the clock, yet must happen at each iteration: without it, later calls
    // would find the tables already loaded.
    s.PauseTiming();
    start({"gtifile=" + inputs().gti, "qe_cont=" + file});
    s.ResumeTiming();
    benchmark::DoNotOptimize(calib::corrarf_caldb_(1.0f, 0, 1, 1));
  }
  // Nothing resets the state after the last iteration, so its tables are still there to measure.
  const auto& t = calib::cont_caldb_tables();
  std::size_t bytes = 0;
  for (const auto& c : t.ccd)
    for (const auto& k : c.comp)
      bytes += 4 * (k.energy.size() + k.mu.size() + k.tau0.size() + k.tau1.size() + k.fxy.size() +
                    k.mu2.size()) +
               8 * k.time.size();
  table_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  s.counters["tables_MiB"] = table_mib;
  s.counters["peak_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
  s.counters["peak_rss_growth_MiB"] = static_cast<double>(max_rss_kib() - rss_before) / 1024.0;
  s.counters["components"] = kContamComponents;
}

}  // namespace

// The arguments 0 and 8 reach the benchmark as range(0) and become its wmap_xbin word.
BENCHMARK(BM_QeuNewFixed)->Arg(0)->Arg(8);
BENCHMARK(BM_QeuNewRandom)->Arg(0)->Arg(8);
BENCHMARK(BM_QeuOldFixed);
BENCHMARK(BM_QeuOldRandom);
BENCHMARK(BM_ContOn);
BENCHMARK(BM_ContSpatialFixed);
BENCHMARK(BM_ContSpatialRandom);
BENCHMARK(BM_ContCaldbFixed);
BENCHMARK(BM_ContCaldbRandom);
// The iteration count is fixed because every iteration is a full load.
BENCHMARK(BM_ContCaldbLoad)->Iterations(3)->Unit(benchmark::kMillisecond);
