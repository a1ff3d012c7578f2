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

# chipmap_ok FILE: a chip map passes fitsverify with no errors; its header
# names the reference pixel and pixel size of the turn (CRPIXn, CDELTn) but,
# by design, no CTYPEn or CRVALn, and fitsverify's two warnings about those are
# the only ones allowed.
chipmap_ok() {
  command -v fitsverify >/dev/null 2>&1 || return 0
  local report
  report=$(fitsverify "$1") || true
  if ! grep -q 'Verification found 2 warning(s) and 0 error(s)' <<<"$report" ||
    [ "$(grep -c '\*\*\* Warning' <<<"$report")" != 2 ] ||
    [ "$(grep -c -E '\*\*\* Warning: Some (CRVAL|CTYPE)i keywords appear to be missing' <<<"$report")" != 2 ]; then
    grep -E '\*\*\* (Error|Warning)' <<<"$report" | head -5
    echo "fitsverify found errors or unexpected warnings in $1"
    exit 1
  fi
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

# suite_program NAME: the suite's program NAME, from the installed layout
# when SUITE_PREFIX names one (SUITE_PREFIX/bin), else from the build tree.
suite_program() {
  if [ -n "${SUITE_PREFIX:-}" ]; then
    echo "$SUITE_PREFIX/bin/$1"
  else
    case $1 in
      islandsift | islandsum | framepeek) echo "$SUITE_BUILD/programs/islandtools/$1" ;;
      *) echo "$SUITE_BUILD/programs/$1/$1" ;;
    esac
  fi
}

# The test kit's tools come from the build tree in either case.
stat_tool="$SUITE_BUILD/testing/demogen/demostat"
