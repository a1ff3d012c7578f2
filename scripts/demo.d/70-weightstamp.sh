#!/usr/bin/env bash
# Step 70 of the main job: per-event efficiencies. weightstamp fills EFF and
# EFFINV of a copy of the observation with QE x vignetting x exposure map,
# relative to the S3 chip.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 70 weightstamp: per-event efficiency weights"
cp "$DEMO_OUT/events.fits" "$DEMO_OUT/events_eff.fits"
run_logged "$DEMO_OUT/weightstamp.log" "$(suite_program weightstamp)" \
  evtfile="$DEMO_OUT/events_eff.fits" \
  ccd_qe="$DEMO_OUT/acis_qe.fits" \
  hrma_vignetting="$DEMO_OUT/hrma_vignet.fits" \
  exposure_correction="$DEMO_OUT/expmap.fits" \
  refccd=S3
fits_ok "$DEMO_OUT/events_eff.fits"
echo "   stamped $DEMO_OUT/events_eff.fits (messages in weightstamp.log)"
"$stat_tool" "$DEMO_OUT/events_eff.fits[EVENTS]" EFF EFFINV | sed 's/^/   /'
