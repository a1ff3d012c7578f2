#pragma once
// Shared set-up of the QE and mirror tests: a clean parameter table and clean
// calibration state for each test, and helpers to run a fatal path.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calib/calcomments.h"
#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "params/params.h"
#include "testing/reset/reset_state.h"
#include "testing/run_capture.h"
#include "testing/testkit.h"
#include "util/numerics.h"
#include "util/program_exit.h"

namespace qetest {

// Starts the parameter library on the words (name=value) and forgets every
// table the QE and mirror routines keep.
inline void start(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"calib_test"};
  argv.insert(argv.end(), words.begin(), words.end());
  testkit::reset_all_state();
  util::set_process_arguments(argv);
}

struct Outcome {
  int status = -1;  // -1: returned normally
  std::string out;
  std::string err;
};

// Runs f with both streams captured; a fatal stop gives its status.
inline Outcome capture(const std::function<void()>& f) {
  testkit::Captured c = testkit::capture(f);
  return {c.exited ? c.status : -1, std::move(c.out), std::move(c.err)};
}

// Registry entries as "KEY=value|comment" lines.
inline std::vector<std::string> registry() {
  std::vector<std::string> r;
  const calib::CalComments& c = calib::calcomments();
  for (int i = 0; i < c.ncomments; ++i)
    r.push_back(c.key[static_cast<std::size_t>(i)] + "=" + c.value[static_cast<std::size_t>(i)] +
                "|" + c.comment[static_cast<std::size_t>(i)]);
  return r;
}

}  // namespace qetest
