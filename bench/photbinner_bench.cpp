// The region spectrum extractor on a large job, measured as ratios in one
// run: 4 M events into the 100 regions, and into the 2100 regions (the most
// it takes), of an 8192 x 8192 region image.
//
// For each case the program runs against its floor, cfitsio reading the six
// columns the program reads (X, Y, DETX, DETY, PI, ENERGY) in the program's
// chunks and types. Given a second photbinner (an earlier build), the two
// programs run in turn, so that both see the same machine, and their
// products are compared byte for byte. Then the Google Benchmark cases: the
// per-event pair of coordinate conversions, as the plain routines and as the
// run's conversion with its terms worked out once.
//
//   photbinner_bench [--base=PATH] [--runs=N] [--rounds=N] [--cases=10x10,42x50]
//                    [--keep=DIR] [--benchmark_filter=...]
//
// --runs: runs of each program a round (5), --rounds: rounds (2); the table
// gives the median of every round and of all runs. --keep: the inputs are
// made in (or, when there, taken from) DIR and kept. Run by hand.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fitsio.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs/photbinner/worldpos.h"
#include "testing/testkit.h"

extern char** environ;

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

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The floor: the program's six column reads over the whole list, in its
// chunks (the library's optimal row count, at most 16384) and its types.
double read_floor(const std::string& evt) {
  const Clock::time_point t0 = Clock::now();
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (evt + "[EVENTS]").c_str(), READONLY, &status);
  long rows = 0, optimal = 0;
  fits_get_num_rows(f, &rows, &status);
  fits_get_rowsize(f, &optimal, &status);
  check(status, "floor: event list");
  const long chunk = std::clamp<long>(optimal, 1, 16384);
  std::vector<int> dx(16384), dy(16384), pi(16384);
  std::vector<double> x(16384), y(16384);
  std::vector<float> en(16384);
  double sum = 0;
  for (long r = 1; r <= rows && status == 0; r += chunk) {
    const long n = std::min(chunk, rows - r + 1);
    int inul = 0;
    float fnul = 0;
    double dnul = 0;
    fits_read_col(f, TINT, 3, r, 1, n, &inul, dx.data(), nullptr, &status);
    fits_read_col(f, TINT, 4, r, 1, n, &inul, dy.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, 1, r, 1, n, &dnul, x.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, 2, r, 1, n, &dnul, y.data(), nullptr, &status);
    fits_read_col(f, TINT, 5, r, 1, n, &inul, pi.data(), nullptr, &status);
    fits_read_col(f, TFLOAT, 6, r, 1, n, &fnul, en.data(), nullptr, &status);
    sum += x[0] + static_cast<double>(en[static_cast<std::size_t>(n - 1)]);
  }
  fits_close_file(f, &status);
  check(status, "floor: reading the columns");
  benchmark::DoNotOptimize(sum);
  return seconds_since(t0);
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// One run of a photbinner in its own output folder, its messages to a log.
Run run_program(const std::string& program, const std::string& reg, const std::string& evt,
                const std::string& outdir) {
  const std::vector<std::string> args{program, "regwcs=" + reg, "reg=" + reg, "evtfile=" + evt,
                                      "o=" + outdir + "/spec"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = outdir + ".log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const Clock::time_point t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  int wstatus = 0;
  rusage ru{};
  if (wait4(pid, &wstatus, 0, &ru) != pid) throw std::runtime_error("wait4 failed");
  Run r;
  r.seconds = seconds_since(t0);
  r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    throw std::runtime_error(program + " failed; its messages are in " + log);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Options {
  std::string base;
  int runs = 5, rounds = 2;
  std::vector<std::pair<long, long>> cases{{10, 10}, {42, 50}};
  std::string keep;
};

struct Series {
  std::vector<std::vector<double>> rounds;  // seconds, by round
  double peak_mb = 0;
  void add(std::size_t round, double s) {
    if (rounds.size() <= round) rounds.resize(round + 1);
    rounds[round].push_back(s);
  }
  std::vector<double> all() const {
    std::vector<double> v;
    for (const auto& r : rounds) v.insert(v.end(), r.begin(), r.end());
    return v;
  }
};

void print_row(const char* name, const Series& s, double floor, bool memory) {
  std::printf("  %-26s", name);
  for (const auto& r : s.rounds) std::printf(" %8.3f", median(r));
  const double m = median(s.all());
  std::printf(" %8.3f %8.2fx", m, floor > 0 ? m / floor : 0.0);
  if (memory) std::printf(" %9.1f", s.peak_mb);
  std::printf("\n");
}

// Returns false when the two programs' products differ.
bool run_case(const Options& o, long nbx, long nby, const std::string& dir) {
  const std::string tag = std::to_string(nbx) + "x" + std::to_string(nby);
  const std::string reg = dir + "/reg_" + tag + ".fits", evt = dir + "/evt.fits";
  if (!testkit::file_exists(evt)) write_events(evt);
  if (!testkit::file_exists(reg)) write_region_image(reg, nbx, nby);
  const std::string out_new = dir + "/out_" + tag + "_this", out_base = dir + "/out_" + tag + "_base";
  for (const std::string& d : {out_new, out_base}) ::mkdir(d.c_str(), 0755);
  const std::string program = testkit::program_path("programs/photbinner/photbinner");
  const bool paired = !o.base.empty();
  Series floor, mine, base;
  // One untimed run each first: the inputs in the page cache, the programs loaded.
  read_floor(evt);
  run_program(program, reg, evt, out_new);
  if (paired) run_program(o.base, reg, evt, out_base);
  for (int round = 0; round < o.rounds; ++round)
    for (int i = 0; i < o.runs; ++i) {
      const auto u = static_cast<std::size_t>(round);
      floor.add(u, read_floor(evt));
      const Run a = run_program(program, reg, evt, out_new);
      mine.add(u, a.seconds);
      mine.peak_mb = std::max(mine.peak_mb, a.peak_mb);
      if (paired) {
        const Run b = run_program(o.base, reg, evt, out_base);
        base.add(u, b.seconds);
        base.peak_mb = std::max(base.peak_mb, b.peak_mb);
      }
    }
  const double f = median(floor.all());
  std::printf("\nphotbinner: %ld events into %ld regions (%ld x %ld blocks of a %ld x %ld region image)\n",
              kEvents, nbx * nby, nbx, nby, kSide, kSide);
  std::printf("  %-26s", "median seconds");
  for (int r = 0; r < o.rounds; ++r) std::printf("  round %d", r + 1);
  std::printf("      all  to floor   peak MB\n");
  print_row("floor (6 columns read)", floor, f, false);
  print_row("photbinner (this build)", mine, f, true);
  bool same = true;
  if (paired) {
    print_row("photbinner (base)", base, f, true);
    std::printf("  this build / base: %.3f (medians of all runs)\n",
                median(mine.all()) / median(base.all()));
    const std::vector<std::string> a = testkit::folder_names(out_new), b = testkit::folder_names(out_base);
    same = a == b;
    std::size_t differing = 0;
    for (std::size_t i = 0; same && i < a.size(); ++i)
      if (testkit::read_file(out_new + "/" + a[i]) != testkit::read_file(out_base + "/" + b[i])) {
        ++differing;
        if (differing <= 5) std::printf("  DIFFERS: %s\n", a[i].c_str());
      }
    same = same && differing == 0;
    if (a != b) std::printf("  the two programs wrote different sets of files\n");
    std::printf("  products: %zu files, %s\n", a.size(), same ? "byte-identical" : "NOT identical");
  }
  std::fflush(stdout);
  return same;
}

bool parse(int& argc, char** argv, Options& o) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a.rfind("--base=", 0) == 0) {
      o.base = value("--base=");
    } else if (a.rfind("--runs=", 0) == 0) {
      o.runs = std::stoi(value("--runs="));
    } else if (a.rfind("--rounds=", 0) == 0) {
      o.rounds = std::stoi(value("--rounds="));
    } else if (a.rfind("--keep=", 0) == 0) {
      o.keep = value("--keep=");
    } else if (a.rfind("--cases=", 0) == 0) {
      o.cases.clear();
      std::string list = value("--cases=");
      std::size_t at = 0;
      while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const std::size_t x = item.find('x');
        if (x == std::string::npos) return false;
        o.cases.emplace_back(std::stol(item.substr(0, x)), std::stol(item.substr(x + 1)));
        at = comma + 1;
      }
    } else {
      argv[kept++] = argv[i];  // left to Google Benchmark
    }
  }
  argc = kept;
  return o.runs > 0 && o.rounds > 0;
}

