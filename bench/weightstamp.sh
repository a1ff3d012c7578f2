#!/usr/bin/env bash
# Times weightstamp end to end on a generated event list (2 million rows by
# default) with the QE, the vignetting and an exposure map, and reports the
# throughput and the peak memory (GNU time). Run by hand:
#   bash bench/weightstamp.sh [rows]
#   bash bench/weightstamp.sh --callgrind [rows]   (instructions per event,
#        counted by valgrind: independent of the machine's load; slow)
#   bash bench/weightstamp.sh --written-back [rows]   (the list has a second
#        name, so the stamped copy is written back into it instead of
#        renamed over it)
# Targets: at least 1 million events per second, peak memory under 300 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
callgrind=0
written_back=0
case "${1:-}" in
  --callgrind) callgrind=1; shift ;;
  --written-back) written_back=1; shift ;;
esac
rows="${1:-2000000}"
build="${SUITE_BUILD:-$PWD/build}"
if [ ! -x "$build/programs/weightstamp/weightstamp" ] || [ ! -x "$build/testing/demogen/demogen" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 6 --target weightstamp demogen >/dev/null
fi
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time) is needed: apt-get install time"
  exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/weightstamp-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/testing/demogen/demogen" --calib --events --rows "$rows" "$work" >/dev/null
size=$(du -m "$work/events.fits" | cut -f1)
path="renamed over the list"
if [ "$written_back" = 1 ]; then
  ln "$work/events.fits" "$work/events-other-name.fits"
  path="written back into the list"
fi
args=(evtfile="$work/events.fits" ccd_qe="$work/acis_qe.fits" hrma_vignetting="$work/hrma_vignet.fits"
      exposure_correction="$work/expmap.fits" refccd=S3)
if [ "$callgrind" = 1 ]; then
  if ! command -v valgrind >/dev/null; then
    echo "valgrind is needed: apt-get install valgrind"
    exit 1
  fi
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$build/programs/weightstamp/weightstamp" "${args[@]}" >"$work/log.txt" 2>"$work/valgrind.txt" || {
    cat "$work/log.txt" "$work/valgrind.txt"
    echo "weightstamp failed"
    exit 1
  }
  ir=$(sed -n 's/^==[0-9]*== Collected : //p' "$work/valgrind.txt")
  awk -v n="$rows" -v ir="$ir" 'BEGIN {
    printf "weightstamp: %d events, %.0f instructions in all, %.0f per event\n", n, ir, ir / n
  }'
  exit 0
fi
/usr/bin/time -v -o "$work/time.txt" "$build/programs/weightstamp/weightstamp" "${args[@]}" \
  >"$work/log.txt" 2>&1 || {
  cat "$work/log.txt"
  echo "weightstamp failed"
  exit 1
}
wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
rss_kb=$(sed -n 's/^.*Maximum resident set size (kbytes): //p' "$work/time.txt")
user=$(sed -n 's/^.*User time (seconds): //p' "$work/time.txt")
sys=$(sed -n 's/^.*System time (seconds): //p' "$work/time.txt")
awk -v n="$rows" -v p="$path" -v s="$seconds" -v kb="$rss_kb" -v u="$user" -v y="$sys" -v mb="$size" 'BEGIN {
  rate = (s > 0) ? n / s : 0
  printf "weightstamp: %d events (%d MB event list, the update %s) in %.2f s wall (%.2f s user, %.2f s system)\n", n, mb, p, s, u, y
  fast = (rate >= 1000000); small = (kb / 1024 < 300)
  printf "  throughput %.0f events/s (target >= 1000000): %s\n", rate, (fast ? "ok" : "BELOW TARGET")
  printf "  peak memory %.1f MB (target < 300 MB): %s\n", kb / 1024, (small ? "ok" : "ABOVE TARGET")
  exit ((fast && small) ? 0 : 1)
}'
