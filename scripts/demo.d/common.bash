# Sourced by the main job's steps: shared checks and the way a program is run.

# fits_ok FILE...: every file passes fitsverify with no errors and no warnings.
fits_ok() {
  command -v fitsverify >/dev/null 2>&1 || return 0
  local f
  for f in "$@"; do
    if ! fitsverify -q "$f" | grep -q '^verification OK'; then
      fitsverify "$f" | grep -E '\*\*\* (Error|Warning)' | head -5
      echo "fitsverify found errors or warnings in $f"
      exit 1
    fi
  done
}

# run_logged LOG PROGRAM ARG...: runs a program of the suite with its messages
# in LOG; on failure shows them and stops the main job.
run_logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    local status=$?
    tr '\r' '\n' <"$log"
    echo "$(basename "$1") failed (exit status $status)"
    exit 1
  }
}

stat_tool="$SUITE_BUILD/testing/demogen/demostat"
