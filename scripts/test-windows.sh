#!/usr/bin/env bash
# The Windows program, cross-built with MinGW-w64 for 64-bit and 32-bit
# Windows, and its tests under Wine's loader for each.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for preset in windows windows-x86; do
  echo "-- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)" || status=$?
  WINEPREFIX="$PWD/build/$preset/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
done
exit "$status"
