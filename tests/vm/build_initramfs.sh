#!/usr/bin/env bash
# Builds the initramfs of a test or benchmark guest: busybox-static as its
# shell, INIT as /init with the guest's common steps (guest.sh) beside it,
# the storage modules in an order that loads each after what it depends on,
# and each FILE at its DESTINATION with the shared libraries it links.
# Usage: build_initramfs.sh OUT.cpio KERNEL_DIR INIT [FILE=DESTINATION]...
# The disk test's guest takes the program, the layer probe and smartctl; the
# benchmark's the program, the floor, the peers and the timer; the fleet
# test's its SSH keys, and in GUEST_MODULES the 9p and network modules too.
set -euo pipefail

out=$1
kernel=$2
init=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# The drivers of the tests' controllers, one at a time in this order so that
# disks are named in the order of their controllers.
read -r -a roots <<< "${GUEST_MODULES:-sd_mod sg ata_piix ahci nvme virtio_pci virtio_blk virtio_scsi xhci_pci usb_storage}"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/hddid}
cp /bin/busybox "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init"
cp "$here/guest.sh" "$root/lib/hddid/guest.sh"

source "$here/initramfs.sh"
for file in "$@"; do
  initramfs_copy_with_libraries "$root" "${file%=*}" "${file##*=}"
done
initramfs_add_modules "$root" "$kernel" /lib/modules/hddid "${roots[@]}"
initramfs_pack "$root" "$out"