// The two conversions each event goes through, as the plain routines.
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

// The same pair as the run makes it, its terms worked out once.
void BM_SkyToRegion(benchmark::State& state) {
  const photbinner::SkyToRegion conv({kRa, kDec, kRef, kRef, -kScale, kScale, 0, "-TAN"},
                                     {kRa + 0.01, kDec, 512, 512, -2 * kScale, 2 * kScale, 30, "-TAN"});
  double x = 3000.25, y = 5000.75;
  for (auto _ : state) {
    double px = 0, py = 0;
    conv.convert(x, y, px, py);
    benchmark::DoNotOptimize(px);
    benchmark::DoNotOptimize(py);
    x += 0.001;
  }
}
BENCHMARK(BM_SkyToRegion);

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--base=PATH] [--runs=N] [--rounds=N] [--cases=10x10,42x50] "
                         "[--keep=DIR] [Google Benchmark flags]\n", argv[0]);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bool same = true;
  try {
    testkit::TempDir temp;
    const std::string dir = o.keep.empty() ? temp.path() : o.keep;
    ::mkdir(dir.c_str(), 0755);
    for (const auto& [nbx, nby] : o.cases) same = run_case(o, nbx, nby, dir) && same;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "photbinner_bench: %s\n", e.what());
    return 1;
  }
  std::printf("\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return same ? 0 : 1;
}
