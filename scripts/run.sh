#!/usr/bin/env bash
# Sets up, builds and runs HddID. Run as root to reach the disks; the ID file
# is written beside the program, in build/release/src/platform/linux/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build --preset release
program=build/release/src/platform/linux/HddID
"$program"
echo "ID file: $(dirname "$program")/HddID.txt"
cat "$(dirname "$program")/HddID.txt"
