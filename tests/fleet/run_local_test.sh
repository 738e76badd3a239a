#!/usr/bin/env bash
# The collection playbook on hosts with ansible_connection=local: the
# controller collecting itself with the real program, a host whose program
# fails (failing_program.sh) and one whose program hangs past the role's
# timeout. Checks that the controller's collected HddID.txt is byte for
# byte what the program writes when run by hand, that fleet.csv gives the
# failing program's message and status and the hanging host's timeout, the
# play's status and recap, and that no run folder is left but the one the
# hanging program still runs in.
# Usage: run_local_test.sh PROGRAM WORK_DIR
set -euo pipefail

# The controller's program sees no disk (an empty /sys/block in a mount
# namespace of the test's own): a disk this machine refuses even to root
# would end its runs with status 1.
if [ -z "${HDDID_DISKS_HIDDEN:-}" ]; then
  exec env HDDID_DISKS_HIDDEN=1 unshare --mount sh -c 'mount -t tmpfs none /sys/block && exec bash "$0" "$@"' "$0" "$@"
fi

program=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/by_hand" "$work/remote"

# Notes the folder it runs in, then hangs longer than the host's timeout.
cat > "$work/hanging_program.sh" << EOF2
#!/bin/sh
dirname "\$0" > "$work/hanging_folder"
exec sleep 20
EOF2

{
  echo "controller"
  echo "failing hddid_program=$here/failing_program.sh"
  echo "hanging hddid_program=$work/hanging_program.sh hddid_timeout=3"
  echo
  echo "[all:vars]"
  echo "ansible_connection=local"
  echo "ansible_python_interpreter=/usr/bin/python3"
  # Root needs no become; anyone else would need a password for it here.
  echo "ansible_become=false"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
  # The run folders go here first, away from other runs on this machine.
  echo "hddid_remote_dir=$work/remote"
} > "$work/inventory.ini"

status=0
(cd "$work" && ANSIBLE_NOCOLOR=1 ansible-playbook -i inventory.ini "$repository/deploy/ansible/collect.yml") \
  > "$work/ansible.log" 2>&1 || status=$?
cat "$work/ansible.log"
[ "$status" = 2 ] || fail "ansible-playbook exited with status $status, not 2 (hosts failed)"
grep -qF '"msg": "1 of 3 hosts gave an ID file, ' "$work/ansible.log" ||
  fail "the play's result does not say that 1 of 3 hosts gave an ID file"
grep -qF "; no ID file from failing, hanging\"" "$work/ansible.log" || fail "the play's result does not name the hosts that gave nothing"
grep -qE '^controller +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=0 ' "$work/ansible.log" ||
  fail "the recap does not give the controller as collected"
for host in failing hanging; do
  grep -qE "^$host +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=1 " "$work/ansible.log" ||
    fail "the recap does not give $host as failed"
done

cp "$program" "$work/by_hand/HddID"
"$work/by_hand/HddID" || fail "the program run by hand exited with status $?"
cmp "$work/by_hand/HddID.txt" "$work/collected/controller/HddID.txt" ||
  fail "the collected ID file is not what the program writes on this machine"
[ ! -e "$work/collected/failing" ] || fail "something was collected for the failing host"

row() { grep "^$1," "$work/collected/fleet.csv" | tr -d '\r'; }
[[ $(row failing) == 'failing,,,,HddID exited with status 1: '"$work/remote/.hddid-run."*'/HddID.txt: cannot be replaced: Read-only file system,20'*Z ]] ||
  fail "fleet.csv gives the failing host as: $(row failing)"
[[ $(row hanging) == *'in the expected time frame (3)'* ]] || fail "fleet.csv gives the hanging host as: $(row hanging)"
[ "$(grep -c '^controller,' "$work/collected/fleet.csv")" -ge 1 ] || fail "fleet.csv has no row for the controller"

left=$(find "$work/remote" -mindepth 1 -maxdepth 1 -name '.hddid-run.*' ! -path "$(cat "$work/hanging_folder")")
[ -z "$left" ] || fail "left behind: $left"
echo "PASS: the controller collected itself, the failing and hanging hosts gave their reasons, no folder left"
