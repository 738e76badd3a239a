# The commands the emulated disks received while the program ran, read from
# QEMU's trace between the two marks init.sh writes to the parallel port
# (event parallel_ioport_write, data register: "[" before the run, "]" after
# it). One line per command, in the order received:
#   DEVICE COMMAND features FF count CC lba LOW MID HIGH   an ATA command
#   scsi OPCODE length N                                   a SCSI command
#   nvme NAME, virtio read, virtio write                   the others
# An ATA DEVICE is ide.B:U for the PIIX controller's bus B, unit U (events
# ide_ioport_write and ide_exec_cmd), and ahci#N:P for port P of the N-th
# AHCI controller to execute a command in the run (handle_cmd_fis_dump).
# SCSI commands (scsi_req_parsed) are those of the virtio-scsi and USB disks;
# the REQUEST SENSE that the kernel's USB storage driver sends after a failed
# command is its own and left out. Prints "no marks" when the trace holds no
# complete run.

# Plain awk (Debian's mawk): hexadecimal read by hand.
function number(text, value, i) {
  sub(/^0x/, "", text)
  value = 0
  for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
  return value
}
function hex(text) { return sprintf("%02x", number(text)) }

/^parallel_ioport_write .*addr 0x00 val 0x5b/ { running = 1; marked = 1; next }
/^parallel_ioport_write .*addr 0x00 val 0x5d/ { if (running) ended = 1; running = 0; next }
!running { next }

# A PIIX register write: the port tells the bus (0x1f0 or 0x170 and up), the
# values stay on the bus until the command register starts a command.
/^ide_ioport_write / {
  port = number(substr($0, index($0, "@ ") + 2, 5))
  register = substr($0, index($0, "(") + 1, index($0, ")") - index($0, "(") - 1)
  value = $0
  sub(/.*; val /, "", value)
  sub(/;.*/, "", value)
  bus = $0
  sub(/.*; bus /, "", bus)
  sub(/ .*/, "", bus)
  piix_bus[bus] = (port >= 496 && port <= 503) ? 0 : 1  # 1F0h-1F7h: the primary bus
  piix[bus, register] = hex(value)
  next
}

# An AHCI command: its register FIS comes as a hex dump on the lines after.
/^handle_cmd_fis_dump / {
  controller = $2
  sub(/\[.*/, "", controller)
  port = $2
  sub(/.*\[/, "", port)
  sub(/\].*/, "", port)
  if (!(controller in ahci_number)) ahci_number[controller] = ++ahci_controllers
  fis_device = "ahci#" ahci_number[controller] ":" port
  want_fis = 1
  next
}
want_fis && /^0x00: / {
  # 27h, flags, command, features, LBA low, mid, high, device, ..., count at 12.
  fis = sprintf("features %s count %s lba %s %s %s", $5, $14, $6, $7, $8)
  want_fis = 0
  next
}

/^ide_exec_cmd / {
  bus = $0
  sub(/.*bus /, "", bus)
  sub(/;.*/, "", bus)
  command = $0
  sub(/.*cmd /, "", command)
  command = hex(command)
  if (fis != "") {
    print fis_device, command, fis
    fis = ""
  } else {
    unit = int(number(piix[bus, "Device/Head"]) / 16) % 2
    printf "ide.%d:%d %s features %s count %s lba %s %s %s\n", piix_bus[bus], unit, command, piix[bus, "Features"],
      piix[bus, "Sector Count"], piix[bus, "Sector Number"], piix[bus, "Cylinder Low"], piix[bus, "Cylinder High"]
  }
  next
}

/^scsi_req_parsed / {
  command = $0
  sub(/.* command /, "", command)
  length_field = command
  sub(/ .*/, "", command)
  sub(/.* length /, "", length_field)
  if (command != 3) printf "scsi %02x length %d\n", command, length_field
  next
}

/^pci_nvme_(admin|io)_cmd / {
  name = $0
  sub(/.*opname /, "", name)
  print "nvme", name
  next
}

/^virtio_blk_handle_(read|write) / {
  print "virtio", $1 ~ /read/ ? "read" : "write"
  next
}

END { if (!marked || !ended) print "no marks" }
