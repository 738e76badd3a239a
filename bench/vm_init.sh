#!/bin/busybox sh
# /init of the benchmark VM. Loads the storage drivers, waits for its disks,
# runs bench/measure.sh over them and sends the results out on the second
# serial port, each file after a "##bench## NAME" line. Then powers off.
GUEST_NAME="bench init"
. /lib/hddid/guest.sh
guest_start
# The real tools come before busybox's applets of the same names.
export PATH=/usr/sbin:/usr/bin:/bin
mount -t tmpfs tmpfs /tmp
guest_load_modules
guest_wait_for_disks "$(guest_setting hddid.disks)"

report=$(guest_report_port)
sh /bench/measure.sh /opt/hddid/HddID /opt/floor/floor /bench/alternate /tmp/out "$(guest_setting bench.runs)" \
  "$(guest_setting bench.slow_runs)" > /tmp/measure.log 2>&1
status=$?
{
  echo "##bench## status"
  echo $status
  echo "##bench## machine"
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "cpus: $(grep -c ^processor /proc/cpuinfo)"
  echo "kernel: $(uname -r)"
  echo "disks: $(guest_disks | tr '\n' ' ')"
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
