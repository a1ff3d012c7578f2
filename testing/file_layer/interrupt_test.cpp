// A run interrupted by SIGINT or SIGTERM while it works leaves its folder
// exactly as it was (no private folder, no copy, no half-made output) and
// ends with the signal's status: weightstamp and quietfill on lists of a
// million rows, and quiltgen2 writing a new map at bin 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures_files.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_quietfill.h"
#include "testing/testkit.h"

namespace {

using Contents = std::vector<std::pair<std::string, std::string>>;

constexpr long kRows = 1000000;
// A run that ends before the signal could reach it is made again (the
// folder put back as it was first): the test never depends on how fast the
// machine is.
constexpr int kAttempts = 5;

// Puts the folder's files back as they were.
void restore(const std::string& dir, const Contents& contents) {
  std::error_code ec;
  for (const std::string& name : testkit::folder_names(dir)) std::filesystem::remove_all(dir + "/" + name, ec);
  for (const auto& [name, bytes] : contents) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
}

// Runs argv with the signal sent once the program has staged `base` (its
// copy of the file it updates, or the output it writes) in dir, and checks
// what it leaves.
void expect_clean_interrupt(const std::vector<std::string>& argv, testkit::RunOptions options,
                            const std::string& dir, const std::string& base, int sig) {
  const Contents before = testkit::files::folder_contents(dir);
  options.interrupt = testkit::Interrupt{sig, [&] { return testkit::files::has_staged_file(dir, base); }};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const testkit::RunResult r = testkit::run(argv, options);
    if (!r.interrupted) {
      // It finished first: a run that worked, made once more from the start.
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      restore(dir, before);
      continue;
    }
    EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(testkit::folder_names(dir), [&] {
      std::vector<std::string> names;
      for (const auto& c : before) names.push_back(c.first);
      return names;
    }());
    EXPECT_TRUE(testkit::files::folder_contents(dir) == before) << "a file of the folder has changed";
    return;
  }
  FAIL() << argv[0] << " finished " << kAttempts << " times before the signal could reach it";
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
  return info.param == SIGINT ? "SIGINT" : "SIGTERM";
}

class InterruptedRun : public ::testing::TestWithParam<int> {
 protected:
  testkit::TempDir inputs_, dir_;
};

TEST_P(InterruptedRun, WeightstampLeavesItsFolderAsItWas) {
  const auto made = testkit::run({testkit::program_path("testing/demogen/demogen"), "--calib", "--events", "--rows",
                                  std::to_string(kRows), inputs_.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string events = dir_.file("events.fits");
  std::filesystem::rename(inputs_.file("events.fits"), events);
  expect_clean_interrupt({testkit::program_path("programs/weightstamp/weightstamp"), "evtfile=" + events,
                          "ccd_qe=" + inputs_.file("acis_qe.fits"), "hrma_vignetting=" + inputs_.file("hrma_vignet.fits"),
                          "exposure_correction=" + inputs_.file("expmap.fits"), "refccd=S3"},
                         {}, dir_.path(), "events.fits", GetParam());
}

TEST_P(InterruptedRun, QuietfillLeavesItsFolderAsItWas) {
  testkit::BackgroundEvents b;
  for (long i = 0; i < kRows; ++i) {
    b.ccd.push_back(i % 2 ? 7 : 6);
    b.chipx.push_back(static_cast<double>(1 + i % 1024));
    b.chipy.push_back(static_cast<double>(1 + (i / 1024) % 1024));
  }
  const std::string bg = dir_.file("bg.fits");
  testkit::write_background(bg, b);
  testkit::write_pointed_event_list(inputs_.file("evt.fits"), testkit::ai1_pointing());
  testkit::AspectRecords a;
  for (int t = 0; t < 100; ++t) {
    a.time.push_back(101 + t);
    a.xoff.push_back(0.01 * t);
    a.yoff.push_back(-0.01 * t);
    a.roll.push_back(0.001 * t);
    a.stf_y.push_back(0);
    a.stf_z.push_back(0);
  }
  testkit::write_quietfill_aspect(inputs_.file("asp.fits"), a);
  testkit::gti::write_gti(inputs_.file("gti.fits"), {100.0}, {300.0});
  const std::string par = dir_.write("run.par", testkit::par_text({{"evt_file", inputs_.file("evt.fits")},
                                                                   {"aoff1_file", inputs_.file("asp.fits")},
                                                                   {"gti_file", inputs_.file("gti.fits")},
                                                                   {"bg_file", bg}}));
  testkit::RunOptions o;
  o.cwd = dir_.path();
  expect_clean_interrupt({testkit::program_path("programs/quietfill/quietfill"), par}, o, dir_.path(), "bg.fits",
                         GetParam());
}

// A new output: the map of 8192 x 8192 pixels is staged while it is written;
// an earlier map of that name stays.
TEST_P(InterruptedRun, Quiltgen2AtBinOneLeavesItsFolderAsItWas) {
  const std::string out = dir_.write("map.fits", "an earlier map\n");
  expect_clean_interrupt({testkit::program_path("programs/quiltgen2/quiltgen2"), "o=" + out, "chips=I3", "bin=1",
                          "noqe=yes", "nomirror=yes", "nosubarray=yes", "aimpoint=as1", "fpsys=fp-1.1"},
                         {}, dir_.path(), "map.fits", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun, ::testing::Values(SIGINT, SIGTERM), signal_name);

}  // namespace
