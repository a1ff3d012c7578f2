#!/usr/bin/env bash
# Times the three programs that update an event list in place against their
# I/O floor, on large lists from testing/demogen, and prints for each its
# time, the floor's, the ratio and the peak memory:
#   quietfill   background lists of 1, 2 and 4 million rows (its memory must
#               not grow with the list)
#   weightstamp 2 million events, QE, vignetting and exposure map, refccd=S3
#   islandsift  1 million 5x5 islands, STATUS bit 20
# The floor of a run is what any update of the file costs at least: cp of the
# list (a program updates a copy, which then takes the list's place) plus
# bench/fits_floor, which has cfitsio read every HDU of the list and write
# it to a new file (fits_copy_file, as the fitscopy utility copies a file).
#
# Paired runs: each round runs, five times, the program on a fresh copy of
# its input and then the floor; there are two rounds, and each prints the
# medians of its five runs. The copy a program is given is made before its
# clock starts.
#
#   bash bench/io_floors.sh [--base BUILD]
#
# --base BUILD: a build folder of another version of the suite (configured
# and built as this one is): its programs are timed in the same rounds,
# beside this build's, and the products of the two are compared byte for
# byte but for the time of the run (bench/same_products.py).
#
# GNU time (/usr/bin/time) gives the peak memory: apt-get install time when
# it is missing. Run by hand from the repository; BENCH_BUILD names the
# build folder (default build-bench, a Release build with the benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.bash
base=""
if [ "${1:-}" = "--base" ]; then
  base="$(cd "${2:?--base needs a build folder}" && pwd)"
  shift 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time) is needed for the peak memory: apt-get install time"
  exit 1
fi
build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target quietfill weightstamp islandsift demogen fits_floor >/dev/null
build="$(cd "$build" && pwd)"
if [ -n "$base" ]; then
  for p in quietfill/quietfill weightstamp/weightstamp islandtools/islandsift; do
    [ -x "$base/programs/$p" ] || { echo "io_floors: $base/programs/$p is missing"; exit 1; }
  done
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/io-floors.XXXXXX")"
trap 'rm -rf "$work"' EXIT
demogen="$build/testing/demogen/demogen"

echo "inputs (testing/demogen):"
# demogen writes a background list of a third of --rows, and islands of a thirtieth.
for m in 1 2 4; do
  "$demogen" --background --rows $((3000000 * m)) "$work/bg${m}m" >/dev/null
  echo "  background list, ${m} M rows: $(du -m "$work/bg${m}m/bg_events.fits" | cut -f1) MB"
done
"$demogen" --events --rows 100 "$work/obs" >/dev/null
"$demogen" --calib --events --rows 2000000 "$work/ws" >/dev/null
echo "  event list, 2 M events: $(du -m "$work/ws/events.fits" | cut -f1) MB"
"$demogen" --islands --rows 30000000 "$work/isl" >/dev/null
echo "  island list, 1 M islands: $(du -m "$work/isl/islands.fits" | cut -f1) MB"

