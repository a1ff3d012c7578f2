#!/usr/bin/env bash
# Runs the main job's steps (scripts/demo.d/, in name order) with the programs
# of the build in SUITE_BUILD, writing into a fresh DEMO_OUT. scripts/demo.sh
# builds first and calls this; the test suite calls it on a small observation
# (DEMO_ROWS).
set -euo pipefail
cd "$(dirname "$0")/.."
: "${SUITE_BUILD:?SUITE_BUILD must name the build folder}"
: "${DEMO_OUT:?DEMO_OUT must name the output folder}"
export SUITE_BUILD DEMO_OUT
start=$(date +%s)
rm -rf "$DEMO_OUT"
mkdir -p "$DEMO_OUT"
for step in scripts/demo.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
echo "demo products are in $DEMO_OUT ($(($(date +%s) - start)) s)"
