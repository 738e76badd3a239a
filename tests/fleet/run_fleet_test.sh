#!/usr/bin/env bash
# The collection playbook against real hosts: three QEMU guests, each with
# the disks of one table in layouts/ and reachable only by SSH on a port of
# 127.0.0.1 that QEMU's user networking forwards; "sata" is hardened, with
# /tmp, /var/tmp and /dev/shm mounted noexec, and refuses one of its disks
# even to root (the program names it and ends with status 1), "pata" has a disk of
# every kind, with QEMU's trace of what each disk receives, and runs udev
# at boot as most hosts do (the others do not). Beside them in the inventory:
# a second name for "sata" that may use only its noexec folders, a second
# name for "nvme_virtio" whose connection drops while its program runs, a
# host that refuses every connection and one named ../x. Four plays on the
# one boot, run as the README says: the whole fleet (its status and recap,
# each collected HddID.txt against what the program writes for its disks,
# fleet.csv against expected_fleet.csv with every disk of each guest, each
# of a guest's disks once in its rows, the
# commands pata's disks received, the guests worked at the same time), --limit (the other hosts' rows kept, nothing left on the guests
# once the dropped host's machine is collected again), a guest down (its
# drives kept and marked) and --check (each host's login, nothing run,
# nothing changed).
# Usage: run_fleet_test.sh PROGRAM CACHE_DIR WORK_DIR
set -euo pipefail

program=$(realpath "$1")
cache=$2
work=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
guests=(pata sata nvme_virtio)

