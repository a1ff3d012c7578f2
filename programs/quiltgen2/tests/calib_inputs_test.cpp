// Both chip-map makers refuse a calibration table that cannot be
// interpolated where it is read, naming the table, before any map is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_chip_map.h"
#include "testing/testkit.h"

namespace {

// Runs each of the two programs on a vignetting table whose THETA axis repeats an angle, and
// checks that it stops with status 1 and a message giving the column, element, table and file. The
// inputs go into a temporary folder that is listed and recorded before the run and compared after
// it, so a changed input or a partial output shows up. The test body is shared; the parameter is
// the program's path.
const std::string kQuiltgen2 = testkit::program_path("programs/quiltgen2/quiltgen2");
const std::string kQuiltgen = testkit::program_path("programs/quiltgen/quiltgen");

class MakerCalibration : public ::testing::TestWithParam<std::string> {
 protected:
  testkit::TempDir dir;
};

// A THETA of two equal angles would make every vignetting weight, and so
// every pixel, not a number.
TEST_P(MakerCalibration, VignettingAnglesThatDoNotAscendStopAtTheReader) {
  testkit::VignetBlock b;
  b.energ_lo = {0.5, 5.0};
  b.energ_hi = {1.5, 10.0};
  b.theta = {0, 0};
  b.phi = {0, 180};
  // Two energies, two angles and two azimuths need 2 x 2 x 2 = 8 weights.
  b.vignet.assign(8, 0.9);
  const std::string vign = dir.file("vign.fits");
  testkit::write_axaf_vignet(vign, {b});
  const std::string out = dir.file("m.fits");
  const std::string spec = dir.write("spec.txt", "1.05 1\n3.05 2\n");
  const std::string area = testkit::chip_map::write_flat_area(dir);
  const std::vector<std::string> before = testkit::folder_names(dir.path());
  const testkit::FileSnapshot snap({vign, spec, area});
  const auto r = testkit::run({GetParam(), "o=" + out, "chips=I3", "bin=16", "nosubarray=yes",
                               "noqe=yes", "refspec=" + spec, "emin=1", "emax=3.1",
                               "hrma_onaxis_area=" + area,
                               "hrma_vignetting=" + vign, "aimpoint=as1", "fpsys=fp-1.1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("\nERROR: column THETA, element 2 of row 1 of the AXAF_VIGNET table (SHELL "
                       "1111) in " + vign + " is 0, not above element 1 (0): the axis must ascend\n"),
            std::string::npos)
      << r.err;
  // This message would mean that the axis got past the reader and only its results were caught.
  EXPECT_EQ(r.err.find("not a finite number"), std::string::npos) << r.err;
  EXPECT_FALSE(testkit::file_exists(out));
  EXPECT_TRUE(snap.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(BothMakers, MakerCalibration, ::testing::Values(kQuiltgen2, kQuiltgen),
                         [](const auto& info) {
                           // The parameter is a path, and a gtest name cannot hold its slashes.
                           return info.param == kQuiltgen2 ? std::string("quiltgen2")
                                                           : std::string("quiltgen");
                         });

}  // namespace
