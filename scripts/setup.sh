#!/usr/bin/env bash
# Installs what building, running and testing HddID needs on Debian 12.
# Usage: scripts/setup.sh [run|test]   (default: test)
set -euo pipefail

build_packages=(cmake ninja-build g++ libfltk1.3-dev pkg-config)
test_packages=(
  clang clang-format llvm libclang-rt-14-dev googletest libgtest-dev strace   # tests, sanitizers, fuzzing
  xvfb xdotool x11-utils imagemagick                  # the window under a real X server
  g++-mingw-w64-x86-64-posix wine64                   # the Windows program under Wine
  qemu-system-x86 busybox-static smartmontools xz-utils           # the VM with emulated disks
)

packages=("${build_packages[@]}")
if [ "${1:-test}" = test ]; then packages+=("${test_packages[@]}"); fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
