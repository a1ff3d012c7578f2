// The chip-map maker's hot routines: the roll rotation of a full map, the
// rasteriser drawing chips into a 1024 x 1024 plane, and the QE weighting of
// a six-chip DET map with the mirror at bins 1, 2 and 8, beside the plain
// loop that asks the calibration routines at every pixel and energy (the
// two give the same map, value for value). Peak memory of whole runs:
// bench/quiltgen.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/testkit.h"

namespace {

void BM_RotateMap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> img(static_cast<std::size_t>(n) * n);
  for (std::size_t k = 0; k < img.size(); ++k) img[k] = static_cast<float>(k % 97);
  for (auto _ : state) {
    quiltgen2::rotate_img_main_(img.data(), n, n, n * 0.5f, n * 0.5f, -37.0f, 0.0f, 3);
    benchmark::DoNotOptimize(img.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
}
BENCHMARK(BM_RotateMap)->Arg(1024)->Arg(2731)->Unit(benchmark::kMillisecond);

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
