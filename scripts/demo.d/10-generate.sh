#!/usr/bin/env bash
# Step 10 of the main job: the bundled synthetic data. demogen writes the
# calibration set, the observation (events with per-chip GTIs, an exposure
# map), a blank-sky background list with the observation's aspect offsets,
# and a small list of event islands; fefgen writes the FEF set and the
# reference response. DEMO_ROWS (default 60000) sets the number of events,
# DEMO_SEED the random seed.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 10 generate: synthetic calibration set and observation"
"$SUITE_BUILD/testing/demogen/demogen" --calib --events --background --islands \
  --rows "${DEMO_ROWS:-60000}" --seed "${DEMO_SEED:-20070703}" "$DEMO_OUT" | sed 's/^/   /'
"$SUITE_BUILD/testing/fefgen/fefgen" "$DEMO_OUT" | sed 's/^/   /'
cd "$DEMO_OUT"
fits_ok acis_qe.fits hrma_axeffa.fits hrma_vignet.fits events.fits expmap.fits bg_events.fits \
  aspoff.fits islands.fits islands3.fits acis_fef.fits ref_pi.rmf
echo "   all files pass fitsverify"
