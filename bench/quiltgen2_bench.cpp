// The chip-map maker's hot routines: the roll rotation of a full map and
// the rasteriser drawing chips into a 1024 x 1024 plane.
#include <benchmark/benchmark.h>

#include <vector>

#include "programs/quiltgen2/quiltgen2.h"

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

}  // namespace
