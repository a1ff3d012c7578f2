#!/usr/bin/env bash
# The installed layout: `cmake --install` of the build in SUITE_BUILD puts
# exactly the eleven programs and the addrmf stand-in into PREFIX/bin; the
# main job runs with them (SUITE_PREFIX); and smearforge finds addrmf on the
# PATH once PREFIX/bin is on it, summing ready-made matrices.
set -uo pipefail
: "${SUITE_BUILD:?SUITE_BUILD must name the build folder}"
steps="$(cd "$(dirname "$0")/.." && pwd)/demo-steps.sh"
source "$(dirname "$0")/common.bash"
prefix="$work/acis"
cmake --install "$SUITE_BUILD" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
want="addrmf areaforge flaresieve framepeek islandsift islandsum photbinner quietfill quiltgen quiltgen2 smearforge weightstamp"
[ "$(ls -A "$prefix")" = bin ] || fail "the prefix holds more than bin/: $(ls -A "$prefix" | tr '\n' ' ')"
got=$(ls -A "$prefix/bin" | sort | tr '\n' ' ')
[ "$got" = "$want " ] || fail "bin/ holds: $got"

out="$work/demo-out"
SUITE_PREFIX="$prefix" DEMO_OUT="$out" DEMO_ROWS=12000 bash "$steps" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; fail "the main job failed with the installed programs"; }
grep -q "^programs: $prefix/bin (installed)$" "$work/demo.log" || fail "the main job did not run the installed programs"

# Ready-made matrices, one for every band of 128 rows of CCD 0..7 (each the
# demo's matrix of the outer annulus): the annulus spans several bands, so
# smearforge sums them with addrmf.
if [ -f "$out/cluster_3.rmf" ]; then
  mkdir "$out/psu"
  for c in 0 1 2 3 4 5 6 7; do
    for lo in 1 129 257 385 513 641 769 897; do
      ln -s ../cluster_3.rmf "$out/psu/ccd${c}_y${lo}-$((lo + 127)).rmf"
    done
  done
  cp "$out/cluster_3.pha" "$out/annulus.pha"
  # sum_matrices SEARCH_PATH PROGRAM LOG: the summing run with PATH=SEARCH_PATH.
  sum_matrices() {
    (cd "$out" && PATH="$1" "$2" phafile=annulus.pha o=summed.rmf ref_pi_rmf=ref_pi.rmf \
      PSUcorrRMF=yes PSUpath=psu evtfile=events.fits) >"$3" 2>&1
  }
  # Without addrmf on the PATH (smearforge named by its full path) there is no sum.
  sum_matrices /usr/bin:/bin "$prefix/bin/smearforge" "$work/nopath.log" &&
    fail "smearforge summed without addrmf on the PATH"
  grep -q "addrmf" "$work/nopath.log" || fail "no message about addrmf: $(cat "$work/nopath.log")"
  sum_matrices "$prefix/bin:/usr/bin:/bin" smearforge "$work/smearforge.log" ||
    fail "smearforge with PREFIX/bin on the PATH failed: $(cat "$work/smearforge.log")"
  grep -q "^ *addrmf @" "$work/smearforge.log" || fail "smearforge did not run addrmf: $(cat "$work/smearforge.log")"
  [ -f "$out/summed.rmf" ] || fail "no summed matrix"
  if command -v fitsverify >/dev/null 2>&1 && [ -f "$out/summed.rmf" ]; then
    fitsverify -q "$out/summed.rmf" | grep -q '^verification OK' || fail "the summed matrix does not verify"
  fi
else
  fail "the main job left no cluster_3.rmf"
fi

finish "the installed layout works"
