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

#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/testkit.h"
#include "util/program_exit.h"
#include "util/run_files.h"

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
    for (const std::string& a : testkit::quiltgen2::varying_calibration_args(dir)) args.push_back(a);
  }
  std::vector<std::string> args;
};

Setup& setup() {
  static Setup s;
  return s;
}

void start() {
  util::set_process_arguments(setup().args);
  params::reset_for_tests();
  quiltgen2::reset_for_tests();
  calib::reset_ccd_qe_for_tests();
  calib::reset_hrma_onaxis_for_tests();
  calib::reset_hrma_vignetting_for_tests();
  calib::reset_detpix2pol_for_tests();
  util::reset_run_files_for_tests();
  geometry::ini_pixlib_("as1", "fp-1.1");
}

const std::vector<int> kCcds = {0, 1, 2, 3, 6, 7};
const std::vector<float> kNorms = {1.0f, 1.0f, 1.0f, 1.0f, 1.1f, 1.2f};

float det_centre(int i, int bin) {
  const float b = static_cast<float>(bin);
  return static_cast<float>(i) * b + 0.5f - b * 0.5f;
}

// The weighting loop with one calibration call per pixel and energy.
void plain_weighting(std::vector<float>& map, const std::vector<int>& poscode, int nx, int bin,
                     const quiltgen2::Spectrum& spec, float emin, float emax) {
  const int nb = spec.n();
  std::vector<float> e(static_cast<std::size_t>(nb)), area(e.size());
  int bmin = nb, bmax = 1;
  for (int b = 1; b <= nb; ++b) {
    const std::size_t k = static_cast<std::size_t>(b - 1);
    e[k] = (spec.elo[k] + spec.ehi[k]) * 0.5f;
    if (e[k] >= emin && e[k] <= emax) {
      if (bmin > bmax) bmin = b;
      bmax = b;
    }
    area[k] = calib::hrma_onaxis_ea_(e[k]);
  }
  for (std::size_t p = 0; p < map.size(); ++p) {
    if (poscode[p] == -1) continue;
    int ccd, cx, cy;
    quiltgen2::poscode_to_chip_(poscode[p], ccd, cx, cy);
    const int i = static_cast<int>(p % static_cast<std::size_t>(nx)) + 1;
    const int j = static_cast<int>(p / static_cast<std::size_t>(nx)) + 1;
    float theta, phi;
    calib::detpix2pol_acis_(det_centre(i, bin), det_centre(j, bin), theta, phi);
    float num = 0.0f, den = 0.0f;
    for (int b = bmin; b <= bmax; ++b) {
      const std::size_t k = static_cast<std::size_t>(b - 1);
      const float v = calib::hrma_vignetting_(e[k], theta, phi);
      float q0, q;
      quiltgen2::ccd_qe2_(e.data(), b, nb, static_cast<float>(cx), static_cast<float>(cy), ccd,
                          q0, q);
      num += v * spec.counts[k] * q * area[k];
      den += area[k] * spec.counts[k] * q0;
    }
    map[p] = num * map[p] / den;
  }
}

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
      plain_weighting(map, poscode, n, bin, spec, 0.5f, 8.0f);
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
