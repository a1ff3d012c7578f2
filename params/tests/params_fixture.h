#pragma once
// Shared set-up of the parameter library's in-process tests: a clean library,
// a chosen command line, environment variables set for one test only, and
// fatal paths run the way a program's main runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "params/params.h"
#include "params/readpar_internal.h"
#include "testing/run_capture.h"
#include "util/program_exit.h"

namespace params_test {

// Runs f as a program's driver, capturing both streams.
using testkit::Outcome;
using testkit::run_captured;

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library reads these; a test sets them itself.
    unset_env("MY_READPAR_FILE");
    unset_env("RP_EXPAND_VARS");
  }
  void TearDown() override {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The command line: word 0 is the program name.
  void command_line(std::vector<std::string> words, const std::string& program = "prog") {
    params::reset_for_tests();
    words.insert(words.begin(), program);
    util::set_process_arguments(std::move(words));
  }
  void set_env(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset_env(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  // get_cl_par_ with the standard error it produced.
  std::string lookup(const std::string& name, std::string* err = nullptr) {
    return with_stderr([&] { return params::get_cl_par_(name); }, err, "looking up " + name);
  }
  // What f returns; the standard error it produced goes to *err, or else must be empty
  // (what names the call in a failure).
  static std::string with_stderr(const std::function<std::string()>& f, std::string* err,
                                 const std::string& what) {
    testing::internal::CaptureStderr();
    std::string v = f();
    const std::string e = testing::internal::GetCapturedStderr();
    if (err)
      *err = e;
    else
      EXPECT_EQ(e, "") << what;
    return v;
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace params_test
