#!/usr/bin/env bash
# Step 30 of the main job: region spectra. The region image is a 1024 x 1024
# grid of sky pixels (pixel i is sky pixel i + 3499) whose WCS is a small text
# file; the regions are text descriptions on it: a circle about the point
# source, and a circle and two annuli about the cluster. Only the events of
# the cleaned good time are read (cfitsio's gtifilter), and the spectra take
# their exposure from the cleaned GTI. Each region's file holds its weight map
# (events in detector bins, 0.5-7 keV) and its spectrum.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 30 photbinner: spectra of the point source and of the cluster in a circle and two annuli"
cd "$DEMO_OUT"
cat >regwcs.txt <<WCS
crval1 = 187.2779154
crval2 = 2.0523883
crpix1 = 597.5
crpix2 = 597.5
cdelt1 = -1.3666666667e-04
cdelt2 = 1.3666666667e-04
ctype1 = RA---TAN
WCS
echo "circle 617 582 12 1" >pointsrc.reg
printf 'circle 361 731 40 1\nannulus 361 731 40 100 2\nannulus 361 731 100 200 3\n' >cluster.reg
rm -f pointsrc_*.pha cluster_*.pha
for src in pointsrc cluster; do
  run_logged "photbinner_$src.log" "$(suite_program photbinner)" \
    evtfile="events.fits[EVENTS][gtifilter('events_clean_gti.fits')]" \
    gtifile=events_clean_gti.fits \
    regwcs=regwcs.txt reg="$src.reg" nxreg=1024 nyreg=1024 \
    edetmapmin=500 edetmapmax=7000 o="$src"
done
for f in pointsrc_1.pha cluster_1.pha cluster_2.pha cluster_3.pha; do
  fits_ok "$f"
  counts=$("$stat_tool" "$f[SPECTRUM]" sum:COUNTS | awk '{print $3}')
  exposure=$("$stat_tool" "$f[SPECTRUM]" key:EXPOSURE | awk '{print $3}')
  size=$("$stat_tool" "$f[0]" key:NAXIS1 key:NAXIS2 | awk '{printf "%s%s", sep, $3; sep="x"}')
  printf '   %-14s %6s counts, exposure %s s, weight map %s bins of 8 pixels\n' "$f" "$counts" \
    "$exposure" "$size"
done
