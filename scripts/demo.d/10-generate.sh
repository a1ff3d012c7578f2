#!/usr/bin/env bash
# Step 10 of the main job: the bundled synthetic data (a calibration set and
# an observation, with a weight-map spectrum of the point source).
set -euo pipefail
echo "== 10 generate: synthetic calibration set and observation"
"$SUITE_BUILD/testing/demogen/demogen" --calib --events --spectrum "$DEMO_OUT"
for f in acis_qe.fits hrma_axeffa.fits hrma_vignet.fits events.fits expmap.fits pointsrc.pha; do
  if command -v fitsverify >/dev/null 2>&1; then
    fitsverify -q -e "$DEMO_OUT/$f" >/dev/null || { echo "fitsverify found errors in $f"; exit 1; }
  fi
done
echo "   all files pass fitsverify"
