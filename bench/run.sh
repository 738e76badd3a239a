#!/usr/bin/env bash
# The benchmark of a start, on the host and inside the VM of the disk test.
# Run by hand as root on Debian 12:
#   bash bench/run.sh [host|vm|all]        (default: all)
# Installs what it needs, builds the program (release), the floor and the
# alternating timer, runs bench/measure.sh here and in the VM, one boot for
# each disk layout of bench/layouts/, and prints one Markdown table per
# environment and layout; the tables also go to build/bench/results/.
# RUNS, SLOW_RUNS (host) and VM_RUNS, VM_SLOW_RUNS set the counted runs;
# LAYOUTS the layouts (default: six_ata eight_ata not_ata).
set -euo pipefail

which=${1:-all}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build/bench
results=$build/results

bash "$repo/scripts/setup.sh" bench

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHDDID_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target hddid
# The program and the floor each write HddID.txt beside themselves, so each
# runs from a folder of its own.
mkdir -p "$build/run/program" "$build/run/floor" "$results"
cp "$build/src/platform/linux/HddID" "$build/run/program/HddID"
gcc -O2 -static -Wall -Wextra -Werror -o "$build/run/floor/floor" "$here/floor.c"
gcc -O2 -static -Wall -Wextra -Werror -o "$build/run/alternate" "$here/alternate.c" -lm

today=$(date -u +%Y-%m-%d)
libraries() { { ldd "$1" 2> /dev/null || echo none; } | awk '{ printf "%s ", $1 }'; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)

if [ "$which" = all ] || [ "$which" = host ]; then
  echo "bench: on the host" >&2
  rm -rf "$results/host"
  sh "$here/measure.sh" "$build/run/program/HddID" "$build/run/floor/floor" "$build/run/alternate" "$results/host" \
    "${RUNS:-1000}" "${SLOW_RUNS:-100}"
  bash "$here/report.sh" "Host ($today)" "$results/host" 1.15 "CPU: $cpu, $(nproc) cores" \
    "kernel: $(uname -r)" "program's shared libraries: $(libraries "$build/run/program/HddID")" \
    | tee "$results/host.md"
fi

# The most a start may take over the floor's time in each layout, with ATA
# disks or without: the floor sends each disk the least its identity needs.
target() { echo 1.10; }

if [ "$which" = all ] || [ "$which" = vm ]; then
  cache=${HDDID_VM_CACHE:-${HOME:-$build}/.cache/hddid-vm}
  for layout in ${LAYOUTS:-six_ata eight_ata not_ata}; do
    echo "bench: in the VM (TCG), $layout" >&2
    bash "$here/run_vm.sh" "$build/run/program/HddID" "$build/run/floor/floor" "$build/run/alternate" "$cache" \
      "$build/vm" "$here/layouts/$layout.tsv" "${VM_RUNS:-500}" "${VM_SLOW_RUNS:-50}"
    rm -rf "$results/vm-$layout"
    cp -r "$build/vm/out" "$results/vm-$layout"
    mapfile -t machine < "$results/vm-$layout/machine"
    bash "$here/report.sh" "VM, $layout: QEMU TCG, -smp 1, on the host above ($today)" "$results/vm-$layout" \
      "$(target "$layout")" "host CPU: $cpu" "layout: bench/layouts/$layout.tsv" "${machine[@]}" \
      | tee "$results/vm-$layout.md"
  done
fi
