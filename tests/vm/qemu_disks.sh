# QEMU's arguments for the disks of a disks.tsv table, each on a blank 4 MiB
# image in WORK. Sets DISK_ARGS (the -drive and -device arguments) and
# DISK_ROWS (each disk's table row: controller, model and serial, tab-separated).
# Sourced by the disk test and the benchmark's VM.
#   qemu_disk_arguments TABLE WORK
qemu_disk_arguments() {
  local table=$1 work=$2 controller model serial n
  DISK_ARGS=()
  DISK_ROWS=()
  while IFS=$'\t' read -r controller model serial; do
    case $controller in '#'* | '') continue ;; esac
    n=${#DISK_ROWS[@]}
    DISK_ROWS+=("$controller"$'\t'"$model"$'\t'"$serial")
    truncate -s 4M "$work/disk$n.img"
    DISK_ARGS+=(-drive "if=none,id=disk$n,file=$work/disk$n.img,format=raw")
    case $controller in
      ide.*) DISK_ARGS+=(-device "ide-hd,drive=disk$n,bus=${controller%:*},unit=${controller#*:},model=$model,serial=$serial") ;;
      ahci*) DISK_ARGS+=(-device "ide-hd,drive=disk$n,bus=${controller%:*}.${controller#*:},model=$model,serial=$serial") ;;
      nvme) DISK_ARGS+=(-device "nvme,drive=disk$n,serial=$serial,addr=0x5") ;;
      virtio) DISK_ARGS+=(-device "virtio-blk-pci,drive=disk$n,serial=$serial,addr=0x6") ;;
      *)
        echo "qemu_disk_arguments: unknown controller $controller in $table" >&2
        return 1
        ;;
    esac
  done < "$table"
}
