#!/usr/bin/env bash
# Sets up, builds and runs HddID. Run as root to reach the disks; the ID file
# is written beside the program, in build/release/src/platform/linux/. The
# program's own status is this script's: 1 when a drive was refused or the
# file could not be written, with the program's message above the file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build --preset release
program=build/release/src/platform/linux/HddID
status=0
"$program" || status=$?
echo "ID file: $(dirname "$program")/HddID.txt"
cat "$(dirname "$program")/HddID.txt" 2> /dev/null || echo "(none)"
if [ "$status" -eq 1 ]; then
  echo "HddID ended with status 1: a drive was refused or the ID file not written; its message above says which and why"
elif [ "$status" -ne 0 ]; then
  echo "HddID ended with status $status"
fi
exit "$status"
