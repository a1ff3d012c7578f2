// Updates in place that keep the file its owner knows (mode, owner, group,
// other names), the write-back of a verified copy and its own failures, the
// clean-up of staged files when a signal ends the run, files that are not
// whole, and the suite's own long messages printed whole.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "testing/reset/reset_state.h"
#include "util/fits.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/staged_file.h"
#include "util/tests/file_limits.h"
#include "util/tests/stderr_run.h"

using namespace util;

namespace {

// An event list with a checksummed table of n rows and a GTI table after it.
std::string event_list(const testkit::TempDir& d, const std::string& name, std::size_t n = 3) {
  const std::string path = d.file(name);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"X", "1E", "", x, {}}}, {}},
                       testkit::TableHdu{"GTI", {{"START", "1D", "s", {1}, {}}, {"STOP", "1D", "s", {2}, {}}}, {}}});
  return path;
}

// Sets every X of the list's copy to v and puts the update in place.
int update_x(FitsUpdate& up, float v, std::size_t n = 3) {
  int status = 0;
  FitsFile f = up.open(status);
  std::vector<float> x(n, v);
  fits_write_col(f, TFLOAT, 1, 1, 1, static_cast<LONGLONG>(n), x.data(), &status);
  if (status != 0) return status;
  return up.commit(f);
}

float first_x(const std::string& path) {
  int status = 0;
  FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
  float x = -1;
  fits_read_col(f, TFLOAT, 1, 1, 1, 1, nullptr, &x, nullptr, &status);
  EXPECT_EQ(status, 0) << path;
  return x;
}

struct StatOf {
  explicit StatOf(const std::string& path) { EXPECT_EQ(::stat(path.c_str(), &st), 0) << path; }
  struct stat st {};
};

using utiltest::FileSizeLimit;

// Runs body in a child process; its wait status.
int in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(99);
    }
    ::_exit(0);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  return ws;
}

class Updates : public ::testing::Test {
 protected:
  void TearDown() override { fits_clear_errmsg(); }
  testkit::TempDir d;
};

}  // namespace

TEST_F(Updates, RenamedCopyTakesTheModeOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  const std::string path = event_list(d, "events.fits");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const ino_t was = StatOf(path).st.st_ino;
  FitsUpdate up(path + "[EVENTS]");
  ASSERT_EQ(update_x(up, 7), 0);
  const StatOf now(path);
  EXPECT_NE(now.st.st_ino, was) << "a file of one name is replaced by its copy";
  EXPECT_EQ(now.st.st_uid, 65534u);
  EXPECT_EQ(now.st.st_gid, 65534u);
  EXPECT_EQ(now.st.st_mode & 07777, 0664u);
  EXPECT_EQ(first_x(path), 7.0f);
  EXPECT_TRUE(testkit::FitsVerifies(path));
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"});
}

TEST_F(Updates, FileOfTwoNamesIsWrittenBackInPlace) {
  const std::string path = event_list(d, "events.fits");
  const std::string other = d.file("other.fits");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const ino_t was = StatOf(path).st.st_ino;
  FitsUpdate up(path + "[EVENTS]");
  ASSERT_EQ(update_x(up, 8), 0);
  EXPECT_EQ(StatOf(path).st.st_ino, was);
  EXPECT_EQ(StatOf(other).st.st_nlink, 2u);
  EXPECT_EQ(StatOf(other).st.st_mode & 07777, 0604u);
  EXPECT_EQ(first_x(other), 8.0f);
  EXPECT_TRUE(testkit::FitsVerifies(other));
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "other.fits"}));
}

// The copy is shorter than the file (the file ends in bytes of no HDU):
// written back, the file takes the copy's size.
TEST_F(Updates, WrittenBackFileTakesTheSizeOfItsCopy) {
  const std::string path = event_list(d, "events.fits");
  ASSERT_EQ(::link(path.c_str(), d.file("other.fits").c_str()), 0);
  FitsUpdate up(path + "[EVENTS]");
  int status = 0;
  FitsFile f = up.open(status);
  // The GTI table goes: the copy is shorter by its HDU.
  fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("GTI"), 0, &status);
  fits_delete_hdu(f, nullptr, &status);
  ASSERT_EQ(status, 0);
  const long long was = StatOf(path).st.st_size;
  ASSERT_EQ(up.commit(f), 0);
  EXPECT_EQ(StatOf(path).st.st_size, was - 2 * 2880);
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

