#!/usr/bin/env bash
# End-to-end test of the program on emulated disks: boots a small Linux VM
# under QEMU with the disks of disks.tsv on the PIIX IDE controller, two AHCI
# controllers, virtio-scsi, USB, NVMe and virtio; runs the program there as
# root; checks its HddID.txt byte for byte against expected_HddID.txt and
# each ATA disk's model and serial against what smartctl -i reports in the
# same VM; and checks from QEMU's trace of the commands each emulated disk
# executed that during the run every ATA disk among drives 0 to 7 received
# SMART ENABLE OPERATIONS and IDENTIFY DEVICE and nothing else, and no other
# disk an ATA command. The layer probe's lines, from the same VM, are
# compared with expected_layer_probe.txt.
# Usage: run_vm_test.sh PROGRAM CACHE_DIR WORK_DIR LAYER_PROBE
set -euo pipefail

program=$1
cache=$2
work=$3
probe=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

kernel=$("$here/fetch_kernel.sh" "$cache")
rm -rf "$work"
mkdir -p "$work"
"$here/build_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$here/init.sh" "$program=/opt/hddid/HddID" \
  "$probe=/bin/layer_probe" "$(command -v smartctl)=/bin/smartctl"

# The PCI slot of each controller, as it shows in the disks' sysfs paths.
declare -A slot=([ide]=0000:00:01.1 [scsi]=0000:00:02.0 [usb]=0000:00:03.0 [ahci0]=0000:00:04.0
  [nvme]=0000:00:05.0 [virtio]=0000:00:06.0 [ahci1]=0000:00:07.0)
controllers=(-device ahci,id=ahci0,addr=0x4 -device ahci,id=ahci1,addr=0x7)
# The parallel port takes init.sh's marks around the program's run.
marker=(-chardev null,id=marker -device isa-parallel,chardev=marker)
# The commands the emulated disks execute: ATA on PIIX (its register writes,
# then the command) and AHCI (the command FIS), SCSI on virtio-scsi and USB,
# NVMe's own, and virtio-blk's requests.
trace_events=(parallel_ioport_write ide_ioport_write ide_exec_cmd handle_cmd_fis_dump scsi_req_parsed
  pci_nvme_admin_cmd pci_nvme_io_cmd virtio_blk_handle_read virtio_blk_handle_write)
tracing=(-D "$work/trace.log")
for event in "${trace_events[@]}"; do tracing+=(-trace "enable=$event"); done
source "$here/qemu_disks.sh"
qemu_disk_arguments "$here/disks.tsv" "$work" || fail "bad disk table"
disks=("${DISK_ARGS[@]}")
rows=("${DISK_ROWS[@]}")