kernel=$("$repository/tests/vm/fetch_kernel.sh" "$cache")
rm -rf "$work"
mkdir -p "$work"
# Ansible's SSH control sockets, at a path short enough for a socket's name.
control=$(mktemp -d /tmp/hddid-fleet.XXXXXX)
holder=
cleanup() {
  local pidfile
  for pidfile in "$work"/*/qemu.pid; do
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2> /dev/null || true; fi
  done
  if [ -n "$holder" ]; then kill "$holder" 2> /dev/null || true; fi
  rm -rf "$control"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C hddid-fleet-test -f "$work/login_key"
dropbearkey -t ed25519 -f "$work/host_key" > /dev/null 2>&1
host_key=$(dropbearkey -y -f "$work/host_key" | grep -o '^ssh-ed25519 [^ ]*')
# The guests' image as the disk test's, with the root file system's and the
# network's modules and the test's keys; the SSH server, Python and the
# rest come from the host's root file system over 9p.
modules="sd_mod sg ata_piix ahci nvme virtio_pci virtio_blk virtio_scsi xhci_pci usb_storage"
GUEST_MODULES="$modules 9pnet_virtio 9p virtio_net" \
  "$repository/tests/vm/build_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$here/init.sh" \
  "$work/host_key=/fleet/host_key" "$work/login_key.pub=/fleet/authorized_keys"

accelerator=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then accelerator=kvm; fi
source "$repository/tests/vm/qemu_disks.sh"
# Guests and the port holder below end by themselves after this many seconds
# (CTest's timeout for this test), should the test be killed.
lifetime=900

# Starts a guest on a free port, trying others while QEMU finds the one it
# drew taken; -daemonize returns once the forwarding is in place. After its
# name and kernel arguments, any more arguments go to QEMU. The root file
# system's device has a slot of its own, as the disk table's controllers do.
declare -A port=()
start_guest() {
  local guest=$1 append=${2:-} folder=$work/$1 line rows candidate
  shift $(($# < 2 ? $# : 2))
  mkdir -p "$folder"
  # A value's \xHH is its byte; a comment stays as it is written.
  while IFS= read -r line; do
    case $line in '#'*) printf '%s\n' "$line" ;; *) printf '%b\n' "$line" ;; esac
  done < "$here/layouts/$guest.tsv" > "$folder/disks.tsv"
  qemu_disk_arguments "$folder/disks.tsv" "$folder" || fail "bad disk table for $guest"
  rows=${#DISK_ROWS[@]}
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 12000))
    if qemu-system-x86_64 -nodefaults -machine "pc,accel=$accelerator" -cpu max -m 512 -smp 1 \
      -display none -monitor none -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
      -append "console=ttyS0 panic=-1 quiet fleet.disks=$rows fleet.lifetime=$lifetime $append" -serial "file:$folder/console.log" \
      -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$candidate-:22" \
      -device virtio-net-pci,netdev=net,addr=0x9 \
      -fsdev local,id=hostroot,path=/,security_model=passthrough,readonly=on,multidevs=remap \
      -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot,addr=0x8 \
      -device ahci,id=ahci0,addr=0x4 -device ahci,id=ahci1,addr=0x7 "${DISK_ARGS[@]}" "$@" \
      -daemonize -pidfile "$folder/qemu.pid" > "$folder/qemu.log" 2>&1; then
      port[$guest]=$candidate
      return
    fi
    grep -q 'Could not set up host forwarding' "$folder/qemu.log" || fail "QEMU did not start $guest: $(cat "$folder/qemu.log")"
  done
  fail "no free port for $guest"
}
# pata's trace: the commands its disks execute, as the disk test reads
# them, and virtio's requests of any type; the parallel port takes the
# test's marks around the collection.
trace=(-chardev null,id=marker -device isa-parallel,chardev=marker -D "$work/pata/trace.log")
for event in parallel_ioport_write ide_ioport_write ide_exec_cmd handle_cmd_fis_dump scsi_req_parsed \
  pci_nvme_admin_cmd pci_nvme_io_cmd virtio_blk_handle_read virtio_blk_handle_write virtio_blk_req_complete; do
  trace+=(-trace "enable=$event")
done
start_guest pata fleet.udev=1 "${trace[@]}"
# The disk sata refuses, its drive 2.
refused=SATA-2
start_guest sata "fleet.noexec=1 fleet.refuse=$refused"
start_guest nvme_virtio

# The host that does not answer: a port held bound and never listened on,
# so every connection to it is refused and nothing else can take it.
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(int(sys.argv[1]))' "$lifetime" > "$work/offline.port" &
holder=$!
for _ in $(seq 300); do [ -s "$work/offline.port" ] && break; sleep 0.1; done
offline_port=$(cat "$work/offline.port")
[ -n "$offline_port" ] || fail "no port for the host that does not answer"

# The guests' host key is the test's own, so host keys are checked as usual.
for guest in "${guests[@]}"; do echo "[127.0.0.1]:${port[$guest]} $host_key"; done > "$work/known_hosts"
ssh_options=(-o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes
  -o ConnectTimeout=10 -i "$work/login_key")
on_guest() { ssh "${ssh_options[@]}" -p "${port[$1]}" root@127.0.0.1 "${@:2}"; }
for guest in "${guests[@]}"; do
  for _ in $(seq 180); do
    on_guest "$guest" true 2> /dev/null && continue 2
    kill -0 "$(cat "$work/$guest/qemu.pid")" 2> /dev/null || break
    sleep 1
  done
  tail -n 30 "$work/$guest/console.log" >&2
  fail "$guest does not answer SSH"
done
echo "guests up on ports ${port[*]}, offline host on $offline_port"

{
  echo "[guests]"
  echo "pata ansible_port=${port[pata]}"
  # The program's own folder may not be on a noexec file system: /var/tmp
  # refuses it, root's home takes it.
  echo "sata ansible_port=${port[sata]} hddid_remote_dir=/var/tmp"
  echo "sata_locked ansible_port=${port[sata]} hddid_remote_dirs='[\"/tmp\", \"/dev/shm\"]'"
  echo "nvme_virtio ansible_port=${port[nvme_virtio]}"
  echo "dropped ansible_port=${port[nvme_virtio]} hddid_program=$here/dropping_program.sh"
  echo "offline ansible_port=$offline_port"
  # Never contacted: its port refuses, as the offline host's does.
  echo "../x ansible_port=$offline_port"
  echo
  echo "[all:vars]"
  echo "ansible_host=127.0.0.1"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$work/login_key"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
  # The guests log in as root and have no sudo.
  echo "ansible_become_method=su"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
} > "$work/inventory.ini"

# Runs the playbook with the test's callback; the log is play-N.log, the
# status is kept in $status.
play() {
  local name=$1
  shift
  status=0
  (cd "$work" && ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record \
    FLEET_RECORD="$work/$name.json" ANSIBLE_SSH_CONTROL_PATH_DIR="$control" ANSIBLE_NOCOLOR=1 \
    ansible-playbook -i "${INVENTORY:-inventory.ini}" "$repository/deploy/ansible/collect.yml" "$@") < /dev/null > "$work/$name.log" 2>&1 ||
    status=$?
  cat "$work/$name.log"
}
# A host's line in the last play's recap, without its name.
recap() { grep -E "^$(sed 's/[.]/[.]/g' <<< "$2") +: " "$work/$1.log" | sed 's/^[^:]*: *//; s/ *$//' | tr -s " "; }
expect_recap() {
  local line
  line=$(recap "$1" "$2")
  # shellcheck disable=SC2053 # the third argument is a pattern
  [[ $line == $3 ]] || fail "$1: the recap gives $2 as '$line', not '$3'"
}
# fleet.csv with each time, checked for its form, as @TIME@.
table_without_times() {
  sed -E "s/,[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/,@TIME@/g" "$1"
}
# What is left on a guest where the role works: nothing but the SSH setup.
left_on() {
  on_guest "$1" "find /root /tmp /var/tmp /dev/shm -mindepth 1 ! -path '/root/.ssh*' ! -path /root/.ansible ! -path /root/.ansible/tmp"
}

# A byte to pata's parallel port (378h), which nothing else writes to,
# marks its trace: "[" before the collection, "]" after it.
mark() { on_guest pata "printf '$1' | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2> /dev/null"; }

# 1. The whole fleet.
mark '\133'
play all
mark '\135'
[ "$status" = 4 ] || fail "the play ended with status $status, not 4 (a host unreachable)"
for host in pata nvme_virtio; do expect_recap all "$host" 'ok=* changed=* unreachable=0 failed=0 *'; done
for host in sata sata_locked ../x; do expect_recap all "$host" 'ok=* changed=* unreachable=0 failed=1 *'; done
for host in dropped offline; do expect_recap all "$host" 'ok=* changed=* unreachable=1 failed=0 *'; done
grep -qF '"msg": "3 of 7 hosts gave an ID file, 9 identified drives in all: '"$work/collected/fleet.csv"', the record '"$work/collected/fleet.sqlite"'; drives refused on sata; no ID file from sata_locked, dropped, offline, ../x"' "$work/all.log" ||
  fail "the play's last message does not name the hosts that refused drives and those that gave nothing"

# What the program writes for a table: the trimmed model and serial of each
# ATA disk among drives 0 to 7 but the refused one, each ending in CR LF.
expected_id_file() {
  local controller model serial drive=0
  trim() { LC_ALL=C sed -e 's/^ *//' -e 's/ *$//' <<< "$1"; }
  while IFS=$'\t' read -r controller model serial; do
    case $controller in '#'* | '') continue ;; esac
    case $controller in
      ide.* | ahci*) if [ $drive -lt 8 ] && [ "$serial" != "$refused" ]; then
        printf '%s\r\n%s\r\n' "$(trim "$model")" "$(trim "$serial")"
      fi ;;
    esac
    drive=$((drive + 1))
  done < "$1"
}
for guest in "${guests[@]}"; do
  expected_id_file "$work/$guest/disks.tsv" > "$work/$guest/expected_HddID.txt"
  cmp "$work/$guest/expected_HddID.txt" "$work/collected/$guest/HddID.txt" || {
    od -c "$work/collected/$guest/HddID.txt" >&2 || true
    fail "the ID file collected from $guest is not what the program writes for its disks"
  }
