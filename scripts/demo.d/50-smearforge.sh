#!/usr/bin/env bash
# Step 50 of the main job: the redistribution matrix (RMF) of the point
# source's spectrum from a multi-region FEF file, weighted by its weight map
# with the pointing of the event list; the spectrum's RESPFILE then names it.
set -euo pipefail
echo "== 50 smearforge: redistribution matrix of the point source's spectrum"
"$SUITE_BUILD/testing/fefgen/fefgen" "$DEMO_OUT"
"$SUITE_BUILD/programs/smearforge/smearforge" \
  phafile="$DEMO_OUT/pointsrc.pha" \
  o="$DEMO_OUT/pointsrc.rmf" \
  ref_pi_rmf="$DEMO_OUT/ref_pi.rmf" \
  fef="$DEMO_OUT/acis_fef.fits" \
  evtfile="$DEMO_OUT/events.fits" >"$DEMO_OUT/smearforge.log" 2>&1 || {
  status=$?
  cat "$DEMO_OUT/smearforge.log"
  echo "smearforge failed (exit status $status)"
  exit 1
}
if command -v fitsverify >/dev/null 2>&1; then
  # Warnings count too: a stale CHECKSUM of the updated spectrum is one.
  for f in acis_fef.fits ref_pi.rmf pointsrc.rmf pointsrc.pha; do
    fitsverify -q "$DEMO_OUT/$f" >/dev/null || { echo "fitsverify found errors or warnings in $f"; exit 1; }
  done
fi
echo "   wrote $DEMO_OUT/pointsrc.rmf (messages in smearforge.log); RESPFILE of pointsrc.pha names it"
echo "   FEF regions used (weight, REGNUM, cumulative weight):"
sed -n '/^Weight   Ireg   Done$/,/^Updating/p' "$DEMO_OUT/smearforge.log" | sed '1d;$d' | sed 's/^/     /'
