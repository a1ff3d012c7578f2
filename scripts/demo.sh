#!/usr/bin/env bash
# The suite's main job on bundled synthetic data: sets up, builds, generates
# a synthetic calibration set and observation, then runs the programs on it
# in order (the steps in scripts/demo.d/, run in name order) and prints a
# summary of each. With SUITE_PREFIX naming an installed layout (cmake
# --install build --prefix SUITE_PREFIX), the installed programs are run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
export SUITE_BUILD="$PWD/build"
export DEMO_OUT="${DEMO_OUT:-$PWD/demo-out}"
exec bash scripts/demo-steps.sh
