#!/usr/bin/env bash
# Times both chip-map makers on the synthetic calibration set of the demo
# (six chips, I0-I3, S2 and S3, a 75-bin power-law spectrum, QE and mirror)
# at bins 1, 2 and 8, turned by the event list's roll (35 degrees) and not,
# beside the same two programs built from an earlier commit: the runs of the
# two builds alternate, five of each, twice, and each round's medians are
# shown, with the median peak memory. A map's floor is the earlier build's
# quiltgen on the same map; both builds' maps must be byte-identical. Then
# the Google Benchmark cases of both makers: the rotation beside the plain
# one (pixels/s), the rasteriser, quiltgen2's QE weighting beside its plain
# per-pixel loop, quiltgen's fill and vignetting. Both builds are Release
# builds.
# Run by hand from the repository: bash bench/quiltgen.sh
#   BENCH_BASE        the earlier commit (default 895b50f, the last one
#                     before the rotation swept its image along rows)
#   BENCH_BASE_BUILD  a Release build of it already made; without it the
#                     commit is checked out in a temporary worktree and built
#   BENCH_BUILD       this tree's build folder (default build-bench)
#   BENCH_RUNS        runs of each build per round (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.bash
build="${BENCH_BUILD:-build-bench}"
base_commit="${BENCH_BASE:-895b50f}"
runs="${BENCH_RUNS:-5}"
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time) is needed: apt-get install time"
  exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quiltgen-bench.XXXXXX")
trap 'remove_base_tree; rm -rf "$tmp"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target quiltgen2 quiltgen demogen quiltgen2_bench quiltgen_bench >/dev/null
base="${BENCH_BASE_BUILD:-}"
[ -n "$base" ] || base_build "$base_commit" "$tmp" quiltgen2 quiltgen
"$build/testing/demogen/demogen" --calib --events "$tmp" >/dev/null
awk 'BEGIN { for (i = 5; i < 80; i++) { e = 0.1 * i + 0.05; printf "%.2f %g\n", e, 100 / e ^ 1.7 } }' >"$tmp/spec.txt"

# One run: wall seconds (from the shell's clock) and peak memory in MB,
# appended to the case's lists.
run() {
  local which=$1 program=$2 bin=$3 roll=$4 round=$5 dir
  [ "$which" = before ] && dir="$base" || dir="$build"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$tmp/rss.txt" "$dir/programs/$program/$program" o="$tmp/$which.fits" \
    chips=I0:I3,S2,S3 bin="$bin" useroll="$roll" refspec="$tmp/spec.txt" emin=0.5 emax=8 \
    ccd_qe="$tmp/acis_qe.fits" hrma_onaxis_area="$tmp/hrma_axeffa.fits" \
    hrma_vignetting="$tmp/hrma_vignet.fits" evtfile="$tmp/events.fits" >"$tmp/out.txt" 2>"$tmp/err.txt" || {
    tr '\r' '\n' <"$tmp/err.txt" | tail -20
    echo "$which $program failed"
    exit 1
  }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' >>"$tmp/$which.$round.s"
  awk '{ printf "%.1f\n", $1 / 1024 }' "$tmp/rss.txt" >>"$tmp/$which.mb"
}

printf '%-9s %3s %6s | %-13s %-13s %6s | %7s %6s | %9s %9s | %s\n' program bin turned \
  'before_s r1 r2' 'after_s r1 r2' after/ floor_s after/ before_MB after_MB maps
printf '%-9s %3s %6s | %-13s %-13s %6s | %7s %6s | %9s %9s |\n' '' '' '' '' '' before '' floor '' ''
status=0
for roll in yes no; do
  for bin in 1 2 8; do
    for program in quiltgen quiltgen2; do
      rm -f "$tmp"/before.* "$tmp"/after.*
      for round in 1 2; do
        for ((k = 0; k < runs; k++)); do
          run before "$program" "$bin" "$roll" "$round"
          run after "$program" "$bin" "$roll" "$round"
        done
      done
      cat "$tmp/before.1.s" "$tmp/before.2.s" >"$tmp/before.all"
      cat "$tmp/after.1.s" "$tmp/after.2.s" >"$tmp/after.all"
      b=$(median <"$tmp/before.all")
      a=$(median <"$tmp/after.all")
      # The floor of both makers: the earlier quiltgen on the same map.
      [ "$program" = quiltgen ] && floor=$b
      if cmp -s "$tmp/before.fits" "$tmp/after.fits"; then same=identical; else same=DIFFER; status=1; fi
      awk -v p="$program" -v bin="$bin" -v roll="$roll" -v b1="$(median <"$tmp/before.1.s")" \
        -v b2="$(median <"$tmp/before.2.s")" -v a1="$(median <"$tmp/after.1.s")" \
        -v a2="$(median <"$tmp/after.2.s")" -v b="$b" -v a="$a" -v f="$floor" \
        -v bm="$(median <"$tmp/before.mb")" -v am="$(median <"$tmp/after.mb")" -v same="$same" 'BEGIN {
          printf "%-9s %3d %6s | %6.3f %6.3f %6.3f %6.3f %5.2fx | %7.3f %5.2fx | %9.1f %9.1f | %s\n",
                 p, bin, roll, b1, b2, a1, a2, a / b, f, a / f, bm, am, same }'
    done
  done
done

# The routines print their progress lines; only the benchmark table is kept.
echo
for b in quiltgen2_bench quiltgen_bench; do
  "$build/bench/$b" 2>/dev/null | tr '\r' '\n' | grep -E '^(Benchmark|-----|BM_)' | tee -a "$tmp/bench.txt"
done
echo
awk '/^BM_RotateMap(Plain)?\/[0-9]+ / {
       split($1, n, "/"); t[n[1], n[2]] = $2; r[n[1], n[2]] = $0; sides[n[2]] = 1
     }
     END {
       for (s in sides) {
         rate = r["BM_RotateMap", s]; sub(/.*pixels_per_s=/, "", rate); sub(/\/s.*/, "", rate)
         plain = r["BM_RotateMapPlain", s]; sub(/.*pixels_per_s=/, "", plain); sub(/\/s.*/, "", plain)
         if (t["BM_RotateMap", s] > 0)
           printf "rotation of a %s x %s map: %s pixels/s, the plain one %s pixels/s: %.1fx as fast\n", s, s,
                  rate, plain, t["BM_RotateMapPlain", s] / t["BM_RotateMap", s]
       }
     }' "$tmp/bench.txt" | sort -k5,5n
exit $status