done
for host in sata_locked dropped offline; do
  [ ! -e "$work/collected/$host/HddID.txt" ] || fail "an ID file was collected for $host"
done
[ ! -e "$work/x" ] || fail "the host named ../x wrote outside the collection"

# Each disk of a guest once among its host's devices.
for guest in "${guests[@]}"; do
  on_guest "$guest" "lsblk -dn -o NAME,TYPE" | awk '$2 == "disk" { print $1 }' | sort > "$work/$guest/lsblk.txt"
  python3 -c 'import csv, sys
print("\n".join(sorted(row["device"] for row in csv.DictReader(open(sys.argv[1], encoding="utf-8", newline=""))
                       if row["host"] == sys.argv[2] and row["device"])))' "$work/collected/fleet.csv" "$guest" > "$work/$guest/devices.txt"
  diff "$work/$guest/lsblk.txt" "$work/$guest/devices.txt" >&2 || fail "$guest's disks are not each once in fleet.csv"
done
# AHCI probes its ports at once, so sata's disks have names in no fixed
# order: each is written as its port (ataN), which is fixed. The reason of
# the disk refused is the program's, its words its own.
ports=$(on_guest sata 'for disk in /sys/block/sd*; do echo "${disk##*/} $(readlink "$disk")"; done' |
  sed -E 's|^(sd[a-z]+) .*/(ata[0-9]+)/.*|s/^(sata,.*),\1(\\r?)$/\\1,\2\\2/|')