# One case: its input, the file a run updates, and the command line (the
# program's path relative to a build's programs/ folder comes first).
case_input="" case_target="" case_args=()
set_case() {
  case "$1" in
    quietfill_*)
      local m="${1#quietfill_}"
      case_input="$work/bg$m/bg_events.fits"
      case_target="$work/run/bg_events.fits"
      printf 'evt_file = %s\naoff1_file = %s\nbg_file = %s\n' "$work/obs/events.fits" \
        "$work/bg$m/aspoff.fits" "$case_target" >"$work/quietfill.par"
      case_args=(quietfill/quietfill "$work/quietfill.par")
      ;;
    weightstamp)
      case_input="$work/ws/events.fits"
      case_target="$work/run/events.fits"
      case_args=(weightstamp/weightstamp evtfile="$case_target" ccd_qe="$work/ws/acis_qe.fits"
                 hrma_vignetting="$work/ws/hrma_vignet.fits" exposure_correction="$work/ws/expmap.fits"
                 refccd=S3)
      ;;
    islandsift)
      case_input="$work/isl/islands.fits"
      case_target="$work/run/islands.fits"
      case_args=(islandtools/islandsift "$case_target")
      ;;
  esac
}

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# Runs a build's program on a fresh copy of the case's input: prints the
# seconds and the peak memory in kB, keeps the product as $3.
run_program() {
  local build_dir="$1" name="$2" keep="$3"
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cp "$case_input" "$case_target"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/rss.txt" "$build_dir/programs/${case_args[0]}" "${case_args[@]:1}" \
    >"$work/log.txt" 2>&1 || {
    cat "$work/log.txt"
    echo "io_floors: $name failed"
    exit 1
  }
  t1=$(now)
  [ -z "$keep" ] || cp "$case_target" "$keep"
  echo "$(elapsed "$t0" "$t1") $(tail -n 1 "$work/rss.txt")"
}

# The floor: cp of the input, then cfitsio copying every byte of it.
run_floor() {
  rm -rf "$work/floor"
  mkdir -p "$work/floor"
  local t0 t1 t2
  t0=$(now)
  cp "$case_input" "$work/floor/copy.fits"
  t1=$(now)
  "$build/bench/fits_floor" "$work/floor/copy.fits" "$work/floor/out.fits"
  t2=$(now)
  echo "$(elapsed "$t0" "$t1") $(elapsed "$t1" "$t2")"
}

printf '\n%-14s %5s %9s %9s %9s %9s %7s %8s' case round program cp fitscopy floor ratio peak_MB
[ -z "$base" ] || printf ' %9s %7s %8s' base_prog base_rt base_MB
printf '\n'
compared=""
for c in quietfill_1m quietfill_2m quietfill_4m weightstamp islandsift; do
  set_case "$c"
  for round in 1 2; do
    : >"$work/times.txt"
    for k in 1 2 3 4 5; do
      keep_new="" keep_base=""
      if [ -n "$base" ] && [ "$round" = 1 ] && [ "$k" = 1 ]; then
        mkdir -p "$work/products/new" "$work/products/base"
        keep_new="$work/products/new/$c.fits"
        keep_base="$work/products/base/$c.fits"
      fi
      b="- -"
      [ -z "$base" ] || b=$(run_program "$base" "$c (base)" "$keep_base")
      p=$(run_program "$build" "$c" "$keep_new")
      f=$(run_floor)
      echo "$p $f $b" >>"$work/times.txt"
    done
    prog=$(awk '{ print $1 }' "$work/times.txt" | median)
    rss=$(awk '{ print $2 }' "$work/times.txt" | median)
    cpt=$(awk '{ print $3 }' "$work/times.txt" | median)
    fcp=$(awk '{ print $4 }' "$work/times.txt" | median)
    floor=$(awk '{ print $3 + $4 }' "$work/times.txt" | median)
    awk -v c="$c" -v r="$round" -v p="$prog" -v a="$cpt" -v f="$fcp" -v fl="$floor" -v m="$rss" 'BEGIN {
      printf "%-14s %5d %9.3f %9.3f %9.3f %9.3f %6.2fx %8.1f", c, r, p, a, f, fl, p / fl, m / 1024 }'
    if [ -n "$base" ]; then
      bprog=$(awk '{ print $5 }' "$work/times.txt" | median)
      brss=$(awk '{ print $6 }' "$work/times.txt" | median)
      awk -v p="$bprog" -v fl="$floor" -v m="$brss" 'BEGIN { printf " %9.3f %6.2fx %8.1f", p, p / fl, m / 1024 }'
    fi
    printf '\n'
  done
done
echo "(seconds are medians of five runs in each round; the ratio is the program's over the floor's)"
if [ -n "$base" ]; then
  echo
  echo "products of the two builds:"
  python3 bench/same_products.py "$work/products/base" "$work/products/new"
fi
