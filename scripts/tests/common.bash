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
