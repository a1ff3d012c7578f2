#pragma once
// One reset of every process-global state of the suite, so that a test that
// calls the libraries and programs in its own process starts as a fresh
// process would. Every test binary's main (test_main.cpp beside this file)
// calls it before each test; a test calls it itself only where it runs two
// steps that must each start afresh.
//
// It resets the process arguments, util's messages, numerics and run files,
// the parameters, kvpar's parameter file and good-time tables, pixlib's
// geometry, the calibration tables and the calibration comments, and the
// states of areaforge, flaresieve, islandsift, quietfill, quiltgen2,
// smearforge and weightstamp. It links every library that keeps such state,
// so it is a library of its own (testkit_reset) beside the test kit, which
// links none of the programs. A reset added to a header of the suite and not
// here fails the test scripts/tests/every_reset_test.sh.

namespace testkit {

void reset_all_state();

}  // namespace testkit
