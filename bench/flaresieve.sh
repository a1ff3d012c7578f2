#!/usr/bin/env bash
# Times flaresieve on large generated inputs and reports peak memory:
#  1. the program itself on a 4-million-event list (the largest its event
#     table takes) with 2000 good-time intervals (its own GTI table holds
#     2048, the cut bins included), read from FITS, light curve, screening
#     and the cleaned GTI file;
#  2. the Google Benchmark cases: the good-time test over the 4 million events
#     with 16384 intervals (the good-time test's table) and a whole cleaning
#     run in-process on those 16384 intervals.
# Run by hand from the repository: bash bench/flaresieve.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" -j6 --target flaresieve flaregen flaresieve_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

events=4000000
ngti=2000
"$build/testing/flaregen/flaregen" "$events" "$ngti" 20 "$tmp/big.fits"
cat >"$tmp/bench.par" <<PAR
num_datafiles = 1
file1 = $tmp/big.fits
gti_file = $tmp/big.fits[GTI]
binsize = 200
max_sigma = 5
lc_dirty = $tmp/lc_dirty.txt
clean_gti_file = $tmp/clean.fits
PAR
/usr/bin/time -v "$build/programs/flaresieve/flaresieve" "$tmp/bench.par" >"$tmp/out.txt" 2>"$tmp/time.txt" || {
  cat "$tmp/out.txt" "$tmp/time.txt"
  echo "flaresieve failed"
  exit 1
}
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time.txt")
user=$(awk -F': ' '/User time/ {print $2}' "$tmp/time.txt")
sys=$(awk -F': ' '/System time/ {print $2}' "$tmp/time.txt")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
secs=$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')
echo "flaresieve: $events events, $ngti GTI intervals: wall $wall, cpu ${secs} s," \
  "$(awk -v n="$events" -v t="$secs" 'BEGIN {if (t > 0) printf "%.1f", n / t / 1e6; else print "inf"}') M events/s," \
  "peak memory $((rss / 1024)) MiB"
grep -E '^ (Discarded|Good time left)' "$tmp/out.txt" | sed 's/^ */  /'

/usr/bin/time -v "$build/bench/flaresieve_bench" 2>"$tmp/btime.txt"
echo "flaresieve_bench peak memory $(( $(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/btime.txt") / 1024 )) MiB"
