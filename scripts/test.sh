#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build with
# warnings as errors, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the fuzz targets with clang and
# runs each for a short, fixed time (scripts/fuzz.sh), failing on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
# The tests that read real observatory files look for them in
# ../shared/realdata unless SUITE_REALDATA_DIR names the folder.
realdata=()
if [ -n "${SUITE_REALDATA_DIR:-}" ]; then
  realdata=("-DSUITE_REALDATA_DIR=$SUITE_REALDATA_DIR")
fi

# ctest_pass BUILD: the whole suite in BUILD, then the note on the tests that
# skipped for want of real data, whether or not the suite passed.
ctest_pass() {
  local status=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" || status=$?
  bash scripts/realdata-summary.sh "$1"
  return "$status"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_WERROR=ON "${realdata[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest_pass build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSUITE_WERROR=ON -DSUITE_SANITIZE=ON "${realdata[@]}" >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest_pass build-sanitize

bash scripts/fuzz.sh
