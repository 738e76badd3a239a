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
mkdir -p "$root"/{bin,dev,proc,sys,host,fleet,lib/modules/fleet}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init"
cp "$host_key" "$root/fleet/host_key"
cp "$authorized_keys" "$root/fleet/authorized_keys"

module_file() {
  local dashes=${1//_/-} underscores=${1//-/_}
  find "$kernel/modules" \( -name "$dashes.ko" -o -name "$underscores.ko" -o -name "$dashes.ko.xz" \
    -o -name "$underscores.ko.xz" \) -print -quit
}
module_depends() {
  local file=$1
  case $file in *.xz) xz -dc "$file" ;; *) cat "$file" ;; esac | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' '
}
declare -A added=()
add_module() {
  local name=$1 file dependency
  [ -z "${added[$name]:-}" ] || return 0
  file=$(module_file "$name")
  [ -n "$file" ] || { echo "build_initramfs: module $name not found under $kernel/modules" >&2; exit 1; }
  for dependency in $(module_depends "$file"); do add_module "$dependency"; done
  added[$name]=1
  case $file in
    *.xz) xz -dc "$file" > "$root/lib/modules/fleet/$name.ko" ;;
    *) cp "$file" "$root/lib/modules/fleet/$name.ko" ;;
  esac
  echo "$name" >> "$root/lib/modules/fleet/order"
}
for module in "${roots[@]}"; do add_module "$module"; done

(cd "$root" && find . | sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) > "$out"
