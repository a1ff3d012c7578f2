// areaforge end to end: a weight map of 10 000 non-zero pixels over two chips
// (S2 and S3), the 1090-bin grid of a response, the CCD QE with the CTI drop,
// QE uniformity and contamination (CALDB tables), and vignetting. Reports the
// pixel-energy evaluations per second of the whole run and the run's peak
// memory (the largest resident size of a child process).
//
//   cmake -S . -B build -DSUITE_BENCH=ON && cmake --build build -j6
//   build/bench/areaforge_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/pixlib/pixlib.h"
#include "testing/fixtures_areaforge.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_spectrum.h"
#include "testing/testkit.h"

namespace {

namespace af = testkit::areaforge;

constexpr int kSide = 100;  // 100 x 100 = 10 000 pixels
constexpr int kBins = 1090;

struct Inputs {
  testkit::TempDir dir;
  std::vector<std::string> args;
};

Inputs* make_inputs() {
  auto* in = new Inputs;
  const testkit::TempDir& d = in->dir;

  // QE of the two chips, 400 points.
  std::vector<double> qe_e, qe_v;
  for (int i = 0; i < 400; ++i) {
    qe_e.push_back(0.05 + 0.03 * i);
    qe_v.push_back(0.2 + 0.7 * std::exp(-std::pow((qe_e.back() - 2.0) / 3.0, 2)));
  }
  testkit::QeCurve c6{6, qe_e, qe_v}, c7{7, qe_e, qe_v};
  testkit::write_axaf_qe(d.file("qe.fits"), {c6, c7});

  // QE-uniformity cubes: 20 energies on a 33 x 33 grid of cells 32 pixels apart.
  std::vector<testkit::QeuCubeFixture> cubes;
  for (int ccd : {6, 7}) {
    testkit::QeuCubeFixture s;
    s.ccd = ccd;
    s.energies.clear();
    for (int k = 0; k < 20; ++k) s.energies.push_back(0.1 + 0.6 * k);
    s.nx = s.ny = 33;
    s.value = [](int k, int i, int j) { return 0.95 + 0.001 * ((k + i + j) % 50); };
    s.crval2 = s.crval3 = 1;
    s.cdelt2 = s.cdelt3 = 32;
    cubes.push_back(s);
  }
  testkit::write_qeu_cubes(d.file("qeu.fits"), cubes);

  // Contamination: two components with a spatial map.
  testkit::ContamComponent a, b;
  a.energy = {0.1, 0.5, 1.0, 2.0, 5.0, 12.0};
  a.mu = {3.0, 2.0, 1.0, 0.5, 0.1, 0.01};
  a.tau0 = {0.1, 0.3};
  a.tau1 = {0.0, 0.1};
  a.fxy = [](int x, int y) { return 1.0f + 0.0001f * static_cast<float>(x + y); };
  b = a;
  b.mu = {1.0, 0.8, 0.5, 0.2, 0.05, 0.0};
  testkit::write_axaf_contam(d.file("contam.fits"), testkit::contam_for_all_ccds({a, b}));

  // Mirror: on-axis area and a vignetting grid of 60 energies x 12 angles x 13 azimuths.
  std::vector<double> lo, hi, area;
  for (int i = 0; i < 500; ++i) {
    lo.push_back(0.05 + 0.025 * i);
    hi.push_back(lo.back() + 0.025);
    area.push_back(600.0 * std::exp(-0.1 * lo.back()));
  }
  testkit::write_axaf_axeffa(d.file("axeffa.fits"), lo, hi, area);
  testkit::VignetBlock v;
  for (int i = 0; i < 60; ++i) {
    v.energ_lo.push_back(0.1 + 0.2 * i);
    v.energ_hi.push_back(0.3 + 0.2 * i);
  }
  for (int t = 0; t < 12; ++t) v.theta.push_back(2.5 * t);
  for (int p = 0; p <= 12; ++p) v.phi.push_back(30.0 * p);
  for (double phi : v.phi)
    for (double th : v.theta)
      for (std::size_t e = 0; e < v.energ_lo.size(); ++e)
        v.vignet.push_back(1.0 / (1.0 + 0.002 * th * th * (1.0 + 0.05 * e)) * (1.0 + 0.0 * phi));
  testkit::write_axaf_vignet(d.file("vignet.fits"), {v});

  // The response grid, 0.1 .. 11 keV in 1090 bins.
  std::vector<double> rlo, rhi;
  for (int i = 0; i < kBins; ++i) {
    rlo.push_back(0.1 + 0.01 * i);
    rhi.push_back(0.1 + 0.01 * (i + 1));
  }
  af::write_response(d.file("grid.rmf"), rlo, rhi);

  // The weight map straddles the S2/S3 boundary: half of it on each chip.
  pixlib::pix_init_pixlib("chandra", "geom");
  pixlib::pix_set_detector("ACIS");
  pixlib::pix_set_fpsys("fp-1.1");
  pixlib::pix_set_aimpoint("as1");
  const double c_s2[2] = {1024.0, 512.0}, c_s3[2] = {1.0, 512.0};
  double p2[2], p3[2];
  pixlib::pix_chip_to_fpc(6, c_s2, p2);
  pixlib::pix_chip_to_fpc(7, c_s3, p3);
  testkit::spectrum::SpectrumFile s;
  s.nx = s.ny = kSide;
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) s.weights.push_back(1.0 + (i * 7 + j * 3) % 11);
  s.wcs.cdelt1 = s.wcs.cdelt2 = 8.0;
  s.wcs.crpix1 = s.wcs.crpix2 = kSide / 2.0 + 0.5;
  s.wcs.crval1 = 0.5 * (p2[0] + p3[0]);
  s.wcs.crval2 = 0.5 * (p2[1] + p3[1]);
  s.respfile = d.file("grid.rmf");
  testkit::spectrum::write_spectrum_with_map(d.file("spec.pi"), s);

