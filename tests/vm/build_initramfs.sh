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
mkdir -p "$root"/{bin,dev,proc,sys,tmp,opt/hddid,lib/modules/hddid}
cp /bin/busybox "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init"

# A binary and every shared library it loads, at the paths ldd names.
copy_with_libraries() {
  local binary=$1 destination=$2
  cp "$binary" "$root$destination"
  local libraries library
  # A static binary has none: ldd then fails and names nothing.
  libraries=$(ldd "$binary" 2>/dev/null | grep -o '/[^ ]*' || true)
  for library in $libraries; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
}
copy_with_libraries "$program" /opt/hddid/HddID
copy_with_libraries "$probe" /bin/layer_probe
copy_with_libraries "$(command -v smartctl)" /bin/smartctl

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
    *.xz) xz -dc "$file" > "$root/lib/modules/hddid/$name.ko" ;;
    *) cp "$file" "$root/lib/modules/hddid/$name.ko" ;;
  esac
  echo "$name" >> "$root/lib/modules/hddid/order"
}
for module in "${roots[@]}"; do add_module "$module"; done

(cd "$root" && find . | sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) > "$out"
