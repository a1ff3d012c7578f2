// Per-call cost of the QE product with every correction on and of the mirror
// vignetting, once their tables are loaded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/hrma_vignet.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

// A small deterministic generator, so every run times the same calls.
struct Lcg {
  std::uint64_t s = 12345;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

void start(const std::vector<std::string>& words) {
  testkit::reset_all_state();
  std::vector<std::string> argv = {"calib_qe_bench"};
  argv.insert(argv.end(), words.begin(), words.end());
  util::set_process_arguments(argv);
}

// QE curves of all ten CCDs on 1500 energies, 0.1..12 keV.
std::string write_qe(const testkit::TempDir& dir) {
  std::vector<testkit::QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    testkit::QeCurve c;
    c.ccd_id = ccd;
    for (int i = 0; i < 1500; ++i) {
      const double e = 0.1 + i * (11.9 / 1499);
      c.energy.push_back(e);
      c.qe.push_back(0.9 * std::exp(-std::pow(std::log(e / 1.5), 2) / 3) + 0.002 * ccd);
    }
    curves.push_back(c);
  }
  const std::string f = dir.file("qe.fits");
  testkit::write_axaf_qe(f, curves);
  return f;
}

struct QeSetup {
  std::unique_ptr<testkit::TempDir> dir;
  std::vector<float> grid;  // 12000 energies, k / 1000 keV
};

QeSetup& qe_setup() {
  static QeSetup s = [] {
    QeSetup q;
    q.dir = std::make_unique<testkit::TempDir>();
    const testkit::TempDir& d = *q.dir;
    const std::string qe = write_qe(d);
    const std::string tweak = d.write("tweak.txt", testkit::tweak_text({0.1, 5, 12}, {1.0, 1.02, 0.98}));
    // Mn map of the QE-uniformity factor.
    testkit::ImageHdu mn;
    mn.axes = {1024, 64, 10};
    mn.data.resize(1024 * 64 * 10);
    for (std::size_t i = 0; i < mn.data.size(); ++i) mn.data[i] = 0.9 + 0.1 * ((i % 1024) / 1024.0);
    const std::string mnfile = d.file("qeumn.fits");
    testkit::write_fits(mnfile, mn, {});
    // One good-time interval about 1000 days after 1999 January 1.
    const std::string gtifile = d.file("gti.fits");
    testkit::gti::write_gti_file(gtifile, {117936000.0 - 5000}, {117936000.0 + 5000});
    const std::string cont = d.write("cont.txt", "0.1 0.2\n0.5 0.6\n0.67 0.7\n1.0 0.85\n3.0 0.98\n12.0 1.0\n");
    start({"ccd_qe=" + qe, "ccd_qe_tweak_3=" + tweak, "correct_qe_cti=new", "correct_qeu=yes",
           "new_qeu=yes", "qeuMn=" + mnfile, "dead_area_cor=0.05", "ccd_qe_lowecor=0.95",
           "correct_acis_contamination=yes", "gtifile=" + gtifile, "qe_cont=" + cont,
           "tweak_s3_qe=yes"});
    q.grid.resize(12000);
    for (int k = 0; k < 12000; ++k) q.grid[static_cast<std::size_t>(k)] = k / 1000.0f;
    // Load everything: switches, each CCD's table and the corrections' inputs.
    for (int ccd = 0; ccd < 10; ++ccd) calib::ccd_qe_(q.grid.data(), 1500, 12000, 512, 512, ccd);
    return q;
  }();
  return s;
}

struct Call {
  int ie, ccd;
  float chipx, chipy;
};

std::vector<Call> random_calls(std::size_t n) {
  Lcg r;
  std::vector<Call> calls(n);
  for (Call& c : calls) {
    c.ie = 2 + static_cast<int>(r.next() * 11997);
    c.ccd = static_cast<int>(r.next() * 10) % 10;
    c.chipx = static_cast<float>(1 + static_cast<int>(r.next() * 1024));
    c.chipy = static_cast<float>(1 + static_cast<int>(r.next() * 1024));
  }
  return calls;
}

// Times ccd_qe_ over the calls (a power of two of them), round and round.
void time_qe_calls(benchmark::State& state, const std::vector<Call>& calls) {
  QeSetup& s = qe_setup();
  std::size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    const Call& c = calls[i];
    sum += calib::ccd_qe_(s.grid.data(), c.ie, 12000, c.chipx, c.chipy, c.ccd);
    i = (i + 1) & (calls.size() - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ccd_qe_all_corrections(benchmark::State& state) {
  time_qe_calls(state, random_calls(1 << 16));
}
BENCHMARK(BM_ccd_qe_all_corrections);

// Events of one CCD: the pattern of a single-chip observation.
void BM_ccd_qe_all_corrections_one_ccd(benchmark::State& state) {
  std::vector<Call> calls = random_calls(1 << 16);
  for (Call& c : calls) c.ccd = 7;
  time_qe_calls(state, calls);
}
BENCHMARK(BM_ccd_qe_all_corrections_one_ccd);

double smooth(double e, double theta, double phi) {
  return std::exp(-theta * (0.01 + 0.004 * e)) * (1 - 0.001 * std::cos(phi * 3.14159 / 180));
}

struct VignSetup {
  std::unique_ptr<testkit::TempDir> dir;
};

void load_vignetting() {
  static VignSetup s = [] {
    VignSetup v;
    v.dir = std::make_unique<testkit::TempDir>();
    const std::string f =
        v.dir->write("vign.rdb", testkit::rdb_vignet_text(testkit::rdb_vignet_grid(100, smooth)));
    start({"hrma_vignetting=" + f});
    calib::hrma_vignetting_(1.0f, 1.0f, 1.0f);
    return v;
  }();
  (void)s;
}

struct VCall {
  float e, theta, phi;
};

// 2^16 calls at random positions within 20 arcmin; at random energies, or all at the one given.
std::vector<VCall> vignetting_calls(std::optional<float> energy) {
  Lcg r;
  std::vector<VCall> calls(1 << 16);
  for (VCall& c : calls) {
    c.e = energy ? *energy : (1 + static_cast<int>(r.next() * 11998)) / 1000.0f;
    c.theta = static_cast<float>(r.next() * 20);
    c.phi = static_cast<float>(r.next() * 360);
  }
  return calls;
}

// Times hrma_vignetting_ over the calls (a power of two of them), round and round.
void time_vignetting_calls(benchmark::State& state, const std::vector<VCall>& calls) {
  std::size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    const VCall& c = calls[i];
    sum += calib::hrma_vignetting_(c.e, c.theta, c.phi);
    i = (i + 1) & (calls.size() - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_hrma_vignetting(benchmark::State& state) {
  load_vignetting();
  time_vignetting_calls(state, vignetting_calls(std::nullopt));
}
BENCHMARK(BM_hrma_vignetting);

// One energy at a time, as the area calculator calls it over a map.
void BM_hrma_vignetting_one_energy(benchmark::State& state) {
  load_vignetting();
  time_vignetting_calls(state, vignetting_calls(1.5f));
}
BENCHMARK(BM_hrma_vignetting_one_energy);

}  // namespace
