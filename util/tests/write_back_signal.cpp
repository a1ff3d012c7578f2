// A signal that comes while a verified copy is written back in place waits
// until the write is done: the file is never left half old, half new. The
// test's pwrite (the linker's --wrap) raises the signal between two writes.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"

extern "C" ssize_t __real_pwrite(int fd, const void* buf, size_t n, off_t offset);

namespace {
int pwrite_calls = 0;
int raise_at_call = 0;
}  // namespace

extern "C" ssize_t __wrap_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (++pwrite_calls == raise_at_call) ::raise(SIGTERM);
  return __real_pwrite(fd, buf, n, offset);
}

namespace {

constexpr long kRows = 600000;  // 2.4 MB of data: the write-back takes three writes

std::vector<float> column_x(const std::string& path) {
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  std::vector<float> x(kRows, -1.0f);
  fits_read_col(f, TFLOAT, 1, 1, 1, kRows, nullptr, x.data(), nullptr, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return x;
}

TEST(WriteBack, SignalWaitsUntilTheFileIsWrittenWhole) {
  testkit::TempDir d;
  const std::string path = d.file("events.fits");
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"X", "1E", "", std::vector<double>(kRows, 1.0), {}}}, {}}});
  // A second name: the update is written back into the file.
  ASSERT_EQ(::link(path.c_str(), d.file("other.fits").c_str()), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    util::FitsUpdate up(path + "[EVENTS]");
    int status = 0;
    util::FitsFile f = up.open(status);
    std::vector<float> x(kRows, 2.0f);
    fits_write_col(f, TFLOAT, 1, 1, 1, kRows, x.data(), &status);
    if (status != 0 || up.finish(f) != 0) ::_exit(2);
    pwrite_calls = 0;
    raise_at_call = 2;
    up.commit(f);
    ::_exit(3);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << "wait status " << ws;
  const std::vector<float> x = column_x(d.file("other.fits"));
  EXPECT_EQ(x.front(), 2.0f);
  EXPECT_EQ(x.back(), 2.0f);
  EXPECT_TRUE(testkit::FitsVerifies(path));
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "other.fits"}));
}

}  // namespace
