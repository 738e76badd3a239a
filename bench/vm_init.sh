#!/bin/busybox sh
# /init of the benchmark VM. Loads the storage drivers the disk test's
# initramfs carries, waits for its disks, runs bench/measure.sh over them and
# sends the results out on the second serial port (ttyS1), each file after a
# "##bench## NAME" line. Then powers off.
/bin/busybox --install -s /bin
# The real tools come before busybox's applets of the same names.
export PATH=/usr/sbin:/usr/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

for module in $(cat /lib/modules/hddid/order); do
  insmod "/lib/modules/hddid/$module.ko" || echo "bench init: insmod $module failed" > /dev/console
done

setting() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" /proc/cmdline; }
expected=$(setting hddid.disks)
disks() { ls /sys/block | grep -v -e '^loop' -e '^ram' -e '^zram'; }
waited=0
while [ "$(disks | wc -l)" -lt "${expected:-1}" ] && [ $waited -lt 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done

report=/dev/ttyS1
stty -F $report raw -echo 2>/dev/null
sh /bench/measure.sh /opt/hddid/HddID /opt/floor/floor /tmp/out "$(setting bench.runs)" "$(setting bench.slow_runs)" \
  > /tmp/measure.log 2>&1
status=$?
{
  echo "##bench## status"
  echo $status
  echo "##bench## machine"
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "cpus: $(grep -c ^processor /proc/cpuinfo)"
  echo "kernel: $(uname -r)"
  echo "disks: $(disks | tr '\n' ' ')"
  for file in /tmp/measure.log /tmp/out/*; do
    echo "##bench## ${file##*/}"
    cat "$file"
  done
  echo "##bench## HddID.txt"
  base64 /opt/hddid/HddID.txt
  echo "##bench## floor HddID.txt"
  base64 /opt/floor/HddID.txt
  echo "##bench## end"
} > $report 2>&1
poweroff -f
