# The first steps every test and benchmark guest takes, for its /init to
# source (busybox sh; the image builder puts this file at /lib/hddid/guest.sh).
# Each /init then does only its own job: run the program and report, time
# it, or serve SSH.

# busybox's applets on PATH, and the kernel's file systems mounted.
guest_start() {
  /bin/busybox --install -s /bin
  export PATH=/bin
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
}

# A line on the kernel's console, where QEMU's log keeps it, after the
# guest's name (GUEST_NAME, "init" unless the /init sets it).
guest_log() { echo "${GUEST_NAME:-init}: $*" > /dev/console; }

# Loads the modules the image builder put in /lib/modules/hddid, in the
# order it listed them: each after what it needs, the disk controllers in
# the order their disks are to be named.
guest_load_modules() {
  for module in $(cat /lib/modules/hddid/order); do
    insmod "/lib/modules/hddid/$module.ko" || guest_log "insmod $module failed"
  done
}

# The number NAME=N on the kernel command line.
guest_setting() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" /proc/cmdline; }

# The block devices that are disks of the test: /sys/block without the
# kernel's own loop and RAM disks.
guest_disks() { ls /sys/block | grep -v -e '^loop' -e '^ram' -e '^zram'; }

# Waits until COUNT disks (1 unless given) are there, or 30 s have passed.
guest_wait_for_disks() {
  waited=0
  while [ "$(guest_disks | wc -l)" -lt "${1:-1}" ] && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
}

# The second serial port, ttyS1, apart from the kernel's console: where a
# guest sends what it reports, each file after a "##TAG## NAME" line.
guest_report_port() {
  stty -F /dev/ttyS1 raw -echo 2>/dev/null
  echo /dev/ttyS1
}
