# Sourced by the bench scripts (from the repository's top folder).
#
# base_build COMMIT WORK TARGET...: checks COMMIT out in a temporary worktree
# under WORK (a scratch folder of the caller's) and makes a Release build of
# the targets there, with $jobs jobs (4 when it is unset); base is then that
# build folder. The caller's exit trap calls remove_base_tree, which removes
# the worktree again.
base_tree=""
base_build() {
  local commit=$1 work=$2
  shift 2
  base_tree="$work/base-tree"
  git worktree add --detach "$base_tree" "$commit" >/dev/null 2>&1
  base="$work/base-build"
  cmake -S "$base_tree" -B "$base" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$base" -j "${jobs:-4}" --target "$@" >/dev/null
}
remove_base_tree() {
  if [ -n "$base_tree" ]; then git worktree remove --force "$base_tree" >/dev/null 2>&1 || true; fi
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
