# QEMU's arguments for the disks of a disks.tsv table, each on a blank 4 MiB
# image in WORK. Sets DISK_ARGS (the -drive and -device arguments, with the
# SCSI and USB controllers when the table has such disks) and DISK_ROWS (each
# disk's table row: controller, model and serial, tab-separated).
# Sourced by the disk test and the benchmark's VM.
#   qemu_disk_arguments TABLE WORK
# Controllers: ide.B:U (PIIX IDE bus B, unit U), ahciK:P (port P of the AHCI
# controller with id ahciK, which the caller adds), nvme (slot 5), virtio
# (virtio-blk, slot 6), scsi (scsi-hd on a virtio-scsi controller in slot 2,
# the model as its product, and no unit serial number page where the serial
# is empty), usb (usb-storage on an xHCI controller in slot 3, one port per
# disk). A comma in a value is doubled, as QEMU's options take it.
qemu_disk_arguments() {
  local table=$1 work=$2 controller model serial n scsi=0 usb=0
  DISK_ARGS=()
  DISK_ROWS=()
  local line rest
  # Split at each tab by hand: read would take a run of tabs (an empty
  # model) as one separator, as it does spaces.
  while IFS= read -r line; do
    case $line in '#'* | '') continue ;; esac
    controller=${line%%$'\t'*}
    rest=${line#*$'\t'}
    model=${rest%%$'\t'*}
    serial=${rest#*$'\t'}
    n=${#DISK_ROWS[@]}
    DISK_ROWS+=("$controller"$'\t'"$model"$'\t'"$serial")
    model=${model//,/,,}
    serial=${serial//,/,,}
    truncate -s 4M "$work/disk$n.img"
    DISK_ARGS+=(-drive "if=none,id=disk$n,file=$work/disk$n.img,format=raw")
    case $controller in
      ide.*) DISK_ARGS+=(-device "ide-hd,drive=disk$n,bus=${controller%:*},unit=${controller#*:},model=$model,serial=$serial") ;;
      ahci*) DISK_ARGS+=(-device "ide-hd,drive=disk$n,bus=${controller%:*}.${controller#*:},model=$model,serial=$serial") ;;
      nvme) DISK_ARGS+=(-device "nvme,drive=disk$n,serial=$serial,addr=0x5") ;;
      virtio) DISK_ARGS+=(-device "virtio-blk-pci,drive=disk$n,serial=$serial,addr=0x6") ;;
      scsi)
        [ $scsi -gt 0 ] || DISK_ARGS+=(-device "virtio-scsi-pci,id=scsi0,addr=0x2")
        DISK_ARGS+=(-device "scsi-hd,drive=disk$n,bus=scsi0.0,scsi-id=$scsi,lun=0,product=$model${serial:+,serial=$serial}")
        scsi=$((scsi + 1))
        ;;
      usb)
        [ $usb -gt 0 ] || DISK_ARGS+=(-device "qemu-xhci,id=xhci0,addr=0x3")
        usb=$((usb + 1))
        DISK_ARGS+=(-device "usb-storage,drive=disk$n,bus=xhci0.0,port=$usb,serial=$serial")
        ;;
      *)
        echo "qemu_disk_arguments: unknown controller $controller in $table" >&2
        return 1
        ;;
    esac
  done < "$table"
}
