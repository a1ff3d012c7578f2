// Costs of the response-matrix output: grouping a 1090 x 1024 matrix held in
// the calculator's 4096 x 2500 buffers, and writing it (MATRIX and EBOUNDS)
// to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "respio/rmf_write.h"
#include "testing/fixtures_response.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

// These are the buffers' capacities and the next line holds the part in use; the calls below pass
// both.
constexpr int kMaxChan = 4096, kMaxEn = 2500, kMaxGrp = 100;
constexpr int kChan = 1024, kEn = 1090;

// Filled once, on first use, and shared by both benchmarks. The grouping itself is left to
// group().
testkit::response::Matrix& grouped_matrix() {
  static testkit::response::Matrix m = [] {
    testkit::response::Matrix mm(kMaxChan, kMaxEn, kMaxGrp);
    testkit::response::fill_gaussian_rows(mm, kChan, kEn);
    return mm;
  }();
  return m;
}

void group(testkit::response::Matrix& m) {
  int ierr = 0;
  respio::grprmf_(0, kMaxChan, kChan, kMaxEn, kEn, m.values.data(), 1e-6f, kMaxGrp, 1,
                  m.ngrp.data(), m.fchan.data(), m.nchan.data(), ierr);
}

void BM_GroupMatrix(benchmark::State& state) {
  testkit::response::Matrix& m = grouped_matrix();
  for (auto _ : state) {
    group(m);
    benchmark::DoNotOptimize(m.ngrp.data());
  }
  // Counts the 1,116,160 elements in use, not the 10,240,000 the buffers can hold.
  state.SetItemsProcessed(state.iterations() * kChan * kEn);  // matrix elements
}
BENCHMARK(BM_GroupMatrix)->Unit(benchmark::kMillisecond);

void BM_WriteMatrix(benchmark::State& state) {
  testkit::response::Matrix& m = grouped_matrix();
  // Groups here as well, because a filter can run this benchmark alone and the writer is handed
  // the group counts, first channels and lengths.
  group(m);
  std::vector<float> elo(kMaxEn), ehi(kMaxEn), emin(kChan), emax(kChan);
  // Rows abut: row 0 runs from 0.10 to 0.11 and row 1089 from 10.99 to 11.00. Slots from 1090 up
  // stay zero.
  for (int i = 0; i < kEn; ++i) {
    elo[static_cast<std::size_t>(i)] = 0.1f + 0.01f * static_cast<float>(i);
    ehi[static_cast<std::size_t>(i)] = 0.1f + 0.01f * static_cast<float>(i + 1);
  }
  for (int c = 0; c < kChan; ++c) {
    emin[static_cast<std::size_t>(c)] = 0.0146f * static_cast<float>(c);
    emax[static_cast<std::size_t>(c)] = 0.0146f * static_cast<float>(c + 1);
  }
  testkit::TempDir dir;
  const std::string path = dir.file("bench.rmf");
  for (auto _ : state) {
    int status = 0;
    util::FitsFile f = util::FitsFile::create(path, status);
    // A FITS binary table cannot be the first HDU, so an empty primary array goes in ahead of the
    // two extensions.
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    int e1 = 0, e2 = 0;
    respio::wtrmf3_(f, 0, 0, {}, 0, {}, "1.2.0", "REDIST", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI",
                    1, kMaxChan, kChan, kMaxEn, kEn, elo.data(), ehi.data(), kMaxGrp, m.ngrp.data(),
                    m.fchan.data(), m.nchan.data(), m.values.data(), 1e-6f, e1);
    respio::wtebd3_(f, 0, 0, {}, 0, {}, "1.2.0", "CHANDRA", "ACIS", " ", "NONE", 1.0f, "PI", 1, kChan,
                    emin.data(), emax.data(), e2);
    status = f.close();
    if (e1 != 0 || e2 != 0 || status != 0) state.SkipWithError("writing failed");
  }
  long values = 0;
  // The sum runs after the timed loop. Rows and groups count from 1 in count(), while ngrp is
  // indexed from 0, hence i - 1.
  for (int i = 1; i <= kEn; ++i)
    for (int g = 1; g <= m.ngrp[static_cast<std::size_t>(i - 1)]; ++g) values += m.count(i, g);
  state.counters["stored_values"] = static_cast<double>(values);
  state.SetItemsProcessed(state.iterations() * kEn);  // matrix rows
}
BENCHMARK(BM_WriteMatrix)->Unit(benchmark::kMillisecond);

}  // namespace