table_without_times "$work/collected/fleet.csv" |
  sed -E 's/^(sata,,FLEET SATA 2,SATA-2,)("HddID exited with status 1: [^"]*"|HddID exited with status 1: [^,]*),/\1@REFUSED@,/' |
  sed -E "$ports" > "$work/fleet_all.csv"
sed "s/@PORT@/$offline_port/" "$here/expected_fleet.csv" > "$work/expected_fleet.csv"
cmp "$work/expected_fleet.csv" "$work/fleet_all.csv" || {
  diff "$work/expected_fleet.csv" "$work/fleet_all.csv" >&2 || true
  fail "fleet.csv differs from expected_fleet.csv"
}

# What pata's disks received during the collection, as the disk test reads
# QEMU's trace: each ATA disk SMART ENABLE OPERATIONS and IDENTIFY DEVICE,
# the SCSI and USB disks the SMART ENABLE OPERATIONS they refuse as ATA
# PASS-THROUGH (16) and (12), the NVMe and virtio disks no command; and the
# virtio disk one request, no read or write: the listing's GET_ID, since
# udev's copy of its serial number has bytes replaced, so the kernel asks
# the device for its own.
expected_commands() {
  local controller rest
  while IFS=$'\t' read -r controller rest; do
    case $controller in
      ide.*) printf '%s %s features %s count 01 lba %s\n' "$controller" b0 d8 "01 4f c2" "$controller" ec 00 "01 00 00" ;;
      scsi | usb) printf 'scsi %s length %s\n' 85 0 a1 0 ;;
    esac
  done < "$work/pata/disks.tsv"
}
for _ in $(seq 300); do grep -q 'parallel_ioport_write .*val 0x5d' "$work/pata/trace.log" && break; sleep 0.1; done
awk -f "$repository/tests/vm/disk_commands.awk" "$work/pata/trace.log" > "$work/pata/disk_commands.txt"
diff -u <(expected_commands) "$work/pata/disk_commands.txt" >&2 || fail "pata's disks received other commands than expected"
virtio_requests=$(awk '/^parallel_ioport_write .*val 0x5b/ { on = 1 } /^parallel_ioport_write .*val 0x5d/ { on = 0 }
  on && /^virtio_blk_req_complete / { n++ } on && /^virtio_blk_handle_(read|write) / { rw++ }
  END { print n + 0, rw + 0 }' "$work/pata/trace.log")
[ "$virtio_requests" = "1 0" ] ||
  fail "pata's virtio disk received other requests than one GET_ID during the collection (requests, reads and writes: $virtio_requests)"

record() { python3 -c "import json, sys; r = json.load(open('$work/$1.json')); print($2)"; }
play_seconds=$(record all "r['play_seconds']")
hosts=$(record all "sum(r['host_seconds'][h] for h in ('pata', 'sata', 'nvme_virtio'))")
echo "play: ${play_seconds} s; the guests' own times: ${hosts} s together"
python3 -c "import sys; sys.exit(0 if $play_seconds < 0.6 * $hosts else 1)" ||
  fail "the guests were not worked at the same time: the play took $play_seconds s, their own times add up to $hosts s"

for guest in pata sata; do
  left=$(left_on "$guest")
  [ -z "$left" ] || fail "$guest: left behind: $left"
done
left=$(left_on nvme_virtio)
[[ $left == /root/.hddid-run.* ]] || fail "the dropped connection left no run folder on its machine, or more: '$left'"

cp "$work/collected/fleet.csv" "$work/fleet_after_all.csv"

# 2. Only the dropped host's machine, now collected in full: its drives
# and disks are the same, so nothing changes (every row, the recap's
# changed=0), and the dropped run's folder goes.
play limit --limit nvme_virtio
[ "$status" = 0 ] || fail "the play with --limit ended with status $status"
cmp "$work/fleet_after_all.csv" "$work/collected/fleet.csv" ||
  fail "a run that found the same drives changed fleet.csv: $(cat "$work/collected/fleet.csv")"
expect_recap limit nvme_virtio 'ok=* changed=0 unreachable=0 failed=0 *'
for guest in "${guests[@]}"; do
  left=$(left_on "$guest")
  [ -z "$left" ] || fail "$guest: left behind after the second run: $left"
done

# 3. A guest down: its port refuses. Its drives stay, marked by the try,
# and its HddID.txt stays as it was.
sed "s/^pata ansible_port=[0-9]*/pata ansible_port=$offline_port/" "$work/inventory.ini" > "$work/inventory_down.ini"
cp "$work/collected/pata/HddID.txt" "$work/pata_before.txt"
INVENTORY=inventory_down.ini play down --limit pata
[ "$status" = 4 ] || fail "the play with a guest down ended with status $status, not 4"
expect_recap down pata 'ok=* changed=0 unreachable=1 failed=0 *'
# Each of its rows, drives and other disks, as before (but for the try) and
# marked unreachable.
python3 - "$work/collected/fleet.csv" "$work/expected_fleet.csv" << 'EOF' || fail "the guest that was down lost its drives or disks, or has rows not marked: $(grep '^pata,' "$work/collected/fleet.csv")"
import csv, sys
tables = [[row for row in csv.DictReader(open(name, encoding="utf-8", newline="")) if row["host"] == "pata"]
          for name in sys.argv[1:]]
kept = ("position", "model", "serial", "kind", "source", "vendor")
sys.exit(not (len(tables[0]) == len(tables[1]) == 7 and all(row["status"] == "unreachable" for row in tables[0])
              and [[row[c] for c in kept] for row in tables[0]] == [[row[c] for c in kept] for row in tables[1]]))
EOF
cmp "$work/pata_before.txt" "$work/collected/pata/HddID.txt" || fail "the guest that was down lost its HddID.txt"

# 4. Check mode: each host is logged in to as root, nothing runs there (a
# leftover-like folder stays), nothing collected changes, and the host
# that does not answer fails.
on_guest pata "mkdir -m 700 /root/.hddid-run.999999.planted"
snapshot() { (cd "$work/collected" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
snapshot > "$work/before_check.txt"
play check --check
[ "$status" = 4 ] || fail "the play in check mode ended with status $status, not 4"
grep -qF '"msg": "check mode: 5 of 7 hosts would run HddID; nothing was run or stored; would give nothing: offline, ../x"' "$work/check.log" ||
  fail "the play in check mode does not say so"
expect_recap check offline 'ok=* changed=0 unreachable=1 failed=0 *'
expect_recap check sata 'ok=* changed=0 unreachable=0 failed=0 *' 
snapshot | cmp "$work/before_check.txt" - || fail "check mode changed the collected files"
on_guest pata "test -d /root/.hddid-run.999999.planted" || fail "check mode ran the role's command on a host"
on_guest pata "rmdir /root/.hddid-run.999999.planted"
echo "PASS: the fleet, --limit, a guest down and check mode collected and reported as expected"
