#!/usr/bin/env bash
# Builds the initramfs of the disk test VM: busybox-static as its shell, the
# program under test with the libraries it links, smartctl to compare with,
# the storage modules in an order that loads each after what it depends on,
# and init.sh as /init.
# Usage: build_initramfs.sh OUT.cpio KERNEL_DIR PROGRAM LAYER_PROBE
set -euo pipefail

out=$1
kernel=$2
program=$3
probe=$4
here=$(cd "$(dirname "$0")" && pwd)
# The drivers of the test's controllers, one at a time in this order so that
# disks are named in the order of their controllers.
roots=(sd_mod sg ata_piix ahci nvme virtio_pci virtio_blk virtio_scsi xhci_pci usb_storage)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init"

source "$here/initramfs.sh"
initramfs_copy_with_libraries "$root" "$program" /opt/hddid/HddID
initramfs_copy_with_libraries "$root" "$probe" /bin/layer_probe
initramfs_copy_with_libraries "$root" "$(command -v smartctl)" /bin/smartctl
initramfs_add_modules "$root" "$kernel" /lib/modules/hddid "${roots[@]}"
initramfs_pack "$root" "$out"
