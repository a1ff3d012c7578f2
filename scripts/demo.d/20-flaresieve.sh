#!/usr/bin/env bash
# Step 20 of the main job: flare screening. flaresieve bins the observation's
# events into a 200 s light curve, cuts the bins of the background flare out
# of the S3 good-time intervals and writes the cleaned GTI file, before any
# spectrum is made. Prints the good time before and after.
#
# A bright flare pulls the mean that flaresieve computes (one clipping pass)
# above the quiescent rate, the more so the more events there are, and the
# limits about it then cut quiescent time. So the screening takes its mean
# from a first look at the light curve: the median rate of its bins, which
# the flare's few bins hardly move, given as the preset mean.
set -euo pipefail
source "$(dirname "$0")/common.bash"
echo "== 20 flaresieve: light curve and flare screening"
evt="$DEMO_OUT/events.fits"
prog=$(suite_program flaresieve)
[ -f "$evt" ] || { echo "flaresieve step: the observation $evt is missing (run the generate step first)"; exit 1; }
[ -x "$prog" ] || { echo "flaresieve step: $prog is not built"; exit 1; }

# The events and good time of both runs.
input="num_datafiles = 1
file1 = $evt
gti_file = $evt[GTI,7]
binsize = 200"

# The light curve alone, one line per bin (its time, then its rate in the
# ten characters after the thirteen of the time; 0 for a bin left out).
par="$DEMO_OUT/lightcurve.par"
cat >"$par" <<PAR
# flaresieve parameters of the main job: the light curve
$input
lc_dirty = $DEMO_OUT/lc_?_rates.txt
write_table_lc = y
PAR
run_logged "$DEMO_OUT/lightcurve.log" "$prog" "$par"
mean=$(awk '{ r = substr($0, 14, 10) + 0; if (r > 0) print r }' "$DEMO_OUT/lc_acis_rates.txt" | sort -g |
  awk '{ v[NR] = $1 } END { if (NR) printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
[ -n "$mean" ] || { echo "flaresieve step: the light curve $DEMO_OUT/lc_acis_rates.txt has no bin above 0"; exit 1; }
echo "   median rate of the light curve's bins: $mean cts/s"

par="$DEMO_OUT/flaresieve.par"
cat >"$par" <<PAR
# flaresieve parameters of the main job: the screening
$input
mean = $mean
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
grep -E '^ (Using preset mean|Removing bins|Mean cleaned)' "$log" | sed 's/^ */   /'
# Both figures are printed truncated to whole seconds, so their sum may fall
# one second short of the input's good time.
echo "   good time before screening: about $((discarded + left)) s"
echo "   good time after screening:  $left s (cut: $discarded s)"
echo "   cleaned GTI: $DEMO_OUT/events_clean_gti.fits; light curves: $(cd "$DEMO_OUT" && ls lc_*_dirty.txt* lc_*_clean.txt 2>/dev/null | tr '\n' ' ')"
