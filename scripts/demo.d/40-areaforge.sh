#!/usr/bin/env bash
# Step 40 of the main job: the effective area (ARF) of the point source's
# spectrum, averaged over its weight map, with the calibration set of step 10
# and the pointing of the event list; the spectrum's ANCRFILE then names it.
set -euo pipefail
echo "== 40 areaforge: effective area of the point source's spectrum"
"$SUITE_BUILD/programs/areaforge/areaforge" \
  phafile="$DEMO_OUT/pointsrc.pha" \
  o="$DEMO_OUT/pointsrc.arf" \
  engrid=0.1:10.99:0.01 \
  ccd_qe="$DEMO_OUT/acis_qe.fits" \
  hrma_onaxis_area="$DEMO_OUT/hrma_axeffa.fits" \
  hrma_vignetting="$DEMO_OUT/hrma_vignet.fits" \
  evtfile="$DEMO_OUT/events.fits" >"$DEMO_OUT/areaforge.log" 2>&1 || {
  status=$?
  cat "$DEMO_OUT/areaforge.log"
  echo "areaforge failed (exit status $status)"
  exit 1
}
if command -v fitsverify >/dev/null 2>&1; then
  for f in pointsrc.arf pointsrc.pha; do
    fitsverify -q -e "$DEMO_OUT/$f" >/dev/null || { echo "fitsverify found errors in $f"; exit 1; }
  done
fi
echo "   wrote $DEMO_OUT/pointsrc.arf (messages in areaforge.log); ANCRFILE of pointsrc.pha names it"
"$SUITE_BUILD/testing/arfsummary/arfsummary" "$DEMO_OUT/pointsrc.arf" | sed 's/^/   /'
