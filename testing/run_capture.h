#pragma once
// For tests that link the parameter library. Runs a piece of library code the way a program's driver would (fatal paths
// become an exit status) with the given command line, capturing both streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "params/params.h"
#include "util/program_exit.h"

namespace testkit {

struct Outcome {
  int status;
  std::string out, err;
};

inline void set_command_line(std::vector<std::string> words) {
  words.insert(words.begin(), "test");
  util::set_process_arguments(std::move(words));
  params::reset_for_tests();
}

inline Outcome run_with(const std::vector<std::string>& words, const std::function<void()>& f) {
  set_command_line(words);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int st = util::run_program(f);
  Outcome o{st, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

}  // namespace testkit