// The write-back fails after the file's first bytes were written: the file
// may be changed, and the run says so and keeps the verified copy.
TEST_F(Updates, WriteBackThatFailsHalfWayKeepsTheCopyAndSaysSo) {
  const std::string path = event_list(d, "events.fits", 20000);
  ASSERT_EQ(::link(path.c_str(), d.file("other.fits").c_str()), 0);
  const long long size = StatOf(path).st.st_size;
  int status = 0;
  utiltest::ErrRun r = utiltest::run_capturing_err([&] {
    FitsUpdate up(path + "[EVENTS]");
    FitsFile f = up.open(status);
    std::vector<float> x(20000, 9.0f);
    fits_write_col(f, TFLOAT, 1, 1, 1, 20000, x.data(), &status);
    ASSERT_EQ(up.finish(f), 0);
    const FileSizeLimit half(static_cast<rlim_t>(size / 2));
    up.commit(f);
  });
  EXPECT_EQ(r.status, 1);
  const std::string start = "\nERROR: the update of " + path + "[EVENTS] could not be written back whole (File too large): " +
                            path + "[EVENTS] may be changed; its verified updated copy is kept as ";
  ASSERT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  const std::string kept = r.err.substr(start.size(), r.err.size() - start.size() - 1);
  EXPECT_EQ(kept.rfind(d.path() + "/.events.fits.", 0), 0u) << kept;
  EXPECT_EQ(first_x(kept), 9.0f);
  EXPECT_TRUE(testkit::FitsVerifies(kept));
  EXPECT_EQ(StatOf(kept).st.st_size, size);
}

