// The QE weighting of the chip map does the per-energy work once for all
// pixels; its map must be, value for value, the one of the plain loop that
// asks the calibration routines at every pixel and energy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/testkit.h"

namespace {

using namespace quiltgen2;

TEST(WeightingIdentity, MapEqualsThePlainPerPixelLoop) {
  testkit::TempDir dir;
  const std::vector<std::string> cal = testkit::chip_map::varying_calibration_args(dir);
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
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      testkit::chip_map::start_chip_map_run(args);
      Spectrum spec;
      read_spec_table_(spec_file, spec);
      std::vector<float> map(static_cast<std::size_t>(n) * n);
      std::vector<int> poscode(map.size());
      if (pass == 0) {
        make_chip_mask2_(map.data(), nullptr, poscode.data(), n, n, bin, 4, ccds, norms, 0.0f,
                         false, 1, 1023, false);
        testkit::quiltgen2::plain_qe_weighting(map, poscode, n, bin, spec, 0.5f, 8.0f);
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
  testkit::chip_map::end_chip_map_run();
}

}  // namespace
