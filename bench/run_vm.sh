#!/usr/bin/env bash
# Runs bench/measure.sh inside a QEMU VM (TCG) on the emulated disks of one
# of bench/layouts/ (six or eight ATA disks among drives 0 to 7, or eight
# drives none of which is ATA), so that a start takes the whole path: eight
# opens and the commands on real (emulated) controllers.
# The guest is built as the disk test's (tests/vm/build_initramfs.sh: its
# kernel, modules and common init steps), with bench/vm_init.sh as /init and
# the program, the floor, the peers, the alternating timer, GNU time and
# strace with their libraries.
#   run_vm.sh PROGRAM FLOOR ALTERNATE CACHE_DIR WORK_DIR LAYOUT [RUNS SLOW_RUNS]
# Leaves the VM's result files in WORK_DIR/out/.
set -euo pipefail

program=$1
floor=$2
alternate=$3
cache=$4
work=$5
layout=$6
runs=${7:-500}
slow_runs=${8:-50}
here=$(cd "$(dirname "$0")" && pwd)
vm_test=$here/../tests/vm
fail() {
  echo "run_vm: $*" >&2
  exit 1
}

kernel=$("$vm_test/fetch_kernel.sh" "$cache")
rm -rf "$work"
mkdir -p "$work/out"
# The disk test's kernel, modules and common init steps, with this /init
# and what the measurement runs.
"$vm_test/build_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$here/vm_init.sh" \
  "$here/measure.sh=/bench/measure.sh" "$alternate=/bench/alternate" \
  "$program=/opt/hddid/HddID" "$floor=/opt/floor/floor" \
  /usr/bin/time=/usr/bin/time "$(command -v lsblk)=/usr/bin/lsblk" "$(command -v hdparm)=/usr/sbin/hdparm" \
  "$(command -v smartctl)=/usr/sbin/smartctl" "$(command -v strace)=/usr/bin/strace"

# The disks, in the disk test's slots and with its controllers.
controllers=(-device ahci,id=ahci0,addr=0x4 -device ahci,id=ahci1,addr=0x7)
source "$vm_test/qemu_disks.sh"
qemu_disk_arguments "$layout" "$work" || fail "bad disk table"
disks=("${DISK_ARGS[@]}")
count=${#DISK_ROWS[@]}

echo "run_vm: booting (TCG); $runs runs of the fast commands, $slow_runs of the slow ones" >&2
timeout 3000 qemu-system-x86_64 -nodefaults -machine pc,accel=tcg -cpu max -m 1024 -smp 1 -no-reboot \
  -display none -monitor none -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet hddid.disks=$count bench.runs=$runs bench.slow_runs=$slow_runs" \
  -serial "file:$work/console.log" -serial "file:$work/report.log" \
  "${controllers[@]}" "${disks[@]}" > "$work/qemu.log" 2>&1 || true
grep -q '^##bench## end' "$work/report.log" || {
  tail -n 30 "$work/qemu.log" "$work/console.log" "$work/report.log" >&2 || true
  fail "the VM did not report"
}

section() { awk -v name="##bench## $1" '$0 == name { on = 1; next } /^##bench## / { on = 0 } on' "$work/report.log"; }
[ "$(section status)" = 0 ] || {
  section measure.log >&2
  fail "measure.sh failed in the VM"
}
for name in machine times.tsv rss.tsv syscalls.tsv drives.txt trace-HddID.txt trace-floor.txt; do
  section "$name" > "$work/out/$name"
done
section HddID.txt | base64 -d > "$work/out/HddID.txt"
section 'floor HddID.txt' | base64 -d > "$work/out/floor-HddID.txt"
# The floor is only a floor if it did the same job.
cmp -s "$work/out/HddID.txt" "$work/out/floor-HddID.txt" || fail "the floor's HddID.txt differs from the program's"
# Where ATA disks are among drives 0 to 7, both identified them.
ata_drives=$(printf '%s\n' "${DISK_ROWS[@]:0:8}" | grep -c -e '^ide' -e '^ahci' || true)
[ "$ata_drives" = 0 ] || [ -s "$work/out/HddID.txt" ] || fail "the program identified no drive in the VM"
