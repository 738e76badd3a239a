#!/usr/bin/env bash
# The collection on this machine alone: hosts with ansible_connection=local
# (the controller collecting itself with the real program, and stand-ins
# for HddID that fail with a Latin-1 message, hang, swap a disk between
# runs or kill their own worker), hosts whose SSH port refuses, and two
# dropbear servers on 127.0.0.1 that are two machines. Plays, each checked
# for its status, recap, rows and files:
#   1. the fleet: the real program's HddID.txt byte for byte, a failing
#      host's message, a hanging host stopped on the host, unreachable
#      hosts, the run's statistic; the same table under the free strategy;
#   2. a controller typo (-e, or a play's own vars): the play stops before
#      any host, nothing changes; a record named by a play's own vars is
#      the one every step uses;
#   3. a host down between two runs keeps its rows, marked; a swapped disk
#      shows changed and a diff; the fact comes back from a jsonfile cache;
#   4. serial: 2 with an unreachable first batch: later hosts' rows stay;
#   5. one inventory name for two machines within a minute: each run
#      reaches its own machine; a login user's sudo and su with a wrong
#      password (nothing left on the host) and the right one;
#   6. a worker killed on the way ends Ansible's run, but loses no other
#      host's result;
#   7. the collection built and installed with ansible-galaxy, run from there.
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
mkdir -p "$work/by_hand" "$work/remote" "$work/programs"
chmod 755 "$work" "$work/remote"
control=$(mktemp -d /tmp/hddid-local.XXXXXX)
namespace= holder= postgresql=
cleanup() {
  local socket
  if [ -n "$postgresql" ]; then
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$postgresql/data" -m immediate -w stop > /dev/null || true
    rm -rf "$postgresql"
  fi
  if [ -n "$namespace" ]; then kill -- "-$namespace" 2> /dev/null || true; fi
  if [ -n "$holder" ]; then kill "$holder" 2> /dev/null || true; fi
  # The connections SSH keeps open for a minute after a play.
  for socket in "$control"/*; do
    if [ -S "$socket" ]; then ssh -o ControlPath="$socket" -O exit host > /dev/null 2>&1 || true; fi
  done
  rm -rf "$control"
}
trap cleanup EXIT

# Stand-ins for HddID. Each writes what the real one would, or fails as a
# host can.
stand_in() { printf '#!/bin/sh\n%s\n' "$2" > "$work/programs/$1" && chmod 755 "$work/programs/$1"; }
stand_in latin1 "printf 'HddID: cannot write ./HddID.txt: caf\\351\\n' >&2; exit 1"
stand_in hanging "exec sleep 20"
stand_in stalling "trap '' TERM; sleep 20"
# Its drives are whatever the file the test writes says.
stand_in swapping "cat '$work/disks' > HddID.txt"
# The machine it runs on, as the dropbear servers' namespaces name it.
stand_in machine 'printf "MACHINE-%s\r\nS\r\n" "$(cat /root/machine)" > HddID.txt'
# Ends the controller's worker that runs it, as the kernel's OOM killer
# would end one that took too much.
stand_in killing 'sleep 2
pid=$$
while [ "$pid" -gt 1 ] && [ "$(cat /proc/$pid/comm)" != ansible-playboo ]; do pid=$(cut -d" " -f4 /proc/$pid/stat); done
kill -9 "$pid"'
printf 'MODEL A\r\nSERIAL A\r\nMODEL B\r\nSERIAL B\r\n' > "$work/disks"

# A port bound and never listened on: every connection to it is refused,
# and nothing else can take it.
python3 -c 'import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$work/refused.port" 2> /dev/null &
holder=$!
for _ in $(seq 300); do [ -s "$work/refused.port" ] && break; sleep 0.1; done
refused_port=$(cat "$work/refused.port")

common_vars() {
  echo "[all:vars]"
  echo "ansible_connection=local"
  echo "ansible_python_interpreter=/usr/bin/python3"
  # Root needs no become; anyone else would need a password for it here.
  echo "ansible_become=false"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
  # The run folders go here first, away from other runs on this machine.
  echo "hddid_remote_dir=$work/remote"
}
offline() { echo "$1 ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=$refused_port"; }

# Runs a playbook; the log is NAME.log, the status is kept in $status.
play() {
  local name=$1
  shift
  status=0
  (cd "$work" && ANSIBLE_SSH_CONTROL_PATH_DIR="$control" ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    ansible-playbook "$@") < /dev/null > "$work/$name.log" 2>&1 || status=$?
  cat "$work/$name.log"
}
recap() { grep -E "^$2 +: " "$work/$1.log" | sed 's/^[^:]*: *//; s/ *$//' | tr -s " "; }
expect_recap() {
  local line
  line=$(recap "$1" "$2")
  # shellcheck disable=SC2053 # the third argument is a pattern
  [[ $line == $3 ]] || fail "$1: the recap gives $2 as '$line', not '$3'"
}
rows() { grep "^$1," "$work/collected/fleet.csv" | tr -d '\r'; }
# How many tries of a host the record holds (RECORD: the collection's by default).
tries() { /usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM tries WHERE host = ?", (sys.argv[2],)).fetchone()[0])' \
  "${2:-$work/collected}/fleet.sqlite" "$1"; }
snapshot() { (cd "$work/collected" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
time_pattern='20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'

# 1. The fleet.
{
  echo "controller"
  echo "latin1 hddid_program=$work/programs/latin1"
  echo "hanging hddid_program=$work/programs/hanging hddid_timeout=8"
  echo "swap hddid_program=$work/programs/swapping"
  offline down
  echo
  common_vars
} > "$work/fleet.ini"
ANSIBLE_SHOW_CUSTOM_STATS=true play fleet -i fleet.ini "$repository/deploy/ansible/collect.yml"
[ "$status" = 4 ] || fail "the fleet's play ended with status $status, not 4 (a host unreachable)"
# The run's statistic, as AWX and ansible-runner keep it.
sed -n '/^CUSTOM STATS/,$p' "$work/fleet.log" | tr -d ' \n' | grep -qF '"gave":["controller","swap"],"gave_nothing":{"down":' ||
  fail "the run's statistic hddid does not name the hosts that gave their file"
told='"msg": "2 of 5 hosts gave an ID file, 2 identified drives in all: '"$work/collected/fleet.csv"', the record '"$work/collected/fleet.sqlite"'; no ID file from latin1, hanging, down"'
grep -qF "$told" "$work/fleet.log" || fail "the play's result does not sum up the fleet"
expect_recap fleet controller 'ok=* changed=* unreachable=0 failed=0 *'
expect_recap fleet swap 'ok=* changed=* unreachable=0 failed=0 *'
for host in latin1 hanging; do expect_recap fleet "$host" 'ok=* changed=0 unreachable=0 failed=1 *'; done
expect_recap fleet down 'ok=* changed=0 unreachable=1 failed=0 *'
cp "$program" "$work/by_hand/HddID"
"$work/by_hand/HddID" || fail "the program run by hand exited with status $?"
cmp "$work/by_hand/HddID.txt" "$work/collected/controller/HddID.txt" ||
  fail "the collected ID file is not what the program writes on this machine"
[[ $(rows latin1) == "latin1,,,,HddID exited with status 1: HddID: cannot write ./HddID.txt: caf"$'\xef\xbf\xbd'",,"$time_pattern",failed,,,," ]] ||
  fail "fleet.csv gives the host with a Latin-1 message as: $(rows latin1)"
[[ $(rows hanging) == "hanging,,,,HddID did not end within 3 s on the host and was stopped,,"$time_pattern",failed,,,," ]] ||
  fail "fleet.csv gives the hanging host as: $(rows hanging)"
[[ $(rows down) == "down,,,"*"unreachable: "*"Connection refused"*",,"$time_pattern",unreachable,,,," ]] ||
  fail "fleet.csv gives the unreachable host as: $(rows down)"
[[ $(rows swap) == "swap,1,MODEL A,SERIAL A,,"$time_pattern","$time_pattern",ok,ata,identify,,"$'\n'"swap,2,MODEL B,SERIAL B,,"* ]] ||
  fail "fleet.csv gives the swap host as: $(rows swap)"
left=$(find "$work/remote" -mindepth 1)
[ -z "$left" ] || fail "left behind: $left"
# The same under the free strategy, where each host writes the table as it
# is done: the last write has every host.
without_times() { sed -E 's/20[0-9-]{8}T[0-9:]{8}Z/@TIME@/g' "$work/collected/fleet.csv"; }
without_times > "$work/linear.csv"
ANSIBLE_STRATEGY=free play free -i fleet.ini "$repository/deploy/ansible/collect.yml"
[ "$status" = 4 ] || fail "the fleet's play under the free strategy ended with status $status, not 4"
without_times | sed -E 's/port [0-9]+/port P/' | cmp -s <(sed -E 's/port [0-9]+/port P/' "$work/linear.csv") - ||
  fail "the free strategy's table differs: $(cat "$work/collected/fleet.csv")"
[ "$(grep -cF "$told" "$work/free.log")" = 1 ] || fail "under the free strategy the run is not told once"

# 2. A controller typo: one message, no host contacted, nothing changed.
snapshot > "$work/before_typo.txt"
for typo in "hddid_program=/nonexistent/HddID" "hddid_timeout=abc" "hddid_remote_dirs=relative"; do
  play typo -i fleet.ini "$repository/deploy/ansible/collect.yml" -e "$typo"
  [ "$status" = 2 ] || fail "-e $typo: the play ended with status $status, not 2"
  grep -q 'TASK \[hddid.fleet.hddid : Run HddID' "$work/typo.log" && fail "-e $typo: the play went on to the hosts"
  snapshot | cmp -s "$work/before_typo.txt" - || fail "-e $typo changed the collection"
  # A value of the wrong type, as the role's argument_specs tell it.
  if [ "$typo" = hddid_timeout=abc ]; then
    grep -qF "nothing was run or stored: argument 'hddid_timeout' is of type <class 'str'> and we were unable to convert to int" \
      "$work/typo.log" || fail "-e $typo: the message does not say the value is no whole number"
  fi
done
grep -qF 'nothing was run or stored: a folder where the program may run on a host must be ~ or an absolute path, not '"'relative'"' (hddid_remote_dir, hddid_remote_dirs) (all 5 hosts)' \
  "$work/typo.log" || fail "the typo's message does not say what is wrong, once"
# The same typo among a play's own vars: the check judges what each host's
# tasks see, the play's vars above the inventory's.
cat > "$work/own_vars.yml" << 'EOF'
- name: Collect with the play's own settings
  hosts: all
  gather_facts: false
  vars:
    hddid_timeout: abc
  tasks:
    - name: Collect every host
      ansible.builtin.import_role:
        name: hddid.fleet.hddid
        rolespec_validate: false
EOF
ANSIBLE_COLLECTIONS_PATH="$repository/deploy/ansible/collections" play own_vars -i fleet.ini own_vars.yml
[ "$status" = 2 ] || fail "a play's own typo: the play ended with status $status, not 2"
grep -qE "nothing was run or stored: argument 'hddid_timeout' is of type <class '[a-zA-Z.]+'> and we were unable to convert to int: .* \\(all 5 hosts\\)" \
  "$work/own_vars.log" || fail "a play's own typo is not what the settings check finds"
grep -q 'TASK \[hddid.fleet.hddid : Run HddID' "$work/own_vars.log" && fail "a play's own typo: the play went on to the hosts"
snapshot | cmp -s "$work/before_typo.txt" - || fail "a play's own typo changed the collection"
# A PostgreSQL record named among a play's own vars (a server of the
# test's own, on a socket in its folder): each host's try, the files and
# the summary all take it, and no SQLite file is made.
postgresql=$(mktemp -d /tmp/hddid-pg.XXXXXX)
chmod 755 "$postgresql"
chown postgres:postgres "$postgresql"
runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$postgresql/data" -U postgres --auth=trust --no-sync > /dev/null
runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$postgresql/data" -l "$postgresql/log" -w \
  -o "-k $postgresql -c listen_addresses=''" start > /dev/null
sed -e '/hddid_timeout: abc/d' -e "s|^  vars:|  vars:\n    hddid_collect_dir: $work/own_record\n    hddid_store: postgresql:///postgres?host=$postgresql\&user=postgres|" \
  -e 's|hosts: all|hosts: controller|' "$work/own_vars.yml" > "$work/own_record.yml"
ANSIBLE_COLLECTIONS_PATH="$repository/deploy/ansible/collections" play own_record -i fleet.ini own_record.yml
[ "$status" = 0 ] || fail "a play's own record: the play ended with status $status"
grep -qF ', the record postgresql:///postgres"' "$work/own_record.log" ||
  fail "a play's own record is not the one the run's summary names"
grep -q '^controller,' "$work/own_record/fleet.csv" || fail "a play's own record: fleet.csv lacks the host"
[ ! -e "$work/own_record/fleet.sqlite" ] || fail "a play's own record: a SQLite record was made beside it"

# 3. The swap host down, then back with a disk swapped, with a fact cache.
export ANSIBLE_CACHE_PLUGIN=jsonfile ANSIBLE_CACHE_PLUGIN_CONNECTION=$work/facts
{
  offline swap
  echo
  common_vars
} > "$work/swap_down.ini"
before=$(rows swap)
play swap_down -i swap_down.ini "$repository/deploy/ansible/collect.yml"
[ "$status" = 4 ] || fail "the play with the swap host down ended with status $status, not 4"
after=$(rows swap)
[ "$(cut -d, -f1-4,6 <<< "$after")" = "$(cut -d, -f1-4,6 <<< "$before")" ] ||
  fail "the host that was down lost its drives: $after"
[[ $after == *"unreachable: "*",unreachable,ata,identify,,"$'\n'*",unreachable,ata,identify,," ]] ||
  fail "the host that was down has rows not marked by its try: $after"
[ "$(cat "$work/collected/swap/HddID.txt")" = "$(cat "$work/disks")" ] || fail "the host that was down lost its HddID.txt"
printf 'MODEL A\r\nSERIAL A\r\nMODEL C\r\nSERIAL C\r\n' > "$work/disks"
play swapped -i fleet.ini "$repository/deploy/ansible/collect.yml" --limit swap --diff
collect_task() { sed -n '/^TASK \[hddid.fleet.hddid : Run HddID/,/^TASK/p' "$work/$1.log"; }
collect_task swapped | grep -q '^changed: \[swap\]' ||
  fail "a swapped disk did not show as changed"
grep -q '^-drive 2: MODEL B, serial SERIAL B' "$work/swapped.log" && grep -q '^+drive 2: MODEL C, serial SERIAL C' "$work/swapped.log" ||
  fail "the diff does not show the swapped disk"
[ "$(ls "$work/collected/swap/history" | wc -l)" = 2 ] || fail "the history does not keep both ID files"
play same -i fleet.ini "$repository/deploy/ansible/collect.yml" --limit swap
collect_task same | grep -q '^ok: \[swap\]' ||
  fail "the same drives again showed as changed"
(cd "$work" && ANSIBLE_NOCOLOR=1 ansible swap -i fleet.ini -m ansible.builtin.debug -a var=hddid_drives) > "$work/fact.log"
grep -q '"model": "MODEL C"' "$work/fact.log" || fail "the fact hddid_drives did not come back from the cache: $(cat "$work/fact.log")"
# A run that works swap as a Windows host leaves its facts in the cache;
# a later run that skips the settings check never takes them for its own.
printf 'MZ' > "$work/programs/HddID.exe"
play as_windows -i fleet.ini "$repository/deploy/ansible/collect.yml" --limit swap -e hddid_windows=true \
  -e hddid_windows_program="$work/programs/HddID.exe"
grep -q 'TASK \[hddid.fleet.hddid : Check the host.s name' "$work/as_windows.log" || fail "swap was not worked as Windows"
play stale -i fleet.ini "$repository/deploy/ansible/collect.yml" --limit swap --skip-tags always
[ "$status" = 0 ] || fail "the run after a cached Windows run ended with status $status"
grep -q 'TASK \[hddid.fleet.hddid : Check the host.s name' "$work/stale.log" && fail "a cached fact made swap a Windows host"
[[ $(rows swap) == *",ok,ata,identify,"* ]] || fail "swap after a cached Windows run: $(rows swap)"
unset ANSIBLE_CACHE_PLUGIN ANSIBLE_CACHE_PLUGIN_CONNECTION

# Hosts retired: their rows leave the table, the record keeps their tries.
play retire -i fleet.ini "$repository/deploy/ansible/retire.yml" -e hddid_retire=latin1,hanging
[ "$status" = 0 ] || fail "retiring ended with status $status"
[ -z "$(rows latin1)$(rows hanging)" ] || fail "retired hosts are still in the table: $(rows latin1) $(rows hanging)"
[ "$(tries latin1)" -gt 0 ] || fail "retiring lost the record's tries"
grep -qF '"msg": "retired 2 hosts from the fleet of '"$work/collected/fleet.sqlite"': hanging, latin1"' "$work/retire.log" ||
  fail "retiring does not say what it did"

# 4. serial: 2, the first batch unreachable: Ansible ends the play there,
# and the later hosts keep their rows.
cat > "$work/serial.yml" << 'EOF'
- name: Collect two hosts at a time
  hosts: all
  gather_facts: false
  serial: 2
  roles:
    - role: hddid.fleet.hddid
EOF
{
  offline first
  offline second
  echo "controller"
  echo "swap hddid_program=$work/programs/swapping"
  echo
  common_vars
} > "$work/serial.ini"
grep -E '^(controller|swap),' "$work/collected/fleet.csv" > "$work/serial_before.csv"
ANSIBLE_COLLECTIONS_PATH="$repository/deploy/ansible/collections" play serial -i serial.ini serial.yml
[ "$status" = 4 ] || fail "the play with serial: 2 ended with status $status, not 4"
grep -E '^(controller|swap),' "$work/collected/fleet.csv" | cmp -s "$work/serial_before.csv" - ||
  fail "serial: 2 changed the rows of hosts of later batches"
for host in first second; do
  [[ $(rows "$host") == *",unreachable,,,," ]] || fail "serial: 2 gives $host as: $(rows "$host")"
done

# 4b. The role in a play of the operator's ends no batch, as the
# collection's own plays do: the play's task after it runs.
cat > "$work/after_role.yml" << 'EOF'
- name: Collect, then go on
  hosts: all
  gather_facts: false
  roles:
    - role: hddid.fleet.hddid
  tasks:
    - name: Go on after the role
      ansible.builtin.debug:
        msg: the play went on after the role
EOF
ANSIBLE_COLLECTIONS_PATH="$repository/deploy/ansible/collections" play after_role -i fleet.ini after_role.yml --limit controller
[ "$status" = 0 ] || fail "the play with a task after the role ended with status $status"
grep -qF '"msg": "the play went on after the role"' "$work/after_role.log" || fail "the role ended the operator's play"

# 5. One name for two machines: two dropbear servers in a mount namespace
# each, whose /root is a tmpfs with the login key and the machine's name.
ssh-keygen -q -t ed25519 -N '' -C hddid-local-test -f "$work/login_key"
dropbearkey -t ed25519 -f "$work/host_key" > /dev/null 2>&1
host_key=$(dropbearkey -y -f "$work/host_key" | grep -o '^ssh-ed25519 [^ ]*')
mapfile -t ports < <(python3 -c 'import socket
sockets = [socket.socket() for _ in range(3)]
for s in sockets: s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in sockets))')
# A session of their own, so that the servers end with it.
setsid cp -a /etc "$work/etc"
hash=$(openssl passwd -6 right)
# The login user's name and ids are ones no account or group of this
# machine has, so that the copy of /etc holds one user of each.
user=fleet uid=4242
while getent passwd "$user" > /dev/null || getent group "$user" > /dev/null; do user=fleet$RANDOM; done
while getent passwd "$uid" > /dev/null || getent group "$uid" > /dev/null; do uid=$((uid + 1)); done
echo "$user:x:$uid:$uid:$user:/home/$user:/bin/sh" >> "$work/etc/passwd"
echo "$user:x:$uid:" >> "$work/etc/group"
sed -i "/^root:/d" "$work/etc/shadow"
{ echo "root:$hash:19000:0:99999:7:::"; echo "$user:$hash:19000:0:99999:7:::"; } >> "$work/etc/shadow"
echo "$user ALL=(ALL:ALL) ALL" > "$work/etc/sudoers.d/hddid-test"
chmod 440 "$work/etc/sudoers.d/hddid-test"
setsid unshare --fork --mount --propagation private sh -c '
  work=$1 user=$2 uid=$3 user_port=$4
  shift 4
  unshare --mount --propagation private sh -c "
    mount --bind $work/etc /etc && mount -t tmpfs -o mode=755 tmpfs /home &&
    mkdir -m 700 /home/$user /home/$user/.ssh && cp $work/login_key.pub /home/$user/.ssh/authorized_keys &&
    chown -R $uid:$uid /home/$user && mount -t tmpfs -o mode=700 tmpfs /root && echo $user_port > /root/machine &&
    mkdir -m 700 /root/.ssh && cp $work/login_key.pub /root/.ssh/authorized_keys &&
    exec dropbear -F -E -s -p 127.0.0.1:$user_port -r $work/host_key" 2> "$work/dropbear.$user_port.log" &
  for port; do
    unshare --mount --propagation private sh -c "
      mount -t tmpfs -o mode=700 tmpfs /root && mkdir -m 700 /root/.ssh &&
      cp $work/login_key.pub /root/.ssh/authorized_keys && echo $port > /root/machine &&
      exec dropbear -F -E -s -p 127.0.0.1:$port -r $work/host_key" 2> "$work/dropbear.$port.log" &
  done
  wait' sh "$work" "$user" "$uid" "${ports[2]}" "${ports[0]}" "${ports[1]}" > /dev/null 2>&1 &
namespace=$!
for port in "${ports[@]}"; do echo "[127.0.0.1]:$port $host_key"; done > "$work/known_hosts"
ssh_vars() {
  echo "ansible_connection=ssh"
  echo "ansible_host=127.0.0.1"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$work/login_key"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
  echo "hddid_program=$work/programs/machine"
}
for port in "${ports[0]}" "${ports[1]}"; do
  for _ in $(seq 300); do
    ssh -o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -i "$work/login_key" -p "$port" root@127.0.0.1 true \
      2> /dev/null && continue 2
    sleep 0.1
  done
  fail "the dropbear server on port $port does not answer"
done
for port in "${ports[0]}" "${ports[1]}"; do
  {
    echo "db1 ansible_port=$port"
    echo
    common_vars
    ssh_vars
  } > "$work/machine_$port.ini"
  play "machine_$port" -i "machine_$port.ini" "$repository/deploy/ansible/collect.yml" -vvv
  [ "$status" = 0 ] || fail "the play on the machine of port $port ended with status $status"
  # The packed program goes over a connection that compresses nothing, and
  # the host's one command leaves no master behind.
  exec_line=$(grep -m1 'SSH: EXEC ssh ' "$work/machine_$port.log")
  [[ $exec_line == *"SSH: EXEC ssh -o Compression=no -o ControlMaster=no "* && $exec_line != *" -C "* ]] ||
    fail "the collection's SSH connection compresses or opens a master: $exec_line"
  [[ $(rows db1) == "db1,1,MACHINE-$port,S,"* ]] || fail "db1 on port $port gave another machine's drives: $(rows db1)"
done

# 5b. A login user and become: sudo and su, with a wrong password (nothing
# is left on the host) and the right one. The third server's namespace has
# a copy of /etc with the login user, whose sudo asks for its password.
for _ in $(seq 300); do
  ssh -o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -i "$work/login_key" -p "${ports[2]}" "$user@127.0.0.1" \
    true 2> /dev/null && break
  sleep 0.1
done
left_on_user() {
  ssh -o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -i "$work/login_key" -p "${ports[2]}" root@127.0.0.1 \
    "find /home/$user /root -mindepth 1 ! -path '/home/$user/.ssh*' ! -path /home/$user/.ansible \
       ! -path /home/$user/.ansible/tmp ! -path '/root/.ssh*' ! -path /root/machine;
     find /var/tmp /tmp /dev/shm -maxdepth 1 -name '*hddid-*' -user $uid"
}
for method in sudo su; do
  for password in wrong right; do
    {
      echo "user ansible_port=${ports[2]} ansible_user=$user ansible_become=true ansible_become_method=$method"
      echo
      common_vars | grep -v '^ansible_become='
      ssh_vars | grep -v '^ansible_user='
      echo "ansible_become_password=$password"
      echo "hddid_remote_dir="
    } > "$work/become.ini"
    play "become_${method}_$password" -i become.ini "$repository/deploy/ansible/collect.yml"
    if [ $password = wrong ]; then
      [ "$status" = 2 ] || fail "$method with a wrong password: the play ended with status $status, not 2"
      [[ $(rows user) == *"ncorrect $method password"*",failed,"* ]] || fail "$method with a wrong password: $(rows user)"
    else
      [ "$status" = 0 ] || fail "$method with the right password: the play ended with status $status"
      [[ $(rows user) == "user,1,MACHINE-${ports[2]},S,"*",ok,ata,identify,," ]] || fail "$method with the right password: $(rows user)"
    fi
    left=$(left_on_user)
    [ -z "$left" ] || fail "$method with the $password password left on the host: $left"
  done
done

# 5c. A host that does not answer in time even after the program is told
# to stop (it ignores SIGTERM): the controller ends its SSH client at the
# task's timeout, and gives the host its row.
{
  echo "stalled ansible_port=${ports[0]} hddid_program=$work/programs/stalling hddid_timeout=3"
  echo
  common_vars
  ssh_vars | grep -v '^hddid_program='
} > "$work/stalled.ini"
play stalled -i stalled.ini "$repository/deploy/ansible/collect.yml"
[ "$status" = 2 ] || fail "the play with a stalled host ended with status $status, not 2"
[[ $(rows stalled) == "stalled,,,,the host did not answer within hddid_timeout (3 s): its connection was ended,,"* ]] ||
  fail "fleet.csv gives the stalled host as: $(rows stalled)"
clients=$(pgrep -f -- "-o Port=${ports[0]} " || true)
[ -z "$clients" ] || fail "the stalled host's SSH clients outlived its task: $clients"

# 6. A worker killed: Ansible ends the run, but what the other hosts gave
# was stored as it came, and the next table written has it; the killed
# host keeps its rows.
{
  echo "controller"
  echo "swap hddid_program=$work/programs/killing"
  echo
  common_vars
} > "$work/killed.ini"
before=$(rows swap) controller_before=$(rows controller) controller_tries=$(tries controller)
play killed -i killed.ini "$repository/deploy/ansible/collect.yml"
[ "$status" != 0 ] && grep -qF 'A worker was found in a dead state' "$work/killed.log" ||
  fail "the play whose worker was killed did not end so"
play killed_table -i killed.ini "$repository/deploy/ansible/collect.yml" --tags hddid_table
[ "$status" = 0 ] || fail "the table alone ended with status $status"
[ "$(rows swap)" = "$before" ] || fail "the killed worker's host has other rows: $(rows swap)"
[ "$(rows controller)" = "$controller_before" ] || fail "the controller's rows changed with the same drives: $(rows controller)"
[ "$(tries controller)" -gt "$controller_tries" ] || fail "the controller's try in the killed run was not kept"

# 7. A Windows host in a play of its own, found unreachable: it leaves its
# play before the table step, which no host is left to take, and the table
# has it all the same; the first play summed up its Linux hosts alone.
{
  echo "controller"
  echo "win_down hddid_windows=true hddid_windows_program=$work/programs/HddID.exe" \
    "ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=$refused_port"
  echo
  common_vars
} > "$work/windows.ini"
play windows -i windows.ini "$repository/deploy/ansible/collect.yml"
[ "$status" = 4 ] || fail "the play with a Windows host down ended with status $status, not 4"
grep -qF '"msg": "1 of 1 hosts gave an ID file' "$work/windows.log" ||
  fail "the first play's summary is not over its Linux hosts alone"
[[ $(rows win_down) == "win_down,,,,"*"Connection refused"*",,"$time_pattern",unreachable,,,," ]] ||
  fail "fleet.csv gives the Windows host found unreachable as: $(rows win_down)"

# 8. Installed with ansible-galaxy into a folder of its own (Debian's
# ansible brings ansible.windows), run from there: the record in the user's
# data folder, kept by a reinstall; a relative folder the working folder's;
# one inside the installed collection refused before any host.
ansible-galaxy collection build "$repository/deploy/ansible" --output-path "$work" > "$work/build.log"
install() { ansible-galaxy collection install --no-deps "$@" "$work"/hddid-fleet-*.tar.gz -p "$work/installed" > "$work/install.log"; }
install
[ ! -e "$work/installed/ansible_collections/hddid/fleet/collections" ] || fail "the built collection holds the checkout's link"
export ANSIBLE_COLLECTIONS_PATH=$work/installed XDG_DATA_HOME=$work/data
echo "- ansible.builtin.import_playbook: hddid.fleet.collect" > "$work/site.yml"
for round in 1 2; do
  play installed -i fleet.ini site.yml --limit controller -e hddid_collect_dir=
  [ "$status" = 0 ] || fail "the installed collection's play ended with status $status"
  install --force
done
[ "$(tries controller "$work/data/hddid/fleet")" = 2 ] || fail "a reinstall lost the record of the user's data folder"
grep -q '^controller,' "$work/data/hddid/fleet/fleet.csv" || fail "no table in the user's data folder"
grep -q 'running playbook inside collection' "$work/installed.log" && fail "a run from the playbook that imports it warns"
play relative -i fleet.ini site.yml --limit controller -e hddid_collect_dir=records/fleet
[ "$status" = 0 ] && grep -q '^controller,' "$work/records/fleet/fleet.csv" ||
  fail "a relative collection folder is not the working folder's"
inside=$work/installed/ansible_collections/hddid/fleet/collected
play inside -i fleet.ini site.yml -e hddid_collect_dir="$inside"
[ "$status" = 2 ] && grep -qF "the collection folder $inside is refused: it is inside an installed Ansible collection" \
  "$work/inside.log" || fail "a folder inside the installed collection was not refused"
grep -q 'TASK \[hddid.fleet.hddid : Run HddID' "$work/inside.log" && fail "a folder inside the collection: a host was contacted"
[ ! -e "$inside" ] || fail "a folder inside the collection was made"
(cd "$work" && ansible-doc -t role hddid.fleet.hddid && ansible-doc -t module hddid.fleet.hddid_collect) > "$work/doc.log"
grep -qF "($work/installed/ansible_collections/hddid/fleet)" "$work/doc.log" && grep -q 'hddid_remote_dirs' "$work/doc.log" &&
  grep -q 'HDDID.FLEET.HDDID_COLLECT' "$work/doc.log" || fail "ansible-doc does not document the installed collection: $(cat "$work/doc.log")"
unset ANSIBLE_COLLECTIONS_PATH
(cd "$work/installed/ansible_collections/hddid/fleet" && ansible-lint --offline -q --nocolor) > "$work/lint.log" 2>&1 ||
  fail "ansible-lint inside the installed collection: $(cat "$work/lint.log")"
echo "PASS: the fleet, a typo, a host down and back with a swapped disk, a cached Windows run, retired hosts, serial, one name for two machines, a lost worker, a Windows host down, the installed collection and its record"
