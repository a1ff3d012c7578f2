#pragma once
// For the utility library's tests: a lowered file-size limit, as on a full
// disk, and the status of a piece of code that may stop the run.
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "util/program_exit.h"

namespace utiltest {

// Lowers this process's file-size limit, with SIGXFSZ ignored so that a
// write past it fails with EFBIG, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

// The status body stops with (util::ProgramExit), 0 when it returns.
inline int expect_exit(const std::function<void()>& body) {
  try {
    body();
  } catch (const util::ProgramExit& e) {
    return e.status;
  }
  return 0;
}

}  // namespace utiltest
