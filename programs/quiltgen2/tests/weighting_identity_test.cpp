// The QE weighting of the chip map does the per-energy work once for all
// pixels; its map must be, value for value, the one of the plain loop that
// asks the calibration routines at every pixel and energy.
#include <gtest/gtest.h>

#include <cstring>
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

using namespace quiltgen2;

void reset_all() {
  params::reset_for_tests();
  reset_for_tests();
  calib::reset_ccd_qe_for_tests();
  calib::reset_hrma_onaxis_for_tests();
  calib::reset_hrma_vignetting_for_tests();
  calib::reset_detpix2pol_for_tests();
  util::reset_run_files_for_tests();
}

float det_centre(int i, int bin) {
  const float b = static_cast<float>(bin);
  return static_cast<float>(i) * b + 0.5f - b * 0.5f;
}

// The weighting as a loop over pixels and energies, one calibration call
// each.
void plain_weighting(std::vector<float>& map, const std::vector<int>& poscode, int nx, int bin,
                     const Spectrum& spec, float emin, float emax) {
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
    poscode_to_chip_(poscode[p], ccd, cx, cy);
    const int i = static_cast<int>(p % static_cast<std::size_t>(nx)) + 1;
    const int j = static_cast<int>(p / static_cast<std::size_t>(nx)) + 1;
    float theta, phi;
    calib::detpix2pol_acis_(det_centre(i, bin), det_centre(j, bin), theta, phi);
    float num = 0.0f, den = 0.0f;
    for (int b = bmin; b <= bmax; ++b) {
      const std::size_t k = static_cast<std::size_t>(b - 1);
      const float v = calib::hrma_vignetting_(e[k], theta, phi);
      float q0, q;
      ccd_qe2_(e.data(), b, nb, static_cast<float>(cx), static_cast<float>(cy), ccd, q0, q);
      num += v * spec.counts[k] * q * area[k];
      den += area[k] * spec.counts[k] * q0;
    }
    map[p] = num * map[p] / den;
  }
}

TEST(WeightingIdentity, MapEqualsThePlainPerPixelLoop) {
  testkit::TempDir dir;
  const std::vector<std::string> cal = testkit::quiltgen2::varying_calibration_args(dir);
  // Bin centres on vignetting grid energies (1.3, 1.8 keV) and between them;
  // a bin repeated, and one outside the band.
  const std::string spec_file =
      dir.write("spec.txt", "0.55 3\n1.3 1\n1.55 2\n1.8 1\n1.8 1\n2.45 4\n3.05 2\n5.3 1\n9.5 7\n");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
  } cases[] = {{"no corrections", {}},
               {"CTI, low-energy factor, dead area", {"correct_qe_cti=yes", "ccd_qe_lowecor=0.9",
                                                      "dead_area_cor=0.01"}},
               {"dead area alone", {"dead_area_cor=0.02"}},
               {"S3 tweak", {"tweak_s3_qe=yes"}}};
  const int bin = 16, n = 8192 / bin;
  const std::vector<int> ccds = {3, 2, 6, 7};
  const std::vector<float> norms = {1.0f, 0.9f, 1.1f, 1.2f};
  for (const Case& c : cases) {
    std::vector<std::vector<float>> maps;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> args = {"quiltgen2"};
      args.insert(args.end(), cal.begin(), cal.end());
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      util::set_process_arguments(args);
      reset_all();
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      geometry::ini_pixlib_("as1", "fp-1.1");
      Spectrum spec;
      read_spec_table_(spec_file, spec);
      std::vector<float> map(static_cast<std::size_t>(n) * n);
      std::vector<int> poscode(map.size());
      if (pass == 0) {
        make_chip_mask2_(map.data(), nullptr, poscode.data(), n, n, bin, 4, ccds, norms, 0.0f,
                         false, 1, 1023, false);
        plain_weighting(map, poscode, n, bin, spec, 0.5f, 8.0f);
      } else {
        weight_chip_mask_qe_(map.data(), nullptr, poscode.data(), n, n, bin, 4, ccds, norms, 0.0f,
                             false, 1, 1023, false, true, spec, 0.5f, 8.0f);
      }
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();
      maps.push_back(map);
    }
    ASSERT_EQ(maps[0].size(), maps[1].size());
    int on = 0, differ = 0;
    for (std::size_t p = 0; p < maps[0].size(); ++p) {
      if (maps[0][p] != 0.0f) ++on;
      if (std::memcmp(&maps[0][p], &maps[1][p], sizeof(float)) != 0) ++differ;
    }
    EXPECT_GT(on, 10000) << c.name;
    EXPECT_EQ(differ, 0) << c.name;
  }
  util::set_process_arguments({});
  reset_all();
}

}  // namespace
