#!/usr/bin/env bash
# Builds the initramfs of the fleet test's guests: busybox-static as the
# shell of init, the storage, 9p and network modules in an order that loads
# each after what it depends on, the guest's SSH host key and the key the
# test logs in with, and init.sh as /init. Everything else a guest runs
# (the SSH server, Python) comes from the host's root file system over 9p.
# Usage: build_initramfs.sh OUT.cpio KERNEL_DIR HOST_KEY AUTHORIZED_KEYS
set -euo pipefail

out=$1
kernel=$2
host_key=$3
authorized_keys=$4
here=$(cd "$(dirname "$0")" && pwd)
# The disk controllers' drivers first, in the order of their controllers so
# that disks are named in that order, then the root file system and network.
roots=(sd_mod sg ata_piix ahci nvme virtio_pci virtio_blk 9pnet_virtio 9p virtio_net)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,host,fleet}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init"
cp "$host_key" "$root/fleet/host_key"
cp "$authorized_keys" "$root/fleet/authorized_keys"

source "$here/../vm/initramfs.sh"
initramfs_add_modules "$root" "$kernel" /lib/modules/fleet "${roots[@]}"
initramfs_pack "$root" "$out"
