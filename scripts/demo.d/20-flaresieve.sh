#!/usr/bin/env bash
# Step 20 of the main job: flare screening. flaresieve bins the observation's
# events into a 200 s light curve, cuts the bins of the background flare out
# of the S3 good-time intervals and writes the cleaned GTI file, before any
# spectrum is made. Prints the good time before and after.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 20 flaresieve: light curve and flare screening"
evt="$DEMO_OUT/events.fits"
prog="$SUITE_BUILD/programs/flaresieve/flaresieve"
[ -f "$evt" ] || { echo "flaresieve step: the observation $evt is missing (run the generate step first)"; exit 1; }
[ -x "$prog" ] || { echo "flaresieve step: $prog is not built"; exit 1; }

par="$DEMO_OUT/flaresieve.par"
cat >"$par" <<PAR
# flaresieve parameters of the main job
num_datafiles = 1
file1 = $evt
gti_file = $evt[GTI,7]
binsize = 200
clip = 3
max_sigma = 5
lc_dirty = $DEMO_OUT/lc_?_dirty.txt
flaresieve = $DEMO_OUT/lc_?_clean.txt
write_separate_chips = y
clean_gti_file = $DEMO_OUT/events_clean_gti.fits
PAR

log="$DEMO_OUT/flaresieve.log"
run_logged "$log" "$prog" "$par"
fits_ok "$DEMO_OUT/events_clean_gti.fits"
discarded=$(awk '/^ Discarded/ {print $2}' "$log")
left=$(awk '/^ Good time left/ {print $4}' "$log")
[ -n "$discarded" ] && [ -n "$left" ] || { cat "$log"; echo "flaresieve printed no summary"; exit 1; }
grep -E '^ (Calculated mean|Removing bins|Mean cleaned)' "$log" | sed 's/^ */   /'
# Both figures are printed truncated to whole seconds, so their sum may fall
# one second short of the input's good time.
echo "   good time before screening: about $((discarded + left)) s"
echo "   good time after screening:  $left s (cut: $discarded s)"
echo "   cleaned GTI: $DEMO_OUT/events_clean_gti.fits; light curves: $(cd "$DEMO_OUT" && ls lc_*_dirty.txt* lc_*_clean.txt 2>/dev/null | tr '\n' ' ')"
