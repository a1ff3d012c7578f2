#!/usr/bin/env bash
# Runs the main job's steps (scripts/demo.d/, in name order) with the programs
# of the build in SUITE_BUILD, or with the installed ones in SUITE_PREFIX/bin
# when SUITE_PREFIX names an installed layout (cmake --install build --prefix
# SUITE_PREFIX; the test kit's tools still come from SUITE_BUILD), writing
# into DEMO_OUT: a new or empty folder, or one that an earlier run made,
# which is emptied first. scripts/demo.sh builds first and calls this; the
# test suite calls it on a small observation (DEMO_ROWS).
set -euo pipefail
cd "$(dirname "$0")/.."
: "${SUITE_BUILD:?SUITE_BUILD must name the build folder}"
: "${DEMO_OUT:?DEMO_OUT must name the output folder}"
export SUITE_BUILD DEMO_OUT
if [ -n "${SUITE_PREFIX:-}" ]; then
  export SUITE_PREFIX
  for p in flaresieve photbinner smearforge areaforge weightstamp quiltgen2 quiltgen quietfill \
    islandsift islandsum framepeek; do
    [ -x "$SUITE_PREFIX/bin/$p" ] || {
      echo "demo-steps: $SUITE_PREFIX/bin/$p is missing; install the programs with: cmake --install build --prefix $SUITE_PREFIX"
      exit 1
    }
  done
  programs="$SUITE_PREFIX/bin (installed)"
else
  programs="$SUITE_BUILD (build tree)"
fi
start=$(date +%s)

# The products go into a folder that this script made (its marker file
# inside) or an empty or new one; an earlier run's products are removed
# first. Any other folder may hold the user's own files and is refused.
marker="$DEMO_OUT/.demo-steps-products"
marker_text="The products of the suite's main job (scripts/demo-steps.sh); its next run empties this folder."
if [ -e "$DEMO_OUT" ] || [ -L "$DEMO_OUT" ]; then
  if [ ! -d "$DEMO_OUT" ]; then
    echo "demo-steps: $DEMO_OUT is not a folder; set DEMO_OUT to a new or empty folder"
    exit 1
  fi
  if [ -f "$marker" ] && [ ! -L "$marker" ] && [ "$(head -n 1 "$marker")" = "$marker_text" ]; then
    find "$DEMO_OUT/" -mindepth 1 -maxdepth 1 ! -name .demo-steps-products -exec rm -rf -- {} +
  elif [ -n "$(ls -A "$DEMO_OUT")" ]; then
    echo "demo-steps: $DEMO_OUT holds files that it did not write; set DEMO_OUT to a new or empty folder, or empty it yourself"
    exit 1
  fi
else
  mkdir -p "$DEMO_OUT"
fi
echo "$marker_text" >"$marker"
echo "programs: $programs"
for step in scripts/demo.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
echo "demo products are in $DEMO_OUT ($(($(date +%s) - start)) s)"
