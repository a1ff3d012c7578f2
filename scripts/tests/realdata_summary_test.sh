#!/usr/bin/env bash
# The notes on the folder of real observatory files: scripts/test.sh's
# summary counts the tests that skipped because it is absent and says how to
# point the build at it; configuring without it says so too.
#   realdata_summary_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: realdata_summary_test.sh SOURCE_DIR}
source "$(dirname "$0")/common.bash"

# A build whose last CTest run skipped two tests for want of real files (one
# of them shows the message twice) and passed a third.
fake_build() {
  mkdir -p "$1/Testing/Temporary"
  echo "SUITE_REALDATA_DIR:PATH=$2" >"$1/CMakeCache.txt"
  cat >"$1/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Testing: Pixlib.TableMatchesTheObservatoryGeometryFile
1/3 Test: Pixlib.TableMatchesTheObservatoryGeometryFile
Output:
----------------------------------------------------------
pixlib_test.cpp:198: Skipped
real data file telD1999-07-23geomN0006.fits is not available
real data file telD1999-07-23geomN0006.fits is not available
[  SKIPPED ] Pixlib.TableMatchesTheObservatoryGeometryFile (0 ms)
<end of output>
2/3 Testing: Run.FeedsStandardInput
2/3 Test: Run.FeedsStandardInput
Output:
----------------------------------------------------------
[       OK ] Run.FeedsStandardInput (1 ms)
<end of output>
3/3 Testing: RealData.CleanedIntervalsLieInsideInputAndExposureMatches
3/3 Test: RealData.CleanedIntervalsLieInsideInputAndExposureMatches
Output:
----------------------------------------------------------
real data file chandra_events_acis7.fits is not available
[  SKIPPED ] RealData.CleanedIntervalsLieInsideInputAndExposureMatches (0 ms)
<end of output>
LOG
}

fake_build "$work/absent" "$work/no/realdata"
out=$(bash "$src/scripts/realdata-summary.sh" "$work/absent")
grep -q "^real data: 2 tests skipped because the folder $work/no/realdata is absent" <<<"$out" || fail "absent folder: $out"
grep -q -- "-DSUITE_REALDATA_DIR=" <<<"$out" || fail "no hint how to point the build at the folder: $out"
grep -q "SUITE_REALDATA_DIR=/path/to/realdata bash scripts/test.sh" <<<"$out" || fail "no hint for test.sh: $out"

mkdir -p "$work/realdata"
fake_build "$work/present" "$work/realdata"
out=$(bash "$src/scripts/realdata-summary.sh" "$work/present")
grep -q "^real data: 2 tests skipped: their files are missing from $work/realdata" <<<"$out" || fail "present folder: $out"

fake_build "$work/none" "$work/realdata"
printf '1/1 Test: Run.FeedsStandardInput\n[       OK ] Run.FeedsStandardInput (1 ms)\n' \
  >"$work/none/Testing/Temporary/LastTest.log"
out=$(bash "$src/scripts/realdata-summary.sh" "$work/none")
[ "$out" = "real data: no test skipped (folder $work/realdata)" ] || fail "no skip: $out"

# Configuring without the folder warns, naming it and the option.
cmake -S "$src" -B "$work/configure" -DSUITE_REALDATA_DIR="$work/no/realdata" >"$work/cfg.out" 2>"$work/cfg.err" ||
  fail "configuring failed: $(cat "$work/cfg.err")"
tr -s ' \n' ' ' <"$work/cfg.err" | grep -q "The folder of real observatory files $work/no/realdata is absent" ||
  fail "no warning at configure time: $(cat "$work/cfg.err")"
tr -s ' \n' ' ' <"$work/cfg.err" | grep -q -- "-DSUITE_REALDATA_DIR=" || fail "the warning does not name the option"
cmake -S "$src" -B "$work/configure" -DSUITE_REALDATA_DIR="$work/realdata" >"$work/cfg.out" 2>"$work/cfg.err" ||
  fail "configuring failed: $(cat "$work/cfg.err")"
grep -q "real observatory files" "$work/cfg.err" && fail "a warning with the folder present"

finish "the real-data notes are right"
