#!/usr/bin/env bash
# Makes a Debian 12 kernel ready to boot under QEMU, in a cache folder:
#   CACHE/<kernel release>/vmlinux     the kernel as its uncompressed ELF image
#                                      (booted through its PVH entry, which
#                                      skips the decompression under TCG)
#   CACHE/<kernel release>/modules/    the storage, USB storage, 9p and virtio
#                                      network modules, as under kernel/
# The package comes from apt (apt-get download), the one Debian's
# linux-image-amd64 depends on. Prints the folder on standard output.
# Usage: fetch_kernel.sh CACHE
set -euo pipefail

cache=$1
mkdir -p "$cache"
# One fetch at a time per cache.
exec 9> "$cache/.lock"
flock 9
log() { echo "fetch_kernel: $*" >&2; }

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

package=$(kernel_package)
if [ -z "$package" ]; then
  log "apt knows no linux-image-amd64; updating the package lists"
  apt-get update -qq >&2
  package=$(kernel_package)
fi
[ -n "$package" ] || { log "no kernel package found"; exit 1; }
release=${package#linux-image-}
target=$cache/$release
# Bumped whenever the set of modules kept below changes.
marker=$target/ready-2
if [ -f "$marker" ]; then
  echo "$target"
  exit 0
fi

work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
deb=$(find /var/cache/apt/archives -maxdepth 1 -name "${package}_*.deb" 2>/dev/null | sort | tail -n 1)
if [ -z "$deb" ]; then
  log "downloading $package"
  if ! (cd "$work" && apt-get download -q "$package" >&2); then
    log "download failed; updating the package lists and trying again"
    apt-get update -qq >&2
    (cd "$work" && apt-get download -q "$package" >&2)
  fi
  deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
fi
log "unpacking $deb"
dpkg-deb -x "$deb" "$work/root"

# bzImage: the protected-mode code starts after (setup_sects + 1) sectors;
# payload_offset and payload_length (boot protocol 2.08) locate the
# compressed kernel within it.
u8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
bzimage=$work/root/boot/vmlinuz-$release
setup_sectors=$(u8 "$bzimage" $((0x1f1)))
payload_offset=$(u32 "$bzimage" $((0x248)))
payload_length=$(u32 "$bzimage" $((0x24c)))
start=$(((setup_sectors + 1) * 512 + payload_offset))
mkdir -p "$work/out"
payload() { dd if="$bzimage" iflag=skip_bytes,count_bytes skip="$start" count="$payload_length" bs=1M status=none; }
case $(payload | od -An -tx1 -N4 | tr -d ' ') in
  fd377a58) payload | xz -dc --single-stream > "$work/out/vmlinux" ;;
  1f8b*) payload | gzip -dc > "$work/out/vmlinux" 2>/dev/null || true ;;  # the size trailer upsets gzip
  *) log "unknown kernel compression; booting the compressed image" ;;
esac
if [ ! -s "$work/out/vmlinux" ] || [ "$(od -An -c -j1 -N3 "$work/out/vmlinux" | tr -d ' ')" != ELF ]; then
  cp "$bzimage" "$work/out/vmlinux"
fi

# The storage drivers (USB storage among them), the 9p file system over
# virtio, the virtio network card and the libraries they pull in are kept;
# the rest of the modules is not needed.
modules=$work/root/lib/modules/$release/kernel
for dir in drivers/ata drivers/scsi drivers/nvme drivers/block drivers/virtio drivers/usb block lib crypto \
  fs/9p fs/netfs fs/fscache net/9p net/core; do
  mkdir -p "$work/out/modules/$dir"
  cp -a "$modules/$dir/." "$work/out/modules/$dir/"
done
mkdir -p "$work/out/modules/drivers/net"
cp -a "$modules/drivers/net/virtio_net.ko" "$modules/drivers/net/net_failover.ko" "$work/out/modules/drivers/net/"
rm -rf "$target"
mv "$work/out" "$target"
touch "$marker"
echo "$target"
