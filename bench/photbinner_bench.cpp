// The region spectrum extractor on a large job: 4 M events into the 100
// regions, and into the 2100 regions (the most it takes), of an 8192 x 8192
// region image, timed as a whole program run, with its events per second and
// its peak memory; and the per-event pair of coordinate conversions on their
// own.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs/photbinner/worldpos.h"
#include "testing/testkit.h"

namespace {

constexpr long kEvents = 4L * 1000 * 1000;
constexpr long kSide = 8192;
constexpr double kRa = 149.1, kDec = 69.7, kRef = 4096.5, kScale = 1.3666666666667e-4;

void check(int status, const char* what) {
  if (status != 0) {
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// The region image: nbx x nby blocks (820 x 820 pixels for 10 x 10, the last
// row and column of blocks a little narrower or wider), values 1..nbx*nby,
// the event list's sky WCS.
void write_region_image(const std::string& path, long nbx, long nby) {
  const long bw = (kSide + nbx - 1) / nbx, bh = (kSide + nby - 1) / nby;
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  long axes[2] = {kSide, kSide};
  fits_create_img(f, SHORT_IMG, 2, axes, &status);
  fits_write_key_str(f, "CTYPE1", "RA---TAN", "", &status);
  fits_write_key_str(f, "CTYPE2", "DEC--TAN", "", &status);
  double v[6] = {kRa, kDec, kRef, kRef, -kScale, kScale};
  const char* names[6] = {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2"};
  for (int i = 0; i < 6; ++i) fits_write_key_dbl(f, names[i], v[i], -15, "", &status);
  std::vector<short> row(kSide);
  for (long y = 1; y <= kSide && status == 0; ++y) {
    for (long x = 1; x <= kSide; ++x)
      row[static_cast<std::size_t>(x - 1)] =
          static_cast<short>(1 + std::min(nbx - 1, (x - 1) / bw) + nbx * std::min(nby - 1, (y - 1) / bh));
    fits_write_img(f, TSHORT, (y - 1) * kSide + 1, kSide, row.data(), &status);
  }
  fits_close_file(f, &status);
  check(status, "region image");
}

// Events spread over the whole sky image, all in the detector-map window.
void write_events(const std::string& path) {
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  char* ttype[] = {const_cast<char*>("X"), const_cast<char*>("Y"), const_cast<char*>("DETX"),
                   const_cast<char*>("DETY"), const_cast<char*>("PI"), const_cast<char*>("ENERGY")};
  char* tform[] = {const_cast<char*>("1E"), const_cast<char*>("1E"), const_cast<char*>("1E"),
                   const_cast<char*>("1E"), const_cast<char*>("1J"), const_cast<char*>("1E")};
  fits_create_tbl(f, BINARY_TBL, 0, 6, ttype, tform, nullptr, "EVENTS", &status);
  fits_write_key_str(f, "TCTYP1", "RA---TAN", "", &status);
  fits_write_key_str(f, "TCTYP2", "DEC--TAN", "", &status);
  double v[6] = {kRa, kDec, kRef, kRef, -kScale, kScale};
  const char* names[6] = {"TCRVL1", "TCRVL2", "TCRPX1", "TCRPX2", "TCDLT1", "TCDLT2"};
  for (int i = 0; i < 6; ++i) fits_write_key_dbl(f, names[i], v[i], -15, "", &status);
  for (const char* k : {"TLMIN3", "TLMIN4", "TLMIN5"}) fits_write_key_lng(f, k, 1, "", &status);
  for (const char* k : {"TLMAX3", "TLMAX4"}) fits_write_key_lng(f, k, 8192, "", &status);
  fits_write_key_lng(f, "TLMAX5", 1024, "", &status);
  constexpr long kChunk = 100000;
  std::vector<float> x(kChunk), y(kChunk), dx(kChunk), dy(kChunk), en(kChunk);
  std::vector<int> pi(kChunk);
  std::uint32_t seed = 2024;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (long first = 1; first <= kEvents && status == 0; first += kChunk) {
    for (long i = 0; i < kChunk; ++i) {
      const auto u = static_cast<std::size_t>(i);
      x[u] = 0.5f + 8192.0f * next();
      y[u] = 0.5f + 8192.0f * next();
      dx[u] = 1.0f + 8191.0f * next();
      dy[u] = 1.0f + 8191.0f * next();
      pi[u] = 1 + static_cast<int>(1023.0f * next());
      en[u] = 500.0f + 1500.0f * next();
    }
    fits_write_col(f, TFLOAT, 1, first, 1, kChunk, x.data(), &status);
    fits_write_col(f, TFLOAT, 2, first, 1, kChunk, y.data(), &status);
    fits_write_col(f, TFLOAT, 3, first, 1, kChunk, dx.data(), &status);
    fits_write_col(f, TFLOAT, 4, first, 1, kChunk, dy.data(), &status);
    fits_write_col(f, TINT, 5, first, 1, kChunk, pi.data(), &status);
    fits_write_col(f, TFLOAT, 6, first, 1, kChunk, en.data(), &status);
  }
  char* gtype[] = {const_cast<char*>("START"), const_cast<char*>("STOP")};
  char* gform[] = {const_cast<char*>("1D"), const_cast<char*>("1D")};
  fits_create_tbl(f, BINARY_TBL, 0, 2, gtype, gform, nullptr, "GTI", &status);
  double start = 0, stop = 50000;
  fits_write_col(f, TDOUBLE, 1, 1, 1, 1, &start, &status);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 1, &stop, &status);
  fits_close_file(f, &status);
  check(status, "event list");
}

// Arguments: blocks of the region image along x and along y.
void BM_FourMillionEventsIntoRegions(benchmark::State& state) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  write_region_image(reg, state.range(0), state.range(1));
  write_events(evt);
  const std::vector<std::string> argv{testkit::program_path("programs/photbinner/photbinner"),
                                      "regwcs=" + reg, "reg=" + reg, "evtfile=" + evt,
                                      "o=" + dir.file("spec")};
  for (auto _ : state) {
    const testkit::RunResult r = testkit::run(argv);
    if (r.status != 0) {
      state.SkipWithError(("photbinner failed: " + r.err).c_str());
      return;
    }
  }
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(kEvents) *
                                                      static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  // The largest resident size of any run of this process so far.
  state.counters["peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FourMillionEventsIntoRegions)
    ->Args({10, 10})
    ->Args({42, 50})
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

// The two conversions each event goes through.
void BM_WorldposThenXypix(benchmark::State& state) {
  double x = 3000.25, y = 5000.75;
  for (auto _ : state) {
    double ra = 0, dec = 0, px = 0, py = 0;
    photbinner::worldpos_(x, y, kRa, kDec, kRef, kRef, -kScale, kScale, 0, "-TAN", ra, dec);
    photbinner::xypix_(ra, dec, kRa + 0.01, kDec, 512, 512, -2 * kScale, 2 * kScale, 30, "-TAN", px, py);
    benchmark::DoNotOptimize(px);
    benchmark::DoNotOptimize(py);
    x += 0.001;
  }
}
BENCHMARK(BM_WorldposThenXypix);

}  // namespace