  in->args = {testkit::program_path("programs/areaforge/areaforge"),
              "phafile=" + d.file("spec.pi"),
              "o=" + d.file("out.arf"),
              "ccd_qe=" + d.file("qe.fits"),
              "correct_qe_cti=new",
              "correct_qeu=yes",
              "ccd_qeu=" + d.file("qeu.fits"),
              "correct_acis_contamination=caldb",
              "qe_cont=" + d.file("contam.fits"),
              "corrarf_obs_date=2000",
              "expert_mode=yes",
              "hrma_onaxis_area=" + d.file("axeffa.fits"),
              "hrma_vignetting=" + d.file("vignet.fits"),
              "aimpoint=as1",
              "fpsys=fp-1.1"};
  return in;
}

void BM_AreaforgeEndToEnd(benchmark::State& state) {
  static std::unique_ptr<Inputs> in(make_inputs());
  for (auto _ : state) {
    const testkit::RunResult r = testkit::run(in->args);
    if (r.status != 0) {
      state.SkipWithError(("areaforge failed: " + r.err).c_str());
      break;
    }
    // The run must have applied every factor it is timed with.
    for (const char* line : {"I WILL CORRECT FOR THE CTI DROP IN QE", "I WILL USE THE QEU MAP",
                             "OBF_CONTAMINATION+CORRECTION = CALDB"}) {
      if (r.out.find(line) == std::string::npos) {
        state.SkipWithError((std::string("missing: ") + line + "\n" + r.out).c_str());
        return;
      }
    }
    if (r.err.find("could not calculate chip coordinates") != std::string::npos ||
        r.err.find("Vignetting: ") == std::string::npos) {
      state.SkipWithError(("unexpected messages:\n" + r.err).c_str());
      return;
    }
  }
  const double evaluations = static_cast<double>(kSide) * kSide * kBins;
  state.counters["pixel_energies_per_s"] =
      benchmark::Counter(evaluations * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  state.counters["peak_child_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_AreaforgeEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
