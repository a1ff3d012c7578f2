// The chip-map maker's hot routines: the roll rotation of a full map beside
// the plain rotation it must equal bit for bit, the rasteriser drawing chips
// into a 1024 x 1024 plane, and the QE weighting of a six-chip DET map with
// the mirror at bins 1, 2 and 8, beside the plain loop that asks the
// calibration routines at every pixel and energy (the two give the same map,
// value for value). Whole runs, with peak memory: bench/quiltgen.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "programs/quiltgen2/tests/plain_rotation.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/testkit.h"

namespace {

// A map of n x n pixels turned by -37 degrees about its middle (a quarter
// turn's worth of shear, every sub-step interpolating), by the library and by
// the plain rotation that shifts one work line at a time; the map is laid
// anew, untimed, before each turn.
void rotate_map(benchmark::State& state, bool plain) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> map(static_cast<std::size_t>(n) * n), img(map.size());
  for (std::size_t k = 0; k < map.size(); ++k) map[k] = static_cast<float>(k % 97);
  for (auto _ : state) {
    state.PauseTiming();
    img = map;
    state.ResumeTiming();
    if (plain)
      plain_rotation::rotate(img.data(), n, n, n * 0.5f, n * 0.5f, -37.0f, 0.0f, 3);
    else
      quiltgen2::rotate_img_main_(img.data(), n, n, n * 0.5f, n * 0.5f, -37.0f, 0.0f, 3);
    benchmark::DoNotOptimize(img.data());
  }
  state.counters["pixels_per_s"] = benchmark::Counter(static_cast<double>(n) * n,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RotateMap(benchmark::State& state) { rotate_map(state, false); }
void BM_RotateMapPlain(benchmark::State& state) { rotate_map(state, true); }
// 1025, 2731 and 8192: the sides of bin-8, bin-3 and bin-1 DET maps.
BENCHMARK(BM_RotateMap)->Arg(1025)->Arg(2731)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateMapPlain)->Arg(1025)->Arg(2731)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_FillChipPlane(benchmark::State& state) {
  const int n = 1024;
  std::vector<float> map(n * n), cv(n * n);
  std::vector<int> pc(n * n);
  for (auto _ : state) {
    quiltgen2::make_chip_mask2_(map.data(), cv.data(), pc.data(), n, n, 1, 1, {7}, {1.0f}, 0.0f,
                                false, 1, 1023, true);
    benchmark::DoNotOptimize(map.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
}
BENCHMARK(BM_FillChipPlane)->Unit(benchmark::kMillisecond);

// ---- QE weighting of a six-chip map ----

struct Setup {
  testkit::TempDir dir;
  std::string spec;
  Setup() {
    // A power-law spectrum of 75 bins, 0.55 .. 7.95 keV.
    std::string text;
    for (int i = 5; i < 80; ++i) {
      const double e = 0.1 * i + 0.05;
      text += std::to_string(e) + " " + std::to_string(100.0 / std::pow(e, 1.7)) + "\n";
    }
    spec = dir.write("spec.txt", text);
    args = {"quiltgen2"};
    for (const std::string& a : testkit::chip_map::varying_calibration_args(dir)) args.push_back(a);
  }
  std::vector<std::string> args;
};

Setup& setup() {
  static Setup s;
  return s;
}

void start() { testkit::chip_map::start_chip_map_run(setup().args); }

const std::vector<int> kCcds = {0, 1, 2, 3, 6, 7};
const std::vector<float> kNorms = {1.0f, 1.0f, 1.0f, 1.0f, 1.1f, 1.2f};

void weighting(benchmark::State& state, bool plain) {
  const int bin = static_cast<int>(state.range(0));
  const int n = 8192 / bin + (8192 % bin != 0 ? 1 : 0);
  std::vector<float> map(static_cast<std::size_t>(n) * n);
  std::vector<int> poscode(map.size());
  long long on = 0;
  for (auto _ : state) {
    state.PauseTiming();
    start();
    quiltgen2::Spectrum spec;
    quiltgen2::read_spec_table_(setup().spec, spec);
    state.ResumeTiming();
    if (plain) {
      quiltgen2::make_chip_mask2_(map.data(), nullptr, poscode.data(), n, n, bin, 6, kCcds, kNorms,
                                  0.0f, false, 1, 1023, false);
      testkit::quiltgen2::plain_qe_weighting(map, poscode, n, bin, spec, 0.5f, 8.0f);
    } else {
      quiltgen2::weight_chip_mask_qe_(map.data(), nullptr, poscode.data(), n, n, bin, 6, kCcds,
                                      kNorms, 0.0f, false, 1, 1023, false, true, spec, 0.5f, 8.0f);
    }
    benchmark::DoNotOptimize(map.data());
    on = 0;
    for (int c : poscode) on += c != -1;
  }
  state.counters["map_pixels_on_chips"] = static_cast<double>(on);
  state.counters["pixel_energies_per_s"] =
      benchmark::Counter(static_cast<double>(on) * 75.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_QeWeighting(benchmark::State& state) { weighting(state, false); }
void BM_QeWeightingPlainLoop(benchmark::State& state) { weighting(state, true); }
BENCHMARK(BM_QeWeighting)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QeWeightingPlainLoop)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
