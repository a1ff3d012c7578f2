#!/usr/bin/env bash
# Step 80 of the main job: the chip map of the observation's chips at bin 8,
# weighted by a power-law reference spectrum with the calibration set of
# step 10, and turned by the event list's roll angle.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 80 quiltgen2: chip map of I0-I3, S2 and S3"
awk 'BEGIN { for (i = 5; i < 80; i++) { e = 0.1 * i + 0.05; printf "%.2f %g\n", e, 100 / e ^ 1.7 } }' \
  >"$DEMO_OUT/refspec.txt"
"$SUITE_BUILD/programs/quiltgen2/quiltgen2" \
  o="$DEMO_OUT/chipmap.fits" \
  chips=I0:I3,S2,S3 bin=8 useroll=yes \
  refspec="$DEMO_OUT/refspec.txt" emin=0.5 emax=8 \
  ccd_qe="$DEMO_OUT/acis_qe.fits" \
  hrma_onaxis_area="$DEMO_OUT/hrma_axeffa.fits" \
  hrma_vignetting="$DEMO_OUT/hrma_vignet.fits" \
  evtfile="$DEMO_OUT/events.fits" >"$DEMO_OUT/quiltgen2.log" 2>&1 || {
  status=$?
  tr '\r' '\n' <"$DEMO_OUT/quiltgen2.log"
  echo "quiltgen2 failed (exit status $status)"
  exit 1
}
fits_ok "$DEMO_OUT/chipmap.fits"
echo "   wrote $DEMO_OUT/chipmap.fits (messages in quiltgen2.log); chip norms relative to I3:"
grep -a 'CCD# .* -> ' "$DEMO_OUT/quiltgen2.log" | sed 's/^/   /'
