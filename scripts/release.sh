#!/usr/bin/env bash
# Builds every release package of the commit checked out into dist/:
#   HddID-<version>-linux-x86_64.tar.gz    the static Linux program and its window module
#   HddID-<version>-windows-x86_64.zip     HddID.exe for 64-bit Windows
#   HddID-<version>-windows-x86.zip        HddID.exe for 32-bit Windows
#   SHA256SUMS
# each with README.md and LICENSE. The packages are built from a clone of the
# commit, never from the work tree, and with the commit's time as every
# file's time, so two runs from the same commit give the same bytes.
# Usage: scripts/release.sh   (from a tree without uncommitted changes)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/setup.sh release

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the tree has uncommitted changes; commit or stash them first" >&2
  exit 1
fi
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
# What the archives record of each file besides its time.
umask 022
export TZ=UTC LC_ALL=C

work=$top/build/package
rm -rf "$work" "$top/dist"
mkdir -p "$work" "$top/dist"
git clone --quiet --no-checkout "$top" "$work/source"
git -C "$work/source" checkout --quiet --detach "$commit"

for preset in release windows windows-x86; do
  echo "== $preset"
  (
    cd "$work/source"
    cmake --preset "$preset" -DHDDID_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset "$preset"
    cpack --config "build/$preset/CPackConfig.cmake" -B "$work/cpack-$preset" >/dev/null
  )
  find "$work/cpack-$preset" -maxdepth 1 -type f \( -name '*.tar.gz' -o -name '*.zip' \) -exec mv -t "$top/dist" {} +
done

cd "$top/dist"
sha256sum HddID-* > SHA256SUMS
cat SHA256SUMS
