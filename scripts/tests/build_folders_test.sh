#!/usr/bin/env bash
# The build names every folder, source, test and library it needs: a copy of
# the tree with one of them missing fails at configure time with a message
# that names what is missing, and never configures without a program.
# The optional parts stay optional: without bench/, fuzz/ and the real-data
# folder the tree configures.
#   build_folders_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: build_folders_test.sh SOURCE_DIR}
source "$(dirname "$0")/common.bash"

# A fresh copy of the source tree in work/tree: everything but version
# control, build trees (they hold a CMakeCache.txt) and the main job's
# product folders.
copy_tree() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  local entry
  for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "$(basename "$entry")" in .git) continue ;; esac
    [ -f "$entry/CMakeCache.txt" ] && continue
    [ -f "$entry/.demo-steps-products" ] && continue
    cp -R "$entry" "$work/tree/"
  done
}

# configure_fails WHAT EXPECTED: configuring the copy fails and its message
# holds EXPECTED.
configure_fails() {
  rm -rf "$work/build"
  if cmake -S "$work/tree" -B "$work/build" -DSUITE_REALDATA_DIR="$work/no/realdata" \
    >"$work/cfg.out" 2>"$work/cfg.err"; then
    fail "$1: configure succeeded"
    return
  fi
  tr -s ' \n' ' ' <"$work/cfg.err" | grep -qF -- "$2" ||
    fail "$1: the message does not say \"$2\": $(cat "$work/cfg.err")"
}

# The complete tree without the optional parts configures.
copy_tree
rm -rf "$work/tree/bench" "$work/tree/fuzz"
cmake -S "$work/tree" -B "$work/build" -DSUITE_REALDATA_DIR="$work/no/realdata" >"$work/cfg.out" \
  2>"$work/cfg.err" || fail "the tree without bench/ and fuzz/ does not configure: $(cat "$work/cfg.err")"

# A folder of the suite without its CMakeLists.txt: a library (the programs
# that need it would vanish), a test-kit tool, and the benchmarks when asked for.
copy_tree
rm "$work/tree/geometry/CMakeLists.txt"
configure_fails "geometry/CMakeLists.txt removed" \
  "Folders of the suite without their CMakeLists.txt: geometry/CMakeLists.txt"
copy_tree
rm "$work/tree/testing/demogen/CMakeLists.txt"
configure_fails "testing/demogen/CMakeLists.txt removed" "testing/demogen/CMakeLists.txt"
copy_tree
rm "$work/tree/bench/CMakeLists.txt"
rm -rf "$work/build"
cmake -S "$work/tree" -B "$work/build" -DSUITE_REALDATA_DIR="$work/no/realdata" >"$work/cfg.out" \
  2>"$work/cfg.err" || fail "bench/CMakeLists.txt is needed without SUITE_BENCH: $(cat "$work/cfg.err")"
rm -rf "$work/build"
if cmake -S "$work/tree" -B "$work/build" -DSUITE_REALDATA_DIR="$work/no/realdata" -DSUITE_BENCH=ON \
  >"$work/cfg.out" 2>"$work/cfg.err"; then
  fail "SUITE_BENCH=ON without bench/CMakeLists.txt configured"
else
  tr -s ' \n' ' ' <"$work/cfg.err" | grep -qF "bench/CMakeLists.txt" ||
    fail "SUITE_BENCH=ON: the message does not name bench/CMakeLists.txt: $(cat "$work/cfg.err")"
fi

# A program's source and a test's source.
copy_tree
rm "$work/tree/programs/areaforge/areaforge.cpp"
configure_fails "areaforge.cpp removed" "Cannot find source file: areaforge.cpp"
copy_tree
rm "$work/tree/wmap/tests/stf_test.cpp"
configure_fails "stf_test.cpp removed" "Cannot find source file: tests/stf_test.cpp"

# A library that a target links but that the build does not define.
copy_tree
sed -i 's/^add_library(pixlib pixlib.cpp)$/add_library(pixlib_renamed pixlib.cpp)/;
        s/target_include_directories(pixlib /target_include_directories(pixlib_renamed /' \
  "$work/tree/platform/pixlib/CMakeLists.txt"
configure_fails "the pixlib library renamed" \
  "Target \"geometry\" has LINK_LIBRARIES_ONLY_TARGETS enabled, but it links to: pixlib which is not a target."

finish "a missing folder, source, test or library stops the configuration"
