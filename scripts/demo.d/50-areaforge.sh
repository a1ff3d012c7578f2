#!/usr/bin/env bash
# Step 50 of the main job: the effective area (ARF) of each spectrum, mirror
# area x vignetting x CCD QE averaged over its weight map, on the energy grid
# of its RMF (respfile=), so that RESPFILE and ANCRFILE name a matching pair.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 50 areaforge: the effective area of each spectrum on its RMF's grid"
cd "$DEMO_OUT"
for s in pointsrc_1 cluster_1 cluster_2 cluster_3; do
  run_logged "areaforge_$s.log" "$(suite_program areaforge)" \
    phafile="$s.pha" o="$s.arf" respfile="$s.rmf" ccd_qe=acis_qe.fits \
    hrma_onaxis_area=hrma_axeffa.fits hrma_vignetting=hrma_vignet.fits evtfile=events.fits
  fits_ok "$s.arf" "$s.pha"
  "$SUITE_BUILD/testing/arfsummary/arfsummary" "$s.arf" | sed 's/^/   /'
done
