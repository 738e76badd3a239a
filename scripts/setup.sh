#!/usr/bin/env bash
# Installs what building, running and testing HddID needs on Debian 12.
# Usage: scripts/setup.sh [run|test|release|bench]   (default: test)
set -euo pipefail

build_packages=(cmake ninja-build g++ libfltk1.3-dev pkg-config)
test_packages=(
  clang clang-format llvm libclang-rt-14-dev googletest libgtest-dev strace   # tests, sanitizers, fuzzing
  acl attr                                            # the ID file's ACL and extended attributes
  xvfb xdotool x11-utils imagemagick                  # the window under a real X server
  g++-mingw-w64-x86-64-posix wine64 fonts-wine        # the Windows program under Wine
  g++-mingw-w64-i686-posix wine32:i386                # the 32-bit one under Wine's 32-bit loader
  qemu-system-x86 busybox-static smartmontools xz-utils           # the VM with emulated disks
  ansible ansible-lint yamllint dropbear-bin openssh-client openssh-sftp-server python3 sudo udev  # the fleet and its hosts
  postgresql python3-psycopg                          # the fleet's record in PostgreSQL
  python3-pytest python3-pytest-xdist python3-pytest-forked python3-pytest-mock python3-mock shellcheck python3-pycodestyle  # its ansible-test
  unzip                                               # the release packages unpacked
)
release_packages=(
  git g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix   # the clone and the Windows programs
)
bench_packages=(
  gcc libc6-dev                                            # the floor, static
  time strace util-linux smartmontools hdparm              # the timing and the peers
  qemu-system-x86 busybox-static xz-utils                  # the VM
  ansible dropbear-bin openssh-client openssh-sftp-server  # the fleet's scale (fleet.sh)
  postgresql python3-psycopg                               # its slices into one record
)

packages=("${build_packages[@]}")
architectures=()  # foreign ones that packages above come from
case ${1:-test} in
  run) ;;
  test)
    packages+=("${test_packages[@]}" "${release_packages[@]}")
    architectures+=(i386)
    ;;
  release) packages+=("${release_packages[@]}") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|release|bench]" >&2
    exit 2
    ;;
esac

# A package of a foreign architecture (name:arch) is found by apt only once
# dpkg takes that architecture and the package lists are read again below.
for architecture in "${architectures[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$architecture" || dpkg --add-architecture "$architecture"
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
