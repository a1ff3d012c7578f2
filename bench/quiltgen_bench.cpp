// The first chip-map maker's hot routines: the polygon fill with the CTI and
// QE-uniformity factors at each DET pixel (one chip, bins 1 and 8) and the
// spectrum-weighted vignetting of a six-chip DET map (bins 1, 2 and 8).
// Whole runs with peak memory: bench/quiltgen.sh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "programs/quiltgen/quiltgen.h"
#include "testing/fixtures_chip_map.h"
#include "testing/testkit.h"

namespace {

// Inputs shared by both benchmarks. The temporary directory is a member declared before args, so
// it exists when the constructor builds the arguments from it and lasts as long as they do.
struct Setup {
  testkit::TempDir dir;
  std::vector<std::string> args;
  quiltgen2::Spectrum spec;
  Setup() {
    args = {"quiltgen"};
    for (const std::string& a : testkit::chip_map::varying_calibration_args(dir)) args.push_back(a);
    // Builds 75 abutting bins, each 0.1 wide, that span the 0.5 to 8.0 band asked for below: i = 5
    // gives 0.5 to 0.6 and i = 79 gives 7.9 to 8.0.
    for (int i = 5; i < 80; ++i) {
      const float e = 0.1f * static_cast<float>(i) + 0.05f;
      spec.elo.push_back(e - 0.05f);
      spec.ehi.push_back(e + 0.05f);
      spec.counts.push_back(100.0f / (e * e));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void start() { testkit::chip_map::start_chip_map_run(setup().args); }

// Rounds up so that a partly filled last pixel still counts: bin 8 gives 1024, bin 3 gives 2730 +
// 1 = 2731.
int side(int bin) { return 8192 / bin + (8192 % bin != 0 ? 1 : 0); }

void BM_FillWithCtiFactors(benchmark::State& state) {
  const int bin = static_cast<int>(state.range(0)), n = side(bin);
  std::vector<float> map(static_cast<std::size_t>(n) * n), cv(map.size());
  quiltgen::PixelFactors f;
  f.cti = true;
  f.eavg = 4.0f;
  for (auto _ : state) {
    state.PauseTiming();
    start();
    state.ResumeTiming();
    quiltgen::make_chip_mask_(map.data(), n, n, bin, 1, {3}, {1.0f}, 0.0f, f, cv.data(), false, 1,
                              1023, false);
    benchmark::DoNotOptimize(map.data());
  }
  // Counts the same 1,043,462 items at either bin, so the rate does not follow the map's size.
  state.SetItemsProcessed(state.iterations() * 1021LL * 1022LL);
}
BENCHMARK(BM_FillWithCtiFactors)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SixChipVignetting(benchmark::State& state) {
  const int bin = static_cast<int>(state.range(0)), n = side(bin);
  std::vector<float> map(static_cast<std::size_t>(n) * n), cv(map.size());
  const std::vector<int> ccds = {0, 1, 2, 3, 6, 7};
  const std::vector<float> norms(6, 1.0f);
  for (auto _ : state) {
    state.PauseTiming();
    start();
    // The mask is laid again, untimed, before each weighting, which works on the map itself; a
    // second pass would otherwise start from weighted values.
    quiltgen::make_chip_mask_(map.data(), n, n, bin, 6, ccds, norms, 0.0f, quiltgen::PixelFactors(),
                              cv.data(), false, 1, 1023, false);
    state.ResumeTiming();
    quiltgen2::mult_chip_mask_vign_(map.data(), n, n, bin, setup().spec, 0.5f, 8.0f);
    benchmark::DoNotOptimize(map.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
}
BENCHMARK(BM_SixChipVignetting)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
