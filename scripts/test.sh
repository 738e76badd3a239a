#!/usr/bin/env bash
# Sets up, builds and runs every test: the Linux build, the same tests under
# ASan and UBSan with a bounded fuzzing run, the plain Release build a
# packager runs (no preset, warnings not errors), and the Windows build under
# Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

echo "== format"
find src tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)
for preset in dev sanitizers; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# As a distribution builds it: no preset, the default generator, tests on.
# The tests that boot VMs or build releases already ran in dev; their
# outcome does not depend on the build type.
echo "== plain Release build"
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain -j "$jobs" --output-on-failure -LE 'vm|fleet|release'

if [ -f scripts/test-windows.sh ]; then
  echo "== windows"
  bash scripts/test-windows.sh
fi
