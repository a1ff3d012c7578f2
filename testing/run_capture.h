#pragma once
// For tests that link the parameter library. Runs a piece of library code with both streams
// captured: either the way a program's driver would (fatal paths become an exit status), or
// recording a fatal stop where the test needs to know whether one happened.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "params/params.h"
#include "util/program_exit.h"

namespace testkit {

struct Outcome {
  int status = 0;
  std::string out, err;
};

inline void set_command_line(std::vector<std::string> words) {
  words.insert(words.begin(), "test");
  util::set_process_arguments(std::move(words));
  params::reset_for_tests();
}

// Runs f as a program's driver (util::run_program), capturing both streams.
inline Outcome run_captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.status = util::run_program(f);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

inline Outcome run_with(const std::vector<std::string>& words, const std::function<void()>& f) {
  set_command_line(words);
  return run_captured(f);
}

struct Captured {
  bool exited = false;  // f stopped with util::ProgramExit
  int status = 0;       // its status
  std::string out;
  std::string err;
};

// Runs f with both streams captured; a util::ProgramExit it throws is recorded, any other
// exception passes on.
inline Captured capture(const std::function<void()>& f) {
  Captured o;
  std::fflush(stdout);
  std::fflush(stderr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    f();
  } catch (const util::ProgramExit& e) {
    o.exited = true;
    o.status = e.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

}  // namespace testkit
