#!/usr/bin/env bash
# Step 40 of the main job: the redistribution matrix (RMF) of each spectrum
# from the multi-region FEF file, weighted by the spectrum's weight map with
# the pointing of the event list; each spectrum's RESPFILE then names it.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 40 smearforge: the redistribution matrix of each spectrum"
cd "$DEMO_OUT"
for s in pointsrc_1 cluster_1 cluster_2 cluster_3; do
  run_logged "smearforge_$s.log" "$(suite_program smearforge)" \
    phafile="$s.pha" o="$s.rmf" ref_pi_rmf=ref_pi.rmf fef=acis_fef.fits evtfile=events.fits
  fits_ok "$s.rmf" "$s.pha"
  regions=$(sed -n '/^Weight   Ireg   Done$/,/^Updating/p' "smearforge_$s.log" | sed '1d;$d' |
    awk '{printf "%s%s (%.0f%%)", sep, $2, 100 * $1; sep=", "}')
  echo "   $s.rmf: FEF regions $regions"
done
