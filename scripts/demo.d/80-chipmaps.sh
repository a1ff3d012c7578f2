#!/usr/bin/env bash
# Step 80 of the main job: chip maps. quiltgen2 draws I0-I3, S2 and S3 at bin
# 8, each chip with its norm for a power-law reference spectrum relative to I3,
# weighted per pixel by the QE and the mirror vignetting and turned by the
# event list's roll; quiltgen, the first chip-map maker, draws the same map
# taking the QE corrections at one average energy, and the largest difference
# between the two maps is printed.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 80 quiltgen2 and quiltgen: chip maps of I0-I3, S2 and S3"
cd "$DEMO_OUT"
awk 'BEGIN { for (i = 5; i < 80; i++) { e = 0.1 * i + 0.05; printf "%.2f %g\n", e, 100 / e ^ 1.7 } }' \
  >refspec.txt
for prog in quiltgen2 quiltgen; do
  out=chipmap.fits
  [ "$prog" = quiltgen ] && out=chipmap_quiltgen.fits
  run_logged "$prog.log" "$(suite_program "$prog")" \
    o="$out" chips=I0:I3,S2,S3 bin=8 useroll=yes refspec=refspec.txt emin=0.5 emax=8 \
    ccd_qe=acis_qe.fits hrma_onaxis_area=hrma_axeffa.fits hrma_vignetting=hrma_vignet.fits \
    evtfile=events.fits
  chipmap_ok "$out"
done
echo "   quiltgen2's chip norms relative to I3:"
grep -a 'CCD# .* -> ' quiltgen2.log | sed 's/^ */     /'
echo "   quiltgen's map against quiltgen2's:"
"$SUITE_BUILD/programs/quiltgen/quiltgen_mapdiff" chipmap.fits chipmap_quiltgen.fits | sed 's/^/     /'
