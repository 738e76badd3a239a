#!/usr/bin/env bash
# The Windows program, cross-built with MinGW-w64, and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
status=0
ctest --preset windows -j "$(nproc)" || status=$?
WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
exit "$status"
