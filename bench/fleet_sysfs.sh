#!/usr/bin/env bash
# Makes, in FOLDER, what sysfs shows of a small server's disks, for the
# fleet benchmark's hosts to have as /sys: two SATA disks behind libata, an
# NVMe disk and a virtio disk, each with the attributes the kernel gives
# it (the SCSI layer's INQUIRY and VPD page 80h, the NVMe controller's
# model and serial number, virtio's serial) and a device number whose node
# does not exist (this machine has only vda, which the program may not
# open even as root), so that the program finds each disk and opens none.
# Usage: fleet_sysfs.sh FOLDER
set -euo pipefail

sysfs=$1
mkdir -p "$sysfs/block" "$sysfs/bus/virtio/drivers/virtio_blk"

# A whole disk NAME at PLACE (under devices/) whose device is DEVICE
# (under devices/), with its device number.
disk() {
  local name=$1 place=$2 device=$3 number=$4
  mkdir -p "$sysfs/devices/$place/$name" "$sysfs/devices/$device"
  ln -s "../devices/$place/$name" "$sysfs/block/$name"
  ln -s "$(realpath -m --relative-to="$sysfs/devices/$place/$name" "$sysfs/devices/$device")" \
    "$sysfs/devices/$place/$name/device"
  echo 0 > "$sysfs/devices/$place/$name/hidden"
  echo "$number" > "$sysfs/devices/$place/$name/dev"
}

for n in 0 1; do
  scsi=pci0000:00/0000:00:1f.2/ata$((n + 1))/host$n/target$n:0:0/$n:0:0:0
  name=sd$(printf "\\$(printf %o $((97 + n)))")
  disk "$name" "$scsi/block" "$scsi" "8:$((n * 16))"
  printf 'ATA     \n' > "$sysfs/devices/$scsi/vendor"
  printf 'BENCH SATA DISK \n' > "$sysfs/devices/$scsi/model"
  printf '\0\0\5\2\37\0\0\2ATA     BENCH SATA DISK 2.5+' > "$sysfs/devices/$scsi/inquiry"
  printf '\0\200\0\024BENCH-SATA-%d         ' "$n" > "$sysfs/devices/$scsi/vpd_pg80"
  echo 0 > "$sysfs/devices/$scsi/type"
  echo 6 > "$sysfs/devices/$scsi/scsi_level"
done

nvme=pci0000:00/0000:00:1d.0/0000:01:00.0/nvme/nvme0
disk nvme0n1 "$nvme" "$nvme" 259:0
printf '%-40s\n' 'BENCH NVME DISK' > "$sysfs/devices/$nvme/model"
printf '%-20s\n' 'BENCH-NVME' > "$sysfs/devices/$nvme/serial"
echo nqn.2014.08.org.nvmexpress:bench > "$sysfs/devices/$nvme/subsysnqn"

virtio=pci0000:00/0000:00:06.0/virtio1
disk vdb "$virtio/block" "$virtio" 254:16
ln -s "$(realpath -m --relative-to="$sysfs/devices/$virtio" "$sysfs/bus/virtio/drivers/virtio_blk")" \
  "$sysfs/devices/$virtio/driver"
echo BENCH-VIRTIO > "$sysfs/devices/$virtio/block/vdb/serial"
