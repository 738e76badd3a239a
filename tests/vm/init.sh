#!/bin/busybox sh
# /init of the disk test VM. Loads the storage drivers, waits for the disks,
# runs the program as root between two marks in QEMU's trace and reports on
# the second serial port: the program's exit code and output, its HddID.txt
# in base64, the layer probe's lines, the disks the kernel found and what
# smartctl -i says of each. Then powers off.
. /lib/hddid/guest.sh
guest_start
guest_load_modules
# The disk count the test expects comes on the kernel command line.
guest_wait_for_disks "$(guest_setting hddid.disks)"

# A disk shows in /sys/block before the kernel has read its partition table;
# opening it waits for that, so that no read of the kernel's falls in the
# program's run.
for disk in $(guest_disks); do : < "/dev/$disk"; done

# A byte to the parallel port's data register (378h), which nothing else in
# the VM writes to, shows in QEMU's trace: "[" before the run, "]" after.
mark() { printf "$1" | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; }

report=$(guest_report_port)
{
  cd /opt/hddid
  mark '\133'
  ./HddID > /tmp/program.out 2>&1
  status=$?
  mark '\135'
  echo "##hddid## exit"
  echo $status
  echo "##hddid## output"
  cat /tmp/program.out
  echo "##hddid## HddID.txt"
  if [ -f HddID.txt ]; then base64 HddID.txt; else echo missing; fi
  echo "##hddid## probe"
  layer_probe
  echo "##hddid## disks"
  for disk in $(guest_disks); do echo "$disk $(readlink -f /sys/block/$disk)"; done
  for disk in $(guest_disks); do
    echo "##hddid## smartctl $disk"
    smartctl -i "/dev/$disk"
  done
  echo "##hddid## end"
} > $report 2>&1
poweroff -f
