#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the fuzz targets and
# the demo need, when any is missing. As root it runs apt-get; otherwise it
# prints the line to run.
set -euo pipefail
packages=(cmake g++ make pkg-config libcfitsio-dev googletest libgtest-dev libbenchmark-dev fitsverify
          clang)
# libFuzzer's runtime comes with the compiler-rt package of the installed
# clang's major version (libclang-rt-14-dev for Debian 12's clang 14).
if command -v clang >/dev/null 2>&1; then
  packages+=("libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev")
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
line="apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null
  # When clang was among them, its runtime package can be named only now.
  if [ -z "${SUITE_SETUP_AGAIN:-}" ]; then
    SUITE_SETUP_AGAIN=1 exec bash "$0"
  fi
else
  echo "These packages are missing; run as root:"
  echo "  $line"
  exit 1
fi
