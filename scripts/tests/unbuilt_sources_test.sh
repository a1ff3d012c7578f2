#!/usr/bin/env bash
# Every C++ source file of the tree belongs to a target of the build: the
# folders name their sources, so a file added to a folder but not to its
# CMakeLists.txt would otherwise go unbuilt (a test that never runs). The
# benchmarks and the fuzz targets count only in a build that has them.
#   unbuilt_sources_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/common.bash"
src=${1:?usage: unbuilt_sources_test.sh SOURCE_DIR BUILD_DIR}
src=${src%/}
build=${2:?usage: unbuilt_sources_test.sh SOURCE_DIR BUILD_DIR}
list="$build/suite_sources.txt"
[ -f "$list" ] || { echo "FAILED: $list is missing: configure the build first"; exit 1; }

optional=()
for folder in bench fuzz; do
  grep -q "^$src/$folder/" "$list" || optional+=(-path "$src/$folder" -prune -o)
done
tree_prune "$src"
missing=$(find "$src" "${prune[@]}" "${optional[@]}" -name '*.cpp' -print | sort |
  comm -23 - <(sort -u "$list"))
if [ -n "$missing" ]; then
  echo "FAILED: source files in no target of the build (add them to their folder's CMakeLists.txt):"
  sed "s#^$src/#  #" <<<"$missing"
  exit 1
fi
echo "every source file of the tree is built"
