// Chip <-> DET conversions of the geometry layer as the response and map
// loops use them: one conversion per weight-map pixel or map pixel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "geometry/read_pixlib_pars.h"
#include "platform/pixlib/pixlib.h"
#include "wmap/det_coords_to_chip.h"

namespace {

struct ChipPoint {
  float x, y;
  short ccd;
};
struct DetPoint {
  float x, y;
};

void start() {
  static bool started = false;
  if (started) return;
  geometry::ini_pixlib_("ai1", "fp-1.1");
  started = true;
}

const std::vector<ChipPoint>& chip_points() {
  static const std::vector<ChipPoint> pts = [] {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> c(1.0f, 1024.0f);
    std::uniform_int_distribution<int> ccd(0, 9);
    std::vector<ChipPoint> v(4096);
    for (auto& p : v) p = {c(gen), c(gen), static_cast<short>(ccd(gen))};
    return v;
  }();
  return pts;
}

const std::vector<DetPoint>& det_points() {
  static const std::vector<DetPoint> pts = [] {
    start();
    std::vector<DetPoint> v;
    for (const ChipPoint& p : chip_points()) {
      DetPoint d;
      geometry::chip2det_(p.x, p.y, p.ccd, d.x, d.y);
      v.push_back(d);
    }
    return v;
  }();
  return pts;
}

void BM_chip2det(benchmark::State& state) {
  start();
  const auto& pts = chip_points();
  std::size_t i = 0;
  for (auto _ : state) {
    const ChipPoint& p = pts[i++ & 4095];
    float x, y;
    geometry::chip2det_(p.x, p.y, p.ccd, x, y);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_chip2det);

void BM_det2chip(benchmark::State& state) {
  const auto& pts = det_points();
  std::size_t i = 0;
  for (auto _ : state) {
    const DetPoint& p = pts[i++ & 4095];
    float cx = 0, cy = 0;
    int ccd;
    geometry::det2chip_(p.x, p.y, cx, cy, ccd);
    benchmark::DoNotOptimize(cx);
    benchmark::DoNotOptimize(ccd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_det2chip);

// det_coords_to_chip_ on chip: one conversion and the bounds check.
void BM_det_coords_to_chip_on_chip(benchmark::State& state) {
  const auto& pts = det_points();
  std::size_t i = 0;
  for (auto _ : state) {
    const DetPoint& p = pts[i++ & 4095];
    float cx, cy;
    int ccd;
    wmap::det_coords_to_chip_(p.x, p.y, 1.0f, cx, cy, ccd);
    benchmark::DoNotOptimize(cx);
    benchmark::DoNotOptimize(ccd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_det_coords_to_chip_on_chip);

// A point in the gap between I0 and I1, 3 pixels short of I1's edge with a
// scale of 2: the given point and attempts 1-14 miss, attempt 15 (+1.126 s)
// lands.
void BM_det_coords_to_chip_retries(benchmark::State& state) {
  start();
  float ex, ey, gx, gy;
  geometry::chip2det_(512, 1024.5f, 1, ex, ey);   // I1's edge facing I0
  geometry::chip2det_(512, 1024.5f, 0, gx, gy);   // I0's edge facing I1
  const float dir = ex > gx ? 1.0f : -1.0f;
  const float px = ex - dir * 2.1f, py = ey;
  // The nudges run along +DETX first; make the landing attempt the one along dir.
  float cx, cy;
  int ccd;
  wmap::det_coords_to_chip_(px, py, 2.0f, cx, cy, ccd);
  if (ccd < 0) state.SkipWithError("retry point is on no chip");
  for (auto _ : state) {
    wmap::det_coords_to_chip_(px, py, 2.0f, cx, cy, ccd);
    benchmark::DoNotOptimize(cx);
    benchmark::DoNotOptimize(ccd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_det_coords_to_chip_retries);

}  // namespace