# KVM only where the processor offers virtualisation and /dev/kvm opens;
# elsewhere (and when a KVM boot goes wrong) TCG.
accelerators=(tcg)
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then accelerators=(kvm tcg); fi
boot() {
  timeout 240 qemu-system-x86_64 -nodefaults -machine "pc,accel=$1" -cpu max -m 512 -smp 1 -no-reboot \
    -display none -monitor none -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 quiet hddid.disks=${#rows[@]}" \
    -serial "file:$work/console.log" -serial "file:$work/report.log" \
    "${marker[@]}" "${tracing[@]}" "${controllers[@]}" "${disks[@]}" > "$work/qemu.log" 2>&1
}
for accelerator in "${accelerators[@]}"; do
  rm -f "$work/report.log" "$work/trace.log"
  echo "booting under $accelerator"
  if boot "$accelerator" && grep -q '^##hddid## end' "$work/report.log"; then break; fi
  echo "no report from the VM under $accelerator; QEMU said:" >&2
  tail -n 20 "$work/qemu.log" "$work/console.log" >&2 || true
done
grep -q '^##hddid## end' "$work/report.log" || fail "the VM did not report"

section() { awk -v name="##hddid## $1" '$0 == name { on = 1; next } /^##hddid## / { on = 0 } on' "$work/report.log"; }
[ "$(section exit)" = 0 ] || fail "the program exited with $(section exit)"
[ -z "$(section output)" ] || fail "the program printed: $(section output)"
section HddID.txt | base64 -d > "$work/HddID.txt" || fail "no HddID.txt"
cmp "$here/expected_HddID.txt" "$work/HddID.txt" || {
  od -c "$work/HddID.txt" >&2
  fail "HddID.txt differs from expected_HddID.txt"
}
section probe > "$work/layer_probe.txt"
diff -u "$here/expected_layer_probe.txt" "$work/layer_probe.txt" >&2 || fail "the layer probe's lines differ"
[ "$(section disks | wc -l)" = "${#rows[@]}" ] || fail "the VM found these disks: $(section disks)"

# The identity smartctl reports for the disk with this serial, with the
# sysfs path of the disk it came from.
trim() { sed -e 's/^ *//' -e 's/ *$//'; }
smartctl_field() { sed -n "s/^$2: *//p" <<< "$1" | trim; }
smartctl_report_with_serial() {
  local disk
  for disk in $(section disks | cut -d' ' -f1); do
    local report
    report=$(section "smartctl $disk")
    if [ "$(smartctl_field "$report" 'Serial Number')" = "$1" ]; then
      echo "$(section disks | awk -v d="$disk" '$1 == d { print $2 }')"
      echo "$report"
      return
    fi
  done
}

# Every ATA disk among the first eight drives, as smartctl sees it, in
# drive order: the program must have listed exactly these.
from_smartctl=()
for n in "${!rows[@]}"; do
  IFS=$'\t' read -r controller model serial <<< "${rows[$n]}"
  case $controller in
    nvme | virtio | scsi | usb)
      # Not ATA: present in the VM, absent from the program's list.
      section disks | grep -qF "/${slot[$controller]}/" || fail "no $controller disk in the VM"
      continue
      ;;
  esac
  serial=$(trim <<< "$serial")
  found=$(smartctl_report_with_serial "$serial")
  [ -n "$found" ] || fail "smartctl reports no disk with serial '$serial'"
  path=$(head -n 1 <<< "$found")
  [[ $path == *"/${slot[${controller%%[.:]*}]}/"* ]] || fail "the disk with serial '$serial' sits at $path"
  reported_model=$(smartctl_field "$found" 'Device Model')
  [ "$reported_model" = "$(trim <<< "$model")" ] || fail "smartctl reports model '$reported_model' for '$serial'"
  if [ "$n" -lt 8 ]; then from_smartctl+=("$reported_model" "$serial"); fi
done
mapfile -t from_program < <(tr -d '\r' < "$work/HddID.txt")
[ "${from_program[*]}" = "${from_smartctl[*]}" ] || fail "the program listed '${from_program[*]}', smartctl '${from_smartctl[*]}'"

# The commands of the run as disk_commands.awk lists them, in drive order:
# each ATA disk among drives 0 to 7 receives SMART ENABLE OPERATIONS (B0h,
# D8h, the 4Fh/C2h signature) and IDENTIFY DEVICE (ECh), nothing else; the
# SCSI and USB disks refuse SMART ENABLE OPERATIONS as ATA PASS-THROUGH (16)
# and (12) and receive nothing else, the version probe none; the NVMe and
# virtio disks receive nothing. AHCI controllers are numbered in the order
# the run reaches them.
expected_disk_commands() {
  local n controller model serial device
  declare -A ahci_number=()
  for n in "${!rows[@]}"; do
    [ "$n" -lt 8 ] || break
    IFS=$'\t' read -r controller model serial <<< "${rows[$n]}"
    case $controller in
      ide.*) device=$controller ;;
      ahci*)
        [ -n "${ahci_number[${controller%%:*}]:-}" ] || ahci_number[${controller%%:*}]=$((${#ahci_number[@]} + 1))
        device="ahci#${ahci_number[${controller%%:*}]}:${controller#*:}"
        ;;
      scsi | usb)
        printf 'scsi %s length %s\n' 85 0 a1 0
        continue
        ;;
      *) continue ;;
    esac
    echo "$device b0 features d8 count 01 lba 01 4f c2"
    echo "$device ec features 00 count 01 lba 01 00 00"
  done
}
awk -f "$here/disk_commands.awk" "$work/trace.log" > "$work/disk_commands.txt"
diff -u <(expected_disk_commands) "$work/disk_commands.txt" >&2 || fail "the disks received other commands than expected"
echo "PASS: ${#rows[@]} disks; HddID.txt as expected and as smartctl reports; each disk received only its commands"
