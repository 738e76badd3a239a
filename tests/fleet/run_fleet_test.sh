#!/usr/bin/env bash
# The collection playbook against real hosts: three QEMU guests, each with
# the disks of one table in layouts/ and reachable only by SSH on a port of
# 127.0.0.1 that QEMU's user networking forwards, plus a fourth inventory
# host that refuses every connection. Runs deploy/ansible/collect.yml as the
# README says and checks that each guest's collected HddID.txt is what the
# program writes for its disks, that fleet.csv is expected_fleet.csv, that
# no temporary folder is left on the guests and that the guests were worked
# at the same time.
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
"$here/build_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$work/host_key" "$work/login_key.pub"

accelerator=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then accelerator=kvm; fi
source "$repository/tests/vm/qemu_disks.sh"
# Guests and the port holder below end by themselves after this many seconds
# (CTest's timeout for this test), should the test be killed.
lifetime=900

# Starts a guest on a free port, trying others while QEMU finds the one it
# drew taken; -daemonize returns once the forwarding is in place.
declare -A port=()
start_guest() {
  local guest=$1 folder=$work/$1 line rows candidate
  mkdir -p "$folder"
  while IFS= read -r line; do printf '%b\n' "$line"; done < "$here/layouts/$guest.tsv" > "$folder/disks.tsv"
  qemu_disk_arguments "$folder/disks.tsv" "$folder" || fail "bad disk table for $guest"
  rows=${#DISK_ROWS[@]}
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 12000))
    if qemu-system-x86_64 -nodefaults -machine "pc,accel=$accelerator" -cpu max -m 512 -smp 1 \
      -display none -monitor none -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
      -append "console=ttyS0 panic=-1 quiet fleet.disks=$rows fleet.lifetime=$lifetime" -serial "file:$folder/console.log" \
      -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$candidate-:22" \
      -device virtio-net-pci,netdev=net,addr=0x9 \
      -virtfs local,path=/,mount_tag=hostroot,security_model=passthrough,readonly=on,multidevs=remap \
      -device ahci,id=ahci0,addr=0x4 -device ahci,id=ahci1,addr=0x7 "${DISK_ARGS[@]}" \
      -daemonize -pidfile "$folder/qemu.pid" > "$folder/qemu.log" 2>&1; then
      port[$guest]=$candidate
      return
    fi
    grep -q 'Could not set up host forwarding' "$folder/qemu.log" || fail "QEMU did not start $guest: $(cat "$folder/qemu.log")"
  done
  fail "no free port for $guest"
}
for guest in "${guests[@]}"; do start_guest "$guest"; done

# The host that does not answer: a port held bound and never listened on,
# so every connection to it is refused and nothing else can take it.
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(int(sys.argv[1]))' "$lifetime" > "$work/offline.port" &
holder=$!
for _ in $(seq 50); do [ -s "$work/offline.port" ] && break; sleep 0.1; done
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
  for guest in "${guests[@]}"; do echo "$guest ansible_port=${port[$guest]}"; done
  echo "offline ansible_port=$offline_port"
  echo
  echo "[all:vars]"
  echo "ansible_host=127.0.0.1"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$work/login_key"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
  echo "ansible_python_interpreter=/usr/bin/python3"
  # The guests log in as root and have no sudo; dropbear has no SFTP server.
  echo "ansible_become_method=su"
  echo "ansible_ssh_transfer_method=piped"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
} > "$work/inventory.ini"

status=0
(cd "$work" && ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record \
  FLEET_RECORD="$work/record.json" ANSIBLE_SSH_CONTROL_PATH_DIR="$control" ANSIBLE_NOCOLOR=1 \
  ansible-playbook -i inventory.ini "$repository/deploy/ansible/collect.yml") > "$work/ansible.log" 2>&1 || status=$?
cat "$work/ansible.log"
[ "$status" = 0 ] || fail "ansible-playbook exited with status $status"
grep -qF '"msg": "3 of 4 hosts gave an ID file, 10 identified drives in all: ' "$work/ansible.log" ||
  fail "the play's result does not say that 3 of 4 hosts gave an ID file"

# What the program writes for a table: the trimmed model and serial of each
# ATA disk among drives 0 to 7, each ending in CR LF.
expected_id_file() {
  local controller model serial drive=0
  trim() { LC_ALL=C sed -e 's/^ *//' -e 's/ *$//' <<< "$1"; }
  while IFS=$'\t' read -r controller model serial; do
    case $controller in '#'* | '') continue ;; esac
    case $controller in
      ide.* | ahci*) if [ $drive -lt 8 ]; then printf '%s\r\n%s\r\n' "$(trim "$model")" "$(trim "$serial")"; fi ;;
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
[ ! -e "$work/collected/offline" ] || fail "something was collected for the host that does not answer"

sed "s/@PORT@/$offline_port/" "$here/expected_fleet.csv" > "$work/expected_fleet.csv"
cmp "$work/expected_fleet.csv" "$work/collected/fleet.csv" || {
  diff "$work/expected_fleet.csv" "$work/collected/fleet.csv" >&2 || true
  fail "fleet.csv differs from expected_fleet.csv"
}

record() { python3 -c "import json, sys; r = json.load(open('$work/record.json')); print($1)"; }
for guest in "${guests[@]}"; do
  folders=$(record "'\n'.join(r['folders'].get('$guest', []))")
  [[ $folders == /tmp/hddid.* ]] || fail "$guest: the role made no temporary folder of its own: '$folders'"
  left=$(on_guest "$guest" "ls -d $folders 2> /dev/null; find /tmp /var/tmp /root/.ansible/tmp -mindepth 1 2> /dev/null; true")
  [ -z "$left" ] || fail "$guest: left behind: $left"
done

play=$(record "r['play_seconds']")
hosts=$(record "sum(r['host_seconds'][h] for h in ('${guests[0]}', '${guests[1]}', '${guests[2]}'))")
echo "play: ${play} s; the guests' own times: ${hosts} s together"
python3 -c "import sys; sys.exit(0 if $play < 0.6 * $hosts else 1)" ||
  fail "the guests were not worked at the same time: the play took $play s, their own times add up to $hosts s"
echo "PASS: ${#guests[@]} guests and a host that does not answer collected as expected"
