// The PHA writer made to fail inside a run: the run must not end as a success.
#include <gtest/gtest.h>
#include <fitsio.h>

#include <string>
#include <vector>

#include "params/params.h"
#include "programs/photbinner/photbinner.h"
#include "testing/fixtures_photbinner.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

extern "C" {
int __real_ffcrhd(fitsfile* f, int* status);
// Creating the SPECTRUM extension fails; nothing else in a run appends an HDU.
int __wrap_ffcrhd(fitsfile*, int* status) { return *status = WRITE_ERROR; }
}

namespace {

namespace pb = testkit::photbinner;

TEST(PhotbinnerFault, FailedSpectrumEndsWithNonZeroStatus) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  pb::write_events(evt, {{12, 12, 100, 100, 3, 1000}});
  std::vector<double> v(100 * 100, 0);
  v[static_cast<std::size_t>(11 * 100 + 11)] = 2;
  pb::write_region_image(reg, 100, 100, v);
  util::set_process_arguments({"photbinner", "regwcs=" + reg, "reg=" + reg, "evtfile=" + evt,
                               "o=" + dir.file("f")});
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    photbinner::driver(0, nullptr);
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("FATAL: Extension not written"), std::string::npos) << err;
  EXPECT_NE(err.find(" at least one spectrum was not written\n"), std::string::npos) << err;
  // No half-made spectrum is left at its name, nor any temporary file.
  EXPECT_FALSE(testkit::file_exists(dir.file("f_2.pha")));
  EXPECT_EQ(testkit::folder_names(dir.path()), (std::vector<std::string>{"evt.fits", "reg.fits"}));
}

}  // namespace
