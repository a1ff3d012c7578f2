// Every program that updates a file in place (weightstamp, quietfill,
// islandsift, smearforge and areaforge with updateheader=yes) leaves it the
// file its owner knows: its owner, group and mode, and every other name it
// has; it refuses a file the run may not write and one it cannot update (a
// compressed file, a file cut short), and a run that fails half-way, by
// either way the update is put in place, leaves the file as it was.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/pixlib/pixlib.h"
#include "testing/case_name.h"
#include "testing/fixtures_files.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/testkit.h"

namespace {

using testkit::files::Updater;
using testkit::files::UpdateRun;

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// The centre of S3 in DET coordinates for the S3 aim point.
testkit::files::DetPosition s3_centre() {
  EXPECT_EQ(pixlib::pix_init_pixlib("chandra", "geom"), 0);
  EXPECT_EQ(pixlib::pix_set_detector("ACIS"), 0);
  EXPECT_EQ(pixlib::pix_set_fpsys("fp-1.1"), 0);
  EXPECT_EQ(pixlib::pix_set_aimpoint("as1"), 0);
  const double chip[2] = {512, 512};
  double fpc[2] = {0, 0};
  EXPECT_EQ(pixlib::pix_chip_to_fpc(7, chip, fpc), 0);
  return {fpc[0], fpc[1]};
}

struct FileStat {
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
};

FileStat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_nlink};
}

// No staged file or copy is left: no hidden name in the folder.
::testing::AssertionResult nothing_hidden(const std::string& dir) {
  for (const std::string& name : testkit::folder_names(dir))
    if (name[0] == '.') return ::testing::AssertionFailure() << "left in the folder: " << name;
  return ::testing::AssertionSuccess();
}

testkit::RunResult run_as(const UpdateRun& run, bool other_user) {
  std::vector<std::string> argv = run.argv;
  if (other_user)
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                               "--regid=" + std::to_string(kOtherGroup), "--clear-groups"});
  return testkit::run(argv, run.options);
}

std::string updater_param_name(const ::testing::TestParamInfo<Updater>& info) {
  return testkit::files::updater_name(info.param);
}

#define SKIP_UNLESS_ROOT()                                                                   \
  do {                                                                                       \
    if (::geteuid() != 0)                                                                    \
      GTEST_SKIP() << "needs root: the test gives files to another user and runs as one"; \
  } while (0)

class UpdatedFile : public ::testing::TestWithParam<Updater> {
 protected:
  UpdateRun make(bool half_way_failure = false) const {
    return testkit::files::update_run(GetParam(), dir, s3_centre(), half_way_failure);
  }
  testkit::TempDir dir;
};

