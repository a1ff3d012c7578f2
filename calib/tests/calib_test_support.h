#pragma once
// Shared helpers of the calibration library's tests: parameters from a word
// list, a clean library state, and capture of a routine's output and exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "calib/calcomments.h"
#include "calib/contamination.h"
#include "calib/qeu.h"
#include "params/params.h"
#include "testing/run_capture.h"
#include "util/numerics.h"
#include "util/program_exit.h"

namespace calibtest {

// The command line of the run: name=value words, then the extra ones.
inline void set_params(std::vector<std::string> words, const std::vector<std::string>& extra = {}) {
  words.insert(words.begin(), "calibtest");
  words.insert(words.end(), extra.begin(), extra.end());
  util::set_process_arguments(std::move(words));
  params::reset_for_tests();
}

// Runs f with standard output and error captured; records a ProgramExit.
using Outcome = testkit::Captured;
using testkit::capture;

// What f returns, run with both streams captured; f must not stop. The captured run goes to
// *out when asked.
inline float returned(const std::function<float()>& f, Outcome* out = nullptr) {
  float r = 0;
  const Outcome o = capture([&] { r = f(); });
  EXPECT_FALSE(o.exited) << o.err;
  if (out) *out = o;
  return r;
}

struct Entry {
  std::string key, value, comment;
  bool operator==(const Entry&) const = default;
};
inline std::vector<Entry> registry() {
  std::vector<Entry> v;
  const auto& r = calib::calcomments();
  for (int i = 0; i < r.ncomments; ++i) {
    const auto k = static_cast<std::size_t>(i);
    v.push_back({r.key[k], r.value[k], r.comment[k]});
  }
  return v;
}
inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.key << "|" << e.value << "|" << e.comment << "}";
}

class CalibTest : public ::testing::Test {
 protected:
  void SetUp() override { util::set_process_arguments({"calibtest"}); }
};

}  // namespace calibtest
