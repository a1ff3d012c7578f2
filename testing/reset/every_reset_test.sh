#!/usr/bin/env bash
# testkit::reset_all_state (reset_state.cpp beside this file) resets every
# process-global state of the suite before each test, by a list kept by
# hand; this test finds a reset that the list forgets. Every header of the
# libraries and programs (not of their tests, nor of the test kit) that
# declares a reset for tests, a function named reset_for_tests or
# reset_<what>_for_tests, must be included by reset_state.cpp, and each
# reset_<what>_for_tests it declares, and a reset_for_tests it declares
# outside a class (<namespace>::reset_for_tests), must be called there; a
# class's own reset_for_tests is reached through its owner. A header whose
# state is reset through another header's reset is named in reached_by
# below, with the call that resets it.
#   every_reset_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: every_reset_test.sh SOURCE_DIR}
src=${src%/}
kit="$src/testing/reset/reset_state.cpp"
[ -f "$kit" ] || { echo "FAILED: $kit is missing"; exit 1; }

declare -A reached_by=(
  # The good-time test's state is part of kvpar's, which kvpar's reset resets whole.
  [kvpar/if_goodttime.h]="kvpar::reset_for_tests()"
)

# Build trees (they hold a CMakeCache.txt) and version control are not the tree's.
prune=(-path "$src/.git" -prune -o -path "$src/testing" -prune -o -path '*/tests' -prune -o)
for entry in "$src"/*/; do
  [ -f "$entry/CMakeCache.txt" ] && prune+=(-path "${entry%/}" -prune -o)
done
declaration='\breset(_[a-z0-9_]+)?_for_tests[[:space:]]*\('
failures=0
checked=0
while IFS= read -r header; do
  rel=${header#"$src"/}
  checked=$((checked + 1))
  if [ -n "${reached_by[$rel]:-}" ]; then
    grep -qF "${reached_by[$rel]}" "$kit" ||
      { echo "FAILED: $rel is reset through ${reached_by[$rel]}, which reset_state.cpp does not call"; failures=$((failures + 1)); }
    continue
  fi
  grep -qF "#include \"$rel\"" "$kit" ||
    { echo "FAILED: $rel declares a reset for tests, and reset_state.cpp does not include it"; failures=$((failures + 1)); }
  names=$(grep -oE '\breset_[a-z0-9_]+_for_tests[[:space:]]*\(' "$header" | tr -d ' \t(' | sort -u)
  if grep -qE '^void reset_for_tests[[:space:]]*\(' "$header"; then
    names+=" $(grep -m1 -oE '^namespace [A-Za-z0-9_:]+' "$header" | cut -d' ' -f2)::reset_for_tests"
  fi
  for name in $names; do
    grep -qE "\b$name\(\)" "$kit" ||
      { echo "FAILED: $rel declares $name, which reset_state.cpp does not call"; failures=$((failures + 1)); }
  done
done < <(find "$src" "${prune[@]}" -name '*.h' -print | xargs grep -lE "$declaration" | sort)

[ "$checked" -gt 0 ] || { echo "FAILED: no header with a reset for tests found under $src"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "reset_state.cpp reaches the resets of all $checked headers that declare one"
