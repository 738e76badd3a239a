#!/bin/busybox sh
# /init of the disk test VM. Loads the storage drivers, waits for the disks,
# runs the program as root between two marks in QEMU's trace and reports on
# the second serial port (ttyS1), apart from the kernel's console: the
# program's exit code and output, its HddID.txt in base64, the layer probe's
# lines, the disks the kernel found and what smartctl -i says of each. Then
# powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in $(cat /lib/modules/hddid/order); do
  insmod "/lib/modules/hddid/$module.ko" || echo "init: insmod $module failed" > /dev/console
done

# The disk count the test expects comes on the kernel command line.
expected=$(sed -n 's/.*hddid.disks=\([0-9]*\).*/\1/p' /proc/cmdline)
disks() { ls /sys/block | grep -v -e '^loop' -e '^ram' -e '^zram'; }
waited=0
while [ "$(disks | wc -l)" -lt "${expected:-1}" ] && [ $waited -lt 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done

# A disk shows in /sys/block before the kernel has read its partition table;
# opening it waits for that, so that no read of the kernel's falls in the
# program's run.
for disk in $(disks); do : < "/dev/$disk"; done

# A byte to the parallel port's data register (378h), which nothing else in
# the VM writes to, shows in QEMU's trace: "[" before the run, "]" after.
mark() { printf "$1" | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; }

report=/dev/ttyS1
stty -F $report raw -echo 2>/dev/null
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
  for disk in $(disks); do echo "$disk $(readlink -f /sys/block/$disk)"; done
  for disk in $(disks); do
    echo "##hddid## smartctl $disk"
    smartctl -i "/dev/$disk"
  done
  echo "##hddid## end"
} > $report 2>&1
poweroff -f
