#!/usr/bin/env bash
# Step 95 of the main job: the event-island tools. islandsift flags, in a copy
# of the 5x5 island list, the events with charge in the outer ring (STATUS bit
# 20); islandsum writes the average 3x3 island of the 3x3 list; framepeek
# gives the bounding box and peak of the point source's weight map.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 95 island tools: islandsift, islandsum and framepeek"
cd "$DEMO_OUT"
cp islands.fits islands_flagged.fits
run_logged islandsift.log "$(suite_program islandsift)" islands_flagged.fits
fits_ok islands_flagged.fits
flagged=$("$stat_tool" "islands_flagged.fits[EVENTS][STATUS==bxxxxxxxxxxx1xxxxxxxxxxxxxxxxxxxx]" key:NAXIS2 | awk '{print $3}')
total=$("$stat_tool" "islands_flagged.fits[EVENTS]" key:NAXIS2 | awk '{print $3}')
echo "   islandsift: $flagged of $total events flagged (STATUS bit 20)"
run_logged islandsum.log "$(suite_program islandsum)" islands3.fits island_sum.fits
fits_ok island_sum.fits
echo "   islandsum: average 3x3 island written to island_sum.fits"
run_logged framepeek.log "$(suite_program framepeek)" "pointsrc_1.pha[0]"
echo "   framepeek on the point source's weight map: x $(sed -n 1p framepeek.log | tr -d ' ')-$(sed -n 2p framepeek.log | tr -d ' '), y $(sed -n 3p framepeek.log | tr -d ' ')-$(sed -n 4p framepeek.log | tr -d ' '), peak $(sed -n 5p framepeek.log | tr -d ' ') events"
