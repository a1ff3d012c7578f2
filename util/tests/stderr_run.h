#pragma once
// For the utility library's tests: a piece of code run as a program's driver, with its
// standard error captured.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "util/program_exit.h"

namespace utiltest {

struct ErrRun {
  int status;
  std::string err;
};

inline ErrRun run_capturing_err(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  const int st = util::run_program(f);
  return {st, testing::internal::GetCapturedStderr()};
}

}  // namespace utiltest
