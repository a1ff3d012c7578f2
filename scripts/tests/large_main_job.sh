#!/usr/bin/env bash
# The main job on a larger observation (DEMO_ROWS, DEMO_SEED): every step
# passes, the refit included (its step stops when a fitted value lies beyond
# 3 sigma of the truth), and the flare screening keeps at least 90 % of the
# quiescent good time. The generator's S3 good time is 29400 s, of which the
# flare (19500 to 24500 s after TSTART) takes 5000 s: 24400 s are quiescent.
set -euo pipefail
: "${DEMO_OUT:?DEMO_OUT must name the output folder}"
bash "$(dirname "$0")/../demo-steps.sh"
left=$(awk '/^ Good time left/ {print $4}' "$DEMO_OUT/flaresieve.log")
quiescent=24400
echo "flare screening kept $left s of the $quiescent s of quiescent good time"
if [ "$((10 * left))" -lt "$((9 * quiescent))" ]; then
  echo "less than 90 % of the quiescent good time was kept"
  exit 1
fi
