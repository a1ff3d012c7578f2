#!/usr/bin/env bash
# Times both chip-map makers on the synthetic calibration set of the demo
# (six chips, I0-I3, S2 and S3, a 75-bin power-law spectrum, QE and mirror)
# at bins 1, 2 and 8 and reports wall time, CPU time and peak memory; then
# runs the Google Benchmark cases of both (quiltgen2's QE weighting beside
# the plain per-pixel loop it replaces, quiltgen's fill and vignetting).
# Run by hand from the repository: bash bench/quiltgen.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target quiltgen2 quiltgen demogen quiltgen2_bench quiltgen_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/testing/demogen/demogen" --calib --events "$tmp" >/dev/null
awk 'BEGIN { for (i = 5; i < 80; i++) { e = 0.1 * i + 0.05; printf "%.2f %g\n", e, 100 / e ^ 1.7 } }' >"$tmp/spec.txt"
printf '%-10s %4s %9s %9s %10s\n' program bin wall_s cpu_s peak_MB
for program in quiltgen2 quiltgen; do
  for bin in 1 2 8; do
    /usr/bin/time -v "$build/programs/$program/$program" o="$tmp/map.fits" chips=I0:I3,S2,S3 \
      bin=$bin refspec="$tmp/spec.txt" emin=0.5 emax=8 ccd_qe="$tmp/acis_qe.fits" \
      hrma_onaxis_area="$tmp/hrma_axeffa.fits" hrma_vignetting="$tmp/hrma_vignet.fits" \
      evtfile="$tmp/events.fits" >"$tmp/out.txt" 2>"$tmp/time.txt" || {
      tr '\r' '\n' <"$tmp/time.txt" | tail -20
      echo "$program failed"
      exit 1
    }
    awk -F': ' -v p="$program" -v b="$bin" '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + t[i] }
      /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident set size/ { m = $2 / 1024 }
      END { printf "%-10s %4d %9.2f %9.2f %10.0f\n", p, b, w, u + s, m }' "$tmp/time.txt"
  done
done
# The routines print their progress lines; only the benchmark table is kept.
for b in quiltgen2_bench quiltgen_bench; do
  "$build/bench/$b" 2>/dev/null | tr '\r' '\n' | grep -E '^(Benchmark|-----|BM_)'
done
