#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang, in build-fuzz/) and runs each
# for a fixed time, several at once. Every run first replays the target's
# seeds (fuzz/corpus/<target>/ and the FITS seeds written at build time) and
# its past findings (fuzz/regressions/<target>/). Fails when any target
# reports a finding: a crash, a sanitizer report, an uncaught exception, a
# timeout or an out-of-memory; the input is saved under
# build-fuzz/fuzz/findings/<target>/.
#
#   FUZZ_SECONDS  time per target (default 25; 0 replays seeds and regressions only)
#   FUZZ_JOBS     targets run at once (default: the number of processors)
#   FUZZ_TARGETS  the targets to run (default: all), e.g. "parfile region"
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-25}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}
tree=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_FUZZ=ON >/dev/null
out=$tree/fuzz
mkdir -p "$out"
# clang warns where gcc does not; the warnings-as-errors gate is the gcc build.
if ! cmake --build "$tree" -j "$jobs" --target fuzz >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  echo "fuzz: the build failed (log: $out/build.log)"
  exit 1
fi

targets=${FUZZ_TARGETS:-$(cd "$out" && ls -- *_fuzzer | sed 's/_fuzzer$//')}
mkdir -p "$out/logs"

run_one() {
  local t=$1 dirs=() status=0
  local work=$out/work/$t findings=$out/findings/$t
  mkdir -p "$work" "$findings"
  for d in "fuzz/corpus/$t" "$out/seeds/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  local limits=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -artifact_prefix="$findings/")
  if [ "$seconds" -gt 0 ]; then
    "$out/${t}_fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "${dirs[@]}" >"$out/logs/$t.log" 2>&1 || status=$?
  else
    "$out/${t}_fuzzer" "${limits[@]}" -runs=0 "${dirs[@]}" >"$out/logs/$t.log" 2>&1 || status=$?
  fi
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/logs/$t.log")
  if [ "$status" -eq 0 ]; then
    echo "fuzz $t: ok (${runs:-seeds only} runs, ${rate:-?} exec/s)"
  else
    echo "fuzz $t: FINDING (status $status), input in $findings/, log $out/logs/$t.log"
    grep -E "ERROR|runtime error|FUZZ FINDING|SUMMARY|^    #[0-9]+ " "$out/logs/$t.log" | head -25 | sed 's/^/  /'
  fi
  return "$status"
}
export -f run_one
export out seconds

echo "fuzzing: $(echo $targets | wc -w) targets, ${seconds} s each, ${jobs} at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'