// The write-back fails before any byte of the file is written: the file is
// as it was, and the copy goes.
TEST_F(Updates, WriteBackThatCannotStartLeavesTheFile) {
  const std::string path = event_list(d, "events.fits");
  ASSERT_EQ(::link(path.c_str(), d.file("other.fits").c_str()), 0);
  const testkit::FileSnapshot before({path});
  int commit_status = 0;
  {
    FitsUpdate up(path + "[EVENTS]");
    int status = 0;
    FitsFile f = up.open(status);
    float x = 5;
    fits_write_col(f, TFLOAT, 1, 1, 1, 1, &x, &status);
    ASSERT_EQ(up.finish(f), 0);
    const FileSizeLimit none(0);
    commit_status = up.commit(f);
  }
  EXPECT_EQ(commit_status, FILE_NOT_CREATED);
  utiltest::ErrRun r = utiltest::run_capturing_err([&] { perror_fitsio_("events.fits", commit_status); });
  EXPECT_NE(r.err.find("events.fits: cannot write the update back into " + path + "[EVENTS]: File too large\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "other.fits"}));
}

// A file that is not whole is refused for an update, whether its data or
// the header of a later HDU is cut short.
TEST_F(Updates, FileWithAnHduCutShortIsNotWhole) {
  const std::string path = event_list(d, "events.fits");
  const std::string bytes = testkit::read_file(path);
  const std::size_t gti = bytes.rfind("XTENSION=");
  ASSERT_EQ(gti, 2880u * 3);
  EXPECT_EQ(check_fits_whole(path), 0);
  for (const std::size_t cut : {gti + 1, gti + 8, gti + 1000, gti + 2879, gti + 2880 + 10}) {
    const std::string part = d.write("cut.fits", bytes.substr(0, cut));
    EXPECT_EQ(check_fits_whole(part), WRITE_ERROR) << cut;
    fits_clear_errmsg();
    testing::internal::CaptureStderr();
    EXPECT_EQ(utiltest::expect_exit([&] { FitsUpdate up(part); }), 1) << cut;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(part + ": file " + part + " is not whole: "), std::string::npos) << err;
    testkit::reset_all_state();
  }
  // A header cut inside: cfitsio sees two HDUs and stops there.
  const std::string part = d.write("cut.fits", bytes.substr(0, gti + 1000));
  testing::internal::CaptureStderr();
  utiltest::expect_exit([&] { FitsUpdate up(part); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not whole: the header of HDU 3 is cut short or cannot be read"),
            std::string::npos);
  // Blank or zero bytes after the last HDU are no HDU: the file is whole.
  for (const char fill : {' ', '\0'}) {
    const std::string padded = d.write("padded.fits", bytes + std::string(2880, fill));
    EXPECT_EQ(check_fits_whole(padded), 0);
  }
}

// The refusals made while an update is set up close what they opened: a
// process that goes on after one (a test, a fuzzing run, a caller that
// catches the stop) must not run out of descriptors.
TEST_F(Updates, RefusedUpdateLeavesNoDescriptorOpen) {
  const std::string bytes = testkit::read_file(event_list(d, "events.fits"));
  const std::string part = d.write("cut.fits", bytes.substr(0, bytes.size() - 10));
  const std::size_t before = testkit::folder_names("/proc/self/fd").size();
  for (int i = 0; i < 5; ++i) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(utiltest::expect_exit([&] { FitsUpdate up(part); }), 1);
    testing::internal::GetCapturedStderr();
    testkit::reset_all_state();
  }
  EXPECT_EQ(testkit::folder_names("/proc/self/fd").size(), before);
}

TEST_F(Updates, CompressedFileIsRefused) {
  const std::string path = event_list(d, "events.fits");
  ASSERT_EQ(testkit::run({"gzip", path}).status, 0);
  const testkit::FileSnapshot before({path + ".gz"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(utiltest::expect_exit([&] { FitsUpdate up(path + ".gz[EVENTS]"); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nERROR: file " + path + ".gz[EVENTS] is compressed: a compressed file cannot be updated in place\n");
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits.gz"});
}

TEST_F(Updates, MissingFileIsReportedAsCfitsioReportsIt) {
  const std::string missing = d.file("missing.fits");
  utiltest::ErrRun updating = utiltest::run_capturing_err([&] { FitsUpdate up(missing); });
  utiltest::ErrRun reading = utiltest::run_capturing_err([&] {
    int status = 0;
    FitsFile f = FitsFile::open(missing, READONLY, status);
    exit_fitsio_(missing, status);
  });
  EXPECT_EQ(updating.status, 1);
  EXPECT_EQ(updating.err.rfind(missing + ": ", 0), 0u) << updating.err;
  EXPECT_EQ(updating.err, reading.err);
}

// A run ended by a signal removes what it staged (a copy being updated, a
// new output being written) and ends with the signal's status.
TEST_F(Updates, SignalRemovesEveryStagedFileAndEndsTheRun) {
  const std::string path = event_list(d, "events.fits");
  const testkit::FileSnapshot before({path});
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const int ws = in_child([&] {
      FitsUpdate up(path + "[EVENTS]");
      int status = 0;
      FitsFile f = up.open(status);
      float x = 3;
      fits_write_col(f, TFLOAT, 1, 1, 1, 1, &x, &status);
      NewFitsFile out = NewFitsFile::create(d.file("new.fits"), status);
      fits_create_img(out, BYTE_IMG, 0, nullptr, &status);
      StagedFile text(d.file("new.txt"));
      write_new_file(text.path(), "text");
      if (status == 0) ::raise(sig);
    });
    EXPECT_TRUE(WIFSIGNALED(ws)) << sig << ": wait status " << ws;
    EXPECT_EQ(WTERMSIG(ws), sig);
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"}) << sig;
  }
}

// Temporary files made outside a staged folder (a list for an outside
// program, a short link in a private folder) go with a run-ending signal too.
TEST_F(Updates, SignalRemovesTemporaryFilesMadeOutsideAStagedFolder) {
  const std::string list = d.file("list.txt");
  const std::string folder = d.file("links");
  const std::string link = folder + "/gti";
  const int ws = in_child([&] {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(list.c_str(), link.c_str()), 0);
    write_new_file(list, "a.rmf 1.0\n");
    const RemovedOnSignal the_list(list);
    const RemovedOnSignal the_link(link, folder);
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
  EXPECT_TRUE(testkit::folder_names(d.path()).empty());
}

// An outside program the run waits for gets the signal that ends the run,
// and has ended when the run has.
TEST_F(Updates, SignalIsPassedOnToTheOutsideProgram) {
  const std::string pid_file = d.file("child.pid");
  const int ws = in_child([&] {
    // The child writes its process id, then ends its parent's run.
    run_and_wait({"sh", "-c", "echo $$ > '" + pid_file + "'; kill -TERM $PPID; exec sleep 60"});
    ::_exit(3);
  });
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
  const pid_t child = static_cast<pid_t>(std::stol(testkit::read_file(pid_file)));
  ASSERT_GT(child, 0);
  EXPECT_NE(::kill(child, 0), 0) << "the outside program " << child << " outlived the run";
  if (::kill(child, 0) == 0) ::kill(child, SIGKILL);
}

// The outside program starts with the run's own signal mask: the run-ending
// signals, held back while it is started, are let through to it, and a
// signal the run itself blocks stays blocked.
TEST_F(Updates, OutsideProgramHasTheRunsSignalMask) {
  const std::string masks = d.file("masks.txt");
  const int ws = in_child([&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
    // The program's own view of itself (a shell may change its own mask).
    if (run_and_wait({"cp", "/proc/self/status", masks}) != 0) ::_exit(2);
  });
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  const std::string status = testkit::read_file(masks);
  const std::size_t at = status.find("\nSigBlk:\t");
  ASSERT_NE(at, std::string::npos) << status;
  // SIGUSR1 alone: bit 10 of the mask.
  EXPECT_EQ(status.substr(at + 9, 16), "0000000000000200");
}

// A signal the run was started with ignored stays ignored.
TEST_F(Updates, IgnoredSignalStaysIgnored) {
  const int ws = in_child([&] {
    std::signal(SIGHUP, SIG_IGN);
    StagedFile text(d.file("new.txt"));
    write_new_file(text.path(), "text");
    ::raise(SIGHUP);
    if (!text.commit()) ::_exit(2);
  });
  ASSERT_TRUE(WIFEXITED(ws)) << ws;
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(testkit::read_file(d.file("new.txt")), "text");
}

// A signal that comes while the signals are held back takes effect when
// they are let through, after the step that holds them.
TEST_F(Updates, DeferredSignalWaitsForTheStepToEnd) {
  const std::string marker = d.file("step.done");
  const int ws = in_child([&] {
    StagedFile staged(d.file("new.txt"));
    write_new_file(staged.path(), "text");
    {
      const DeferredSignals hold;
      ::raise(SIGTERM);
      write_new_file(marker, "done");
    }
    ::_exit(3);
  });
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
  EXPECT_EQ(testkit::read_file(marker), "done");
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"step.done"});
}

// The library's own report, as the programs that print it show it: the
// same lines as cfitsio's, with the suite's long messages whole.
TEST(LongMessages, LibraryReportKeepsItsLayoutAndTheSuitesTextsWhole) {
  auto report = [](void (*print)(std::FILE*, int)) {
    std::FILE* f = std::tmpfile();
    print(f, FILE_NOT_OPENED);
    std::rewind(f);
    std::string out;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) out += static_cast<char>(c);
    std::fclose(f);
    return out;
  };
  fits_clear_errmsg();
  ffpmsg("one of the library's own");
  const std::string cfitsio_own = report([](std::FILE* f, int st) { fits_report_error(f, st); });
  ffpmsg("one of the library's own");
  EXPECT_EQ(report(report_fits_error), cfitsio_own);

  const std::string text = "cannot replace /a/folder/of/some/length/events.fits by its updated copy: " +
                           std::string("No space left on device");
  ASSERT_GT(text.size(), 80u);
  ffpmsg("before");
  push_fits_message(text);
  char status_text[FLEN_STATUS];
  fits_get_errstatus(FILE_NOT_OPENED, status_text);
  EXPECT_EQ(report(report_fits_error), "\nFITSIO status = 104: " + std::string(status_text) + "\nbefore\n" + text + "\n");
}

// The suite's own messages longer than cfitsio's 80 characters are put on
// its stack in pieces and printed whole, in their place among the
// library's own.
TEST(LongMessages, ArePrintedWholeAmongCfitsiosOwn) {
  fits_clear_errmsg();
  const std::string text = "cannot create a temporary folder for /nonexistent/folder/of/some/length/x.arf: " +
                           std::string("No such file or directory");
  ASSERT_GT(text.size(), 80u);
  ffpmsg("before");
  push_fits_message(text);
  ffpmsg("after");
  utiltest::ErrRun r = utiltest::run_capturing_err([] { perror_fitsio_("x.arf", FILE_NOT_CREATED); });
  char status_text[FLEN_STATUS];
  fits_get_errstatus(FILE_NOT_CREATED, status_text);
  EXPECT_EQ(r.err, "x.arf: " + std::string(status_text) + "\nx.arf: before\nx.arf: " + text + "\nx.arf: after\n");
  // Read from the stack by other means, the pieces are the text's.
  push_fits_message(text);
  char piece[FLEN_ERRMSG];
  ASSERT_NE(fits_read_errmsg(piece), 0);
  EXPECT_EQ(std::string(piece), text.substr(0, 80));
  ASSERT_NE(fits_read_errmsg(piece), 0);
  EXPECT_EQ(std::string(piece), text.substr(80));
}
