#!/usr/bin/env bash
# Step 90 of the main job: a background for the observation. quietfill
# re-projects a copy of the blank-sky background list: detector coordinates
# from its chip coordinates, sky coordinates with aspect records drawn from
# the observation's aspect offsets inside the cleaned good time, and the
# observation's nominal pointing as the sky WCS.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 90 quietfill: the blank-sky background re-projected onto the observation"
cd "$DEMO_OUT"
cp bg_events.fits bg_reprojected.fits
cat >quietfill.par <<PAR
evt_file = events.fits
aoff1_file = aspoff.fits
gti_file = events_clean_gti.fits
bg_file = bg_reprojected.fits
PAR
run_logged quietfill.log "$(suite_program quietfill)" quietfill.par
fits_ok bg_reprojected.fits
echo "   $(grep -a 'POINTS' quietfill.log | sed 's/^ *//') aspect records inside the good time"
echo "   before: $("$stat_tool" "bg_events.fits[EVENTS]" key:RA_NOM key:ROLL_NOM | tr '\n' ' ')"
echo "   after:  $("$stat_tool" "bg_reprojected.fits[EVENTS]" key:RA_NOM key:ROLL_NOM | tr '\n' ' ')"
"$stat_tool" "bg_reprojected.fits[EVENTS]" X Y | sed 's/;.*//; s/^/   background /'
# The observation's own particle events cover the same chips on the sky.
"$stat_tool" "events.fits[EVENTS]" X Y | sed 's/;.*//; s/^/   observation /'
