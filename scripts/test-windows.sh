#!/usr/bin/env bash
# The Windows program, cross-built with MinGW-w64 for 64-bit and 32-bit
# Windows, and its tests under Wine's loader for each. The two presets'
# tests run at the same time, each in its own Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=(windows windows-x86)
for preset in "${presets[@]}"; do
  echo "-- build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A test_run=()
for preset in "${presets[@]}"; do
  ctest --preset "$preset" -j "$(nproc)" > "$logs/$preset.log" 2>&1 &
  test_run[$preset]=$!
done
status=0
for preset in "${presets[@]}"; do
  preset_status=0
  wait "${test_run[$preset]}" || preset_status=$?
  echo "-- test $preset"
  cat "$logs/$preset.log"
  WINEPREFIX="$PWD/build/$preset/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ "$preset_status" = 0 ] || status=$preset_status
done
exit "$status"
