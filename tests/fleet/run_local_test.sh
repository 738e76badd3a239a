#!/usr/bin/env bash
# The collection playbook on hosts with ansible_connection=local: the
# controller collecting itself with the real program, and a host whose
# program fails (failing_program.sh). Checks that the controller's collected
# HddID.txt is byte for byte what the program writes when run by hand, that
# fleet.csv gives the failing program's message and status, and that both
# temporary folders are gone, the failing host's too.
# Usage: run_local_test.sh PROGRAM WORK_DIR
set -euo pipefail

program=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
repository=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/by_hand"

{
  echo "controller"
  echo "failing hddid_program=$here/failing_program.sh"
  echo
  echo "[all:vars]"
  echo "ansible_connection=local"
  echo "ansible_python_interpreter=/usr/bin/python3"
  # Root needs no become; anyone else would need a password for it here.
  echo "ansible_become=false"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
} > "$work/inventory.ini"

status=0
(cd "$work" && ANSIBLE_CALLBACK_PLUGINS="$here/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=fleet_record \
  FLEET_RECORD="$work/record.json" ANSIBLE_NOCOLOR=1 \
  ansible-playbook -i inventory.ini "$repository/deploy/ansible/collect.yml") > "$work/ansible.log" 2>&1 || status=$?
cat "$work/ansible.log"
[ "$status" = 0 ] || fail "ansible-playbook exited with status $status"
grep -qF '"msg": "1 of 2 hosts gave an ID file, ' "$work/ansible.log" ||
  fail "the play's result does not say that 1 of 2 hosts gave an ID file"

cp "$program" "$work/by_hand/HddID"
"$work/by_hand/HddID" || fail "the program run by hand exited with status $?"
cmp "$work/by_hand/HddID.txt" "$work/collected/controller/HddID.txt" ||
  fail "the collected ID file is not what the program writes on this machine"
[ ! -e "$work/collected/failing" ] || fail "something was collected for the failing host"

failing_row=$(grep '^failing,' "$work/collected/fleet.csv" | tr -d '\r')
[[ $failing_row == 'failing,,,,HddID exited with status 1: /tmp/hddid.'*'/HddID.txt: cannot be replaced: Read-only file system' ]] ||
  fail "fleet.csv gives the failing host as: $failing_row"
[ "$(grep -c '^controller,' "$work/collected/fleet.csv")" -ge 1 ] || fail "fleet.csv has no row for the controller"

for host in controller failing; do
  folder=$(python3 -c "import json; print(json.load(open('$work/record.json'))['folders']['$host'][0])")
  [[ $folder == /* ]] || fail "$host: no temporary folder recorded"
  [ ! -e "$folder" ] || fail "$host: $folder was left behind"
done
echo "PASS: the controller collected itself, the failing host gave its reason, no folder left"
