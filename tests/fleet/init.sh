#!/bin/busybox sh
# /init of a fleet test guest: a machine that Ansible reaches only over SSH.
# Loads the drivers, waits for the disks the test gave it, mounts the host's
# root file system read-only over 9p with tmpfs where a running system
# writes, and runs dropbear in it on port 22 with the test's keys. The test
# ends the guest by stopping QEMU; at the latest it powers off after the
# lifetime the kernel command line gives.
. /lib/hddid/guest.sh
GUEST_NAME="fleet init"
guest_start
guest_load_modules
# The disk count comes on the kernel command line; until every disk is
# there the SSH server stays down, so the program never runs on half a layout.
guest_wait_for_disks "$(guest_setting fleet.disks)"
guest_log "disks: $(guest_disks | tr '\n' ' ')"

# The host's files as they are, read-only; loose caching, since they do not
# change under the guest, spares most of the 9p round trips.
new=/host
mkdir -p $new
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot $new || guest_log "no root over 9p"
mount -t proc proc $new/proc
mount -t sysfs sysfs $new/sys
mount -t devtmpfs devtmpfs $new/dev
mkdir -p $new/dev/pts
mount -t devpts devpts $new/dev/pts
# fleet.refuse=SERIAL refuses the disk of that unit serial number even to
# root, as a container's device rules or a security module refuse one: its
# node sits on a mount that takes no device nodes, where an open fails with
# EACCES.
refuse=$(sed -n 's/.*fleet[.]refuse=\([^ ]*\).*/\1/p' /proc/cmdline)
if [ -n "$refuse" ]; then
  for disk in /sys/block/sd*; do
    if grep -qa -- "$refuse" "$disk/device/vpd_pg80" 2> /dev/null; then
      node=$new/dev/${disk##*/}
      { mount -o bind "$node" "$node" && mount -o remount,bind,nodev "$node"; } || guest_log "$node is not refused"
    fi
  done
fi
# fleet.noexec=1 makes a host hardened as security baselines have it.
options=mode=1777
grep -q 'fleet[.]noexec=1' /proc/cmdline && options=$options,noexec
for dir in /tmp /var/tmp /dev/shm; do
  mkdir -p $new$dir
  mount -t tmpfs -o $options tmpfs $new$dir
done
mount -t tmpfs -o mode=755 tmpfs $new/run
# dropbear refuses a key under a home folder others may write to.
mount -t tmpfs -o mode=700 tmpfs $new/root
mkdir -m 700 $new/root/.ssh
cp /fleet/authorized_keys $new/root/.ssh/authorized_keys
chmod 600 $new/root/.ssh/authorized_keys
cp /fleet/host_key $new/run/ssh_host_key

# fleet.udev=1 runs udev as a host's system does from its boot on: it
# reads each disk's identity once here, before the test's collection
# begins, keeps it in its database (where the collection finds a virtio
# disk's serial number) and from then on watches the disks.
if grep -q 'fleet[.]udev=1' /proc/cmdline; then
  export SYSTEMD_IGNORE_CHROOT=1
  chroot $new /lib/systemd/systemd-udevd --daemon || guest_log "udev did not start"
  chroot $new udevadm trigger --action=add --subsystem-match=block
  chroot $new udevadm settle --timeout=60 || guest_log "udev did not settle"
fi

ip link set lo up
ip addr add 10.0.2.15/24 dev eth0
ip link set eth0 up
ip route add default via 10.0.2.2

# Key logins only.
chroot $new /usr/sbin/dropbear -F -E -s -p 22 -r /run/ssh_host_key -P /run/dropbear.pid > /dev/console 2>&1 &

# A guest whose test was killed before it could stop QEMU ends by itself.
lifetime=$(guest_setting fleet.lifetime)
sleep "${lifetime:-900}"
poweroff -f
