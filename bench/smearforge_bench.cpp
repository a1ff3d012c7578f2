// The redistribution profile: one response row of ten Gaussians over 1024
// and 4096 channels, and the interpolation of a FEF table.
#include <benchmark/benchmark.h>

#include <vector>

#include "programs/smearforge/profile.h"
#include "util/program_exit.h"

namespace {

// Slot 0 is a narrow unit-amplitude component centred on the last channel; the ten Gaussians fill
// slots 1 to 10. For k = 2 the width is 10, the centre 83.3 and the amplitude 0.5; for k = 11 the
// centre is 443.3, so they fit in 1024 channels and do not spread out at 4096.
smearforge::Components ten_gaussians(int nchan) {
  smearforge::Components c;
  c.fwhm[0] = 1;
  c.pos[0] = static_cast<float>(nchan);
  c.ampl[0] = 1;
  for (int k = 2; k <= 11; ++k) {
    c.fwhm[k - 1] = 8.0f + static_cast<float>(k);
    c.pos[k - 1] = 40.0f * static_cast<float>(k) + 3.3f;
    c.ampl[k - 1] = 1.0f / static_cast<float>(k);
  }
  return c;
}

void BM_FillInMatr(benchmark::State& state) {
  util::set_process_arguments({"smearforge"});
  const int nchan = static_cast<int>(state.range(0));
  const smearforge::Components c = ten_gaussians(nchan);
  std::vector<float> row(static_cast<std::size_t>(nchan) + 1);
  for (auto _ : state) {
    smearforge::fill_in_matr_(row.data(), nchan, c, -10000.0f);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillInMatr)->Arg(1024)->Arg(4096);

void BM_FindCoeff(benchmark::State& state) {
  smearforge::FefTable t;
  t.resize(200);
  t.nfef = 200;
  for (int r = 1; r <= 200; ++r) {
    t.energy[static_cast<std::size_t>(r - 1)] = 0.05f * static_cast<float>(r);
    for (int k = 1; k <= 11; ++k) t.fwhm[t.at(r, k)] = static_cast<float>(r + k);
  }
  smearforge::Components out;
  float e = 0.1f;
  for (auto _ : state) {
    smearforge::find_coeff_(e, t, out);
    // Wrapping just above 9.9 keeps e inside the table, which spans 0.05 to 10.0. A step of 0.01
    // is a fifth of the row spacing, so about five lookups fall in each segment.
    e = e > 9.9f ? 0.1f : e + 0.01f;
    benchmark::DoNotOptimize(out.fwhm);
  }
}
BENCHMARK(BM_FindCoeff);

}  // namespace
