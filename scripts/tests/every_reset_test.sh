#!/usr/bin/env bash
# testkit::reset_all_state (testing/reset/reset_state.cpp) resets every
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
source "$(dirname "$0")/common.bash"
src=${1:?usage: every_reset_test.sh SOURCE_DIR}
src=${src%/}
kit="$src/testing/reset/reset_state.cpp"
[ -f "$kit" ] || { echo "FAILED: $kit is missing"; exit 1; }

declare -A reached_by=(
  # The good-time test's state is part of kvpar's, which kvpar's reset resets whole.
  [kvpar/if_goodttime.h]="kvpar::reset_for_tests()"
)

# The test kit and the tests' own folders are not searched.
tree_prune "$src"
prune+=(-path "$src/testing" -prune -o -path '*/tests' -prune -o)
declaration='\breset(_[a-z0-9_]+)?_for_tests[[:space:]]*\('
checked=0
while IFS= read -r header; do
  rel=${header#"$src"/}
  checked=$((checked + 1))
  if [ -n "${reached_by[$rel]:-}" ]; then
    grep -qF "${reached_by[$rel]}" "$kit" ||
      fail "$rel is reset through ${reached_by[$rel]}, which reset_state.cpp does not call"
    continue
  fi
  grep -qF "#include \"$rel\"" "$kit" ||
    fail "$rel declares a reset for tests, and reset_state.cpp does not include it"
  names=$(grep -oE '\breset_[a-z0-9_]+_for_tests[[:space:]]*\(' "$header" | tr -d ' \t(' | sort -u)
  if grep -qE '^void reset_for_tests[[:space:]]*\(' "$header"; then
    names+=" $(grep -m1 -oE '^namespace [A-Za-z0-9_:]+' "$header" | cut -d' ' -f2)::reset_for_tests"
  fi
  for name in $names; do
    grep -qE "\b$name\(\)" "$kit" ||
      fail "$rel declares $name, which reset_state.cpp does not call"
  done
done < <(find "$src" "${prune[@]}" -name '*.h' -print | xargs grep -lE "$declaration" | sort)

[ "$checked" -gt 0 ] || fail "no header with a reset for tests found under $src"
finish "reset_state.cpp reaches the resets of all $checked headers that declare one"