TEST_P(UpdatedFile, KeepsTheOwnerGroupAndModeOfAnotherUser) {
  SKIP_UNLESS_ROOT();
  const UpdateRun run = make();
  ASSERT_EQ(::chown(run.file.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(::chmod(run.file.c_str(), 0664), 0);
  const auto r = run_as(run, false);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FileStat after = stat_of(run.file);
  EXPECT_EQ(after.uid, kOtherUser);
  EXPECT_EQ(after.gid, kOtherGroup);
  EXPECT_EQ(after.mode, 0664u);
  EXPECT_TRUE(testkit::files::holds_update(GetParam(), run.file, run));
  EXPECT_TRUE(testkit::FitsVerifies(run.file));
  EXPECT_TRUE(nothing_hidden(dir.path()));
}

TEST_P(UpdatedFile, RunByAnotherUserWhoMayNotWriteItIsRefused) {
  SKIP_UNLESS_ROOT();
  const UpdateRun run = make();
  // The folder is open to everyone; the file is root's, mode 644.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(run.file.c_str(), 0644), 0);
  const testkit::FileSnapshot before({run.file});
  const FileStat was = stat_of(run.file);
  const auto names = testkit::folder_names(dir.path());
  const auto r = run_as(run, true);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("ERROR: file " + run.file +
                                 " is updated in place and cannot be written: Permission denied"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(stat_of(run.file).ino, was.ino);
  EXPECT_EQ(stat_of(run.file).uid, 0u);
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

// The run's user may write the file through its group but cannot give a
// copy the file's owner: the update is written back into the file itself.
TEST_P(UpdatedFile, RunByAMemberOfItsGroupKeepsItsOwner) {
  SKIP_UNLESS_ROOT();
  const UpdateRun run = make();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(run.file.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(::chmod(run.file.c_str(), 0664), 0);
  const FileStat was = stat_of(run.file);
  const auto r = run_as(run, true);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FileStat after = stat_of(run.file);
  EXPECT_EQ(after.ino, was.ino);
  EXPECT_EQ(after.uid, 0u);
  EXPECT_EQ(after.gid, kOtherGroup);
  EXPECT_EQ(after.mode, 0664u);
  EXPECT_TRUE(testkit::files::holds_update(GetParam(), run.file, run));
  EXPECT_TRUE(testkit::FitsVerifies(run.file));
  EXPECT_TRUE(nothing_hidden(dir.path()));
}

TEST_P(UpdatedFile, HardLinkedFileIsUpdatedUnderEveryName) {
  const UpdateRun run = make();
  const std::string other = dir.file("other-name.fits");
  ASSERT_EQ(::link(run.file.c_str(), other.c_str()), 0);
  const FileStat was = stat_of(run.file);
  const auto r = run_as(run, false);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(stat_of(run.file).ino, was.ino);
  EXPECT_EQ(stat_of(other).ino, was.ino);
  EXPECT_EQ(stat_of(other).links, 2u);
  EXPECT_TRUE(testkit::files::holds_update(GetParam(), other, run));
  EXPECT_TRUE(testkit::FitsVerifies(other));
  EXPECT_TRUE(nothing_hidden(dir.path()));
}

// A compressed file is read into memory by cfitsio: it cannot be updated in
// place, and says so.
TEST_P(UpdatedFile, CompressedFileIsRefused) {
  const UpdateRun plain = make();
  ASSERT_EQ(testkit::run({"gzip", plain.file}).status, 0);
  UpdateRun run = plain;
  run.file = plain.file + ".gz";
  for (std::string& a : run.argv) {
    const std::size_t at = a.find(plain.file);
    if (at != std::string::npos && at + plain.file.size() == a.size()) a += ".gz";
  }
  if (GetParam() == Updater::kQuietfill) {
    const std::string par = testkit::read_file(dir.file("run.par"));
    const std::size_t at = par.find(plain.file);
    ASSERT_NE(at, std::string::npos);
    dir.write("run.par", par.substr(0, at + plain.file.size()) + ".gz" + par.substr(at + plain.file.size()));
  }
  const testkit::FileSnapshot before({run.file});
  const auto names = testkit::folder_names(dir.path());
  const auto r = run_as(run, false);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("ERROR: file " + run.file +
                                 " is compressed: a compressed file cannot be updated in place"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Programs, UpdatedFile, ::testing::ValuesIn(testkit::files::all_updaters()),
                         updater_param_name);

// A run that fails after its copy is made, with the file renamed into place
// (one name) or written back into it (two names): the file stays as it was.
class HalfWayFailure : public ::testing::TestWithParam<std::tuple<Updater, bool>> {
 protected:
  testkit::TempDir dir;
};

TEST_P(HalfWayFailure, LeavesTheFileAsItWas) {
  const auto [updater, linked] = GetParam();
  const UpdateRun run = testkit::files::update_run(updater, dir, s3_centre(), true);
  const std::string other = dir.file("other-name.fits");
  if (linked) {
    ASSERT_EQ(::link(run.file.c_str(), other.c_str()), 0);
  }
  const testkit::FileSnapshot before({run.file, other});
  const FileStat was = stat_of(run.file);
  const auto names = testkit::folder_names(dir.path());
  const auto r = run_as(run, false);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(stat_of(run.file).ino, was.ino);
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Programs, HalfWayFailure,
                         ::testing::Combine(::testing::ValuesIn(testkit::files::all_updaters()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Updater, bool>>& info) {
                           return testkit::files::updater_name(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_WrittenBack" : "_Renamed");
                         });

// The two response calculators report what the file layer says about their
// output whole, as one line under the output's name.
class ResponseOutput : public ::testing::TestWithParam<Updater> {
 protected:
  testkit::TempDir dir;
};

TEST_P(ResponseOutput, LongMessageOfTheFileLayerIsPrintedWhole) {
  const UpdateRun run = testkit::files::update_run(GetParam(), dir, s3_centre(), true);
  const std::string out = dir.file("missing/") + (GetParam() == Updater::kSmearforge ? "out.rmf" : "out.arf");
  const auto r = run_as(run, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\n" + out + ": cannot create a temporary folder for " + out +
                       ": No such file or directory\n"),
            std::string::npos)
      << r.err;
}

// A spectrum that is not there is reported as cfitsio reports it, the same
// whether its header is to be updated or not.
TEST_P(ResponseOutput, MissingSpectrumIsReportedAsWithoutTheUpdate) {
  UpdateRun run = testkit::files::update_run(GetParam(), dir, s3_centre());
  const std::string missing = dir.file("missing.pha");
  for (std::string& a : run.argv)
    if (a.rfind("phafile=", 0) == 0) a = "phafile=" + missing;
  const auto updating = run_as(run, false);
  run.argv.push_back("updateheader=no");
  const auto reading = run_as(run, false);
  EXPECT_EQ(updating.status, 1);
  EXPECT_EQ(reading.status, 1);
  EXPECT_EQ(updating.err.rfind(missing + ": ", 0), 0u) << updating.err;
  EXPECT_EQ(updating.err, reading.err);
}

INSTANTIATE_TEST_SUITE_P(Programs, ResponseOutput,
                         ::testing::Values(Updater::kSmearforge, Updater::kAreaforge), updater_param_name);

// An event list cut inside the header of an extension after EVENTS (or just
// after its first bytes, or after a whole block of a longer header) is not
// whole: it is refused, and left as it was.
class CutList : public ::testing::TestWithParam<int> {};

TEST_P(CutList, InsideALaterHeaderIsRefused) {
  testkit::TempDir dir;
  const std::string whole = dir.file("whole.fits");
  std::vector<testkit::StampEvent> evs(20);
  testkit::write_stamp_event_list(whole, evs);
  const std::string bytes = testkit::read_file(whole);
  // The GTI extension's header starts where the EVENTS data end.
  const std::size_t gti = bytes.rfind("XTENSION= 'BINTABLE'");
  ASSERT_NE(gti, std::string::npos);
  ASSERT_GT(gti, 2880u * 2);
  const std::string events = dir.write("events.fits", bytes.substr(0, gti + static_cast<std::size_t>(GetParam())));
  const testkit::FileSnapshot before({events});
  const auto names = testkit::folder_names(dir.path());
  const auto r = testkit::run({testkit::program_path("programs/weightstamp/weightstamp"), "evtfile=" + events,
                               "noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(events + ": file " + events + " is not whole: the header of HDU 3 is cut short"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CutList, ::testing::Values(3, 400, 2000, 2879),
                         [](const auto& info) { return testkit::case_name("offset", info.param); });

}  // namespace
