# Sourced by the tests of the scripts: a scratch folder, removed at exit, in
# work; fail reports a failed check and counts it; finish TEXT ends the test,
# printing TEXT when every check passed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
finish() {
  [ "$failures" -eq 0 ] && echo "$1"
  exit "$((failures > 0))"
}
# tree_prune SOURCE_DIR sets prune to the find(1) arguments that leave out
# what is not the tree's: version control and the build trees (they hold a
# CMakeCache.txt).
tree_prune() {
  prune=(-path "$1/.git" -prune -o)
  local entry
  for entry in "$1"/*/; do
    [ -f "$entry/CMakeCache.txt" ] && prune+=(-path "${entry%/}" -prune -o)
  done
}
