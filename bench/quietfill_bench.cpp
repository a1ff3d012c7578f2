// Per-event work of the background maker: one draw, one projection.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "programs/quietfill/quietfill.h"

namespace {

void BM_DrawAndProject(benchmark::State& state) {
  std::int32_t iy = quietfill::kSeed;
  float detx = 3000.0f;
  for (auto _ : state) {
    const int j = quietfill::pick_record(quietfill::urand_(iy), 1000);
    float x = 0, y = 0;
    quietfill::det2sky_(detx, 4500.25f, 0.5f * static_cast<float>(j), -1.25f, 30.0f, 0.1f, -0.05f,
                        x, y);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    // Adjacent floats near 3000 lie about 0.00024 apart, so adding 0.001 really moves detx, by
    // about 0.00098, and consecutive projections do not get identical inputs.
    detx += 0.001f;
  }
}
BENCHMARK(BM_DrawAndProject);

}  // namespace
