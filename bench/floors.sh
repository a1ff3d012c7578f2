#!/usr/bin/env bash
# Every speed target of the suite's heavy programs in one run, each program
# against its floor and beside an earlier build, whose products must be
# byte-identical to this build's (but for the time of the run):
#   bench/io_floors.sh         quietfill (1, 2 and 4 M rows), weightstamp (2 M
#                              events) and islandsift (1 M islands) against cp
#                              plus cfitsio copying the list;
#   photbinner_bench           4 M events into 100 and into 2100 regions,
#                              against cfitsio reading its six columns;
#   bench/quiltgen.sh          both chip-map makers at bins 1, 2 and 8,
#                              against the earlier build's quiltgen.
# Each prints its own table of medians and ratios.
#
#   bash bench/floors.sh
#   BENCH_BASE        the earlier commit (default 895b50f)
#   BENCH_BASE_BUILD  a Release build of it already made (its programs are
#                     used as they are); without it the commit is checked out
#                     in a temporary worktree and built
#   BENCH_BUILD       this tree's build folder (default build-bench)
# Run by hand from the repository; it takes about a quarter of an hour.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.bash
build="${BENCH_BUILD:-build-bench}"
base_commit="${BENCH_BASE:-895b50f}"
base="${BENCH_BASE_BUILD:-}"
jobs=$(nproc 2>/dev/null || echo 4)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/floors.XXXXXX")
trap 'remove_base_tree; rm -rf "$tmp"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
if [ -z "$base" ]; then
  echo "building $base_commit for the comparison ..."
  base_build "$base_commit" "$tmp" quietfill weightstamp islandsift photbinner quiltgen2 quiltgen
fi
base="$(cd "$base" && pwd)"

echo "== the in-place updaters"
BENCH_BUILD="$build" bash bench/io_floors.sh --base "$base"
echo
echo "== photbinner"
"$build/bench/photbinner_bench" --base="$base/programs/photbinner/photbinner"
echo
echo "== the chip-map makers"
BENCH_BUILD="$build" BENCH_BASE_BUILD="$base" bash bench/quiltgen.sh
