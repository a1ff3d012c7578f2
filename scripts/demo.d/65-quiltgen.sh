#!/usr/bin/env bash
# Step 65 of the main job: the chip map of step 60 made again by the first
# chip-map maker, quiltgen, which takes its QE at the table's values (no
# per-pixel QE ratio), and the largest difference from quiltgen2's map.
set -euo pipefail
echo "== 65 quiltgen: the same chip map with the first chip-map maker"
"$SUITE_BUILD/programs/quiltgen/quiltgen" \
  o="$DEMO_OUT/chipmap_quiltgen.fits" \
  chips=I0:I3,S2,S3 bin=8 useroll=yes \
  refspec="$DEMO_OUT/refspec.txt" emin=0.5 emax=8 \
  ccd_qe="$DEMO_OUT/acis_qe.fits" \
  hrma_onaxis_area="$DEMO_OUT/hrma_axeffa.fits" \
  hrma_vignetting="$DEMO_OUT/hrma_vignet.fits" \
  evtfile="$DEMO_OUT/events.fits" >"$DEMO_OUT/quiltgen.log" 2>&1 || {
  status=$?
  tr '\r' '\n' <"$DEMO_OUT/quiltgen.log"
  echo "quiltgen failed (exit status $status)"
  exit 1
}
if command -v fitsverify >/dev/null 2>&1; then
  fitsverify -q -e "$DEMO_OUT/chipmap_quiltgen.fits" >/dev/null || { echo "fitsverify found errors in chipmap_quiltgen.fits"; exit 1; }
fi
echo "   wrote $DEMO_OUT/chipmap_quiltgen.fits (messages in quiltgen.log); against quiltgen2's map:"
"$SUITE_BUILD/programs/quiltgen/quiltgen_mapdiff" "$DEMO_OUT/chipmap.fits" "$DEMO_OUT/chipmap_quiltgen.fits" | sed 's/^/   /'
