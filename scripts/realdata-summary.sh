#!/usr/bin/env bash
# After a CTest run in the build folder BUILD: how many tests skipped because
# the folder of real observatory files that the build names
# (SUITE_REALDATA_DIR), or a file in it, is absent, and how to point the
# build at the folder. scripts/test.sh prints it after each pass.
#   realdata-summary.sh BUILD
set -euo pipefail
build=${1:?usage: realdata-summary.sh BUILD}
dir=$(sed -n 's/^SUITE_REALDATA_DIR:PATH=//p' "$build/CMakeCache.txt")
log="$build/Testing/Temporary/LastTest.log"
n=0
if [ -f "$log" ]; then
  # Each test's output follows its "k/N Test: NAME" line in the log.
  n=$(awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
           /^real data file .* is not available( in |$)/ && !(name in seen) { seen[name] = 1; n++ }
           END { print n + 0 }' "$log")
fi
if [ "$n" -eq 0 ]; then
  echo "real data: no test skipped (folder $dir)"
elif [ -d "$dir" ]; then
  echo "real data: $n tests skipped: their files are missing from $dir"
else
  echo "real data: $n tests skipped because the folder $dir is absent; to run them, point the build at it:"
  echo "  SUITE_REALDATA_DIR=/path/to/realdata bash scripts/test.sh"
  echo "  (or configure with cmake -S . -B $build -DSUITE_REALDATA_DIR=/path/to/realdata)"
fi
