#!/usr/bin/env bash
# The main job's output folder: scripts/demo-steps.sh empties only a folder
# that it made (its marker file inside) or an empty one, and refuses any
# other, leaving it as it was. The steps are run with a stand-in generator
# that fails at once, so only the handling of the folder is tested.
set -uo pipefail
steps="$(cd "$(dirname "$0")/.." && pwd)/demo-steps.sh"
source "$(dirname "$0")/common.bash"
mkdir -p "$work/build/testing/demogen"
printf '#!/bin/sh\nexit 7\n' >"$work/build/testing/demogen/demogen"
chmod +x "$work/build/testing/demogen/demogen"
# run FOLDER: the steps on FOLDER; sets status and out.
run() {
  out=$(SUITE_BUILD="$work/build" DEMO_OUT="$1" DEMO_ROWS=12000 bash "$steps" 2>&1)
  status=$?
}
marker=.demo-steps-products

# A folder of the user's: refused, its files as they were.
mkdir "$work/mine"
echo "keep me" >"$work/mine/notes.txt"
run "$work/mine"
[ "$status" -ne 0 ] || fail "a folder of the user's was accepted"
grep -q "^demo-steps: $work/mine holds files that it did not write" <<<"$out" || fail "no refusal message: $out"
[ "$(cat "$work/mine/notes.txt")" = "keep me" ] || fail "the user's file changed"
[ "$(ls -A "$work/mine")" = notes.txt ] || fail "the user's folder gained files: $(ls -A "$work/mine")"

# A file named as the folder: refused, unchanged.
echo "a file" >"$work/plain"
run "$work/plain"
[ "$status" -ne 0 ] || fail "a file was accepted as the output folder"
grep -q "^demo-steps: $work/plain is not a folder" <<<"$out" || fail "no refusal message: $out"
[ "$(cat "$work/plain")" = "a file" ] || fail "the file named as the folder changed"

# A folder that holds only a file named as the marker but not made by it
# would be emptied: the marker's text must be the script's own.
mkdir "$work/fake"
echo "not the marker" >"$work/fake/$marker"
echo "keep me" >"$work/fake/notes.txt"
run "$work/fake"
[ "$status" -ne 0 ] || fail "a folder with a foreign marker was accepted"
[ -f "$work/fake/notes.txt" ] || fail "the folder with a foreign marker was emptied"

# A new folder and an empty one: used, with the marker; the stand-in
# generator then stops the steps.
for d in "$work/new/sub" "$work/empty"; do
  [ "$d" = "$work/empty" ] && mkdir "$d"
  run "$d"
  [ "$status" -ne 0 ] || fail "the stand-in generator did not stop the steps in $d"
  [ -f "$d/$marker" ] || fail "no marker in $d: $out"
done

# A folder the script made: emptied of an earlier run's files, marker kept.
touch "$work/empty/old_product.fits"
mkdir "$work/empty/old_folder"
run "$work/empty"
[ -e "$work/empty/old_product.fits" ] && fail "an earlier product was left in the folder"
[ -e "$work/empty/old_folder" ] && fail "an earlier folder was left in the folder"
[ -f "$work/empty/$marker" ] || fail "the marker went"

# A symbolic link to a folder the script made: the folder is emptied, the
# link stays a link.
ln -s "$work/empty" "$work/link"
touch "$work/empty/old_product.fits"
run "$work/link"
[ -L "$work/link" ] || fail "the link was replaced"
[ -e "$work/empty/old_product.fits" ] && fail "the linked folder was not emptied"

finish "all output-folder cases pass"
