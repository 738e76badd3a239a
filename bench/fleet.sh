#!/usr/bin/env bash
# The fleet's scale benchmark. Each "host" is a dropbear server on a port of
# 127.0.0.1 with a key made for the run; all share this machine's root file
# system, in a mount namespace of their own whose /root is a tmpfs holding
# only the run's authorized key (so root's real home is never touched) and
# whose /sys shows a small server's disks (fleet_sysfs.sh), which the
# program finds but cannot open, and whose identity the play reads. Every
# measured command gets fresh SSH control sockets and, once it is done,
# every SSH master it left is ended (ssh -O exit) and waited for, so that
# no round runs beside the sessions of the one before; its controller CPU
# (ansible and every ssh client, masters included) is its descendants'.
# Run by hand as root on Debian 12:
#   bash bench/fleet.sh [HOSTS FORKS ROUNDS]...
#       the play against `ansible -m ping` over the same hosts, alternated
#       (default: 300 100 7  1000 100 5)
#   bash bench/fleet.sh store REF HOSTS FORKS ROUNDS
#       the play against the play of the collection at git REF (the third
#       version's files: cb0ca7f), alternated, both over SSH without
#       compression or a master and the earlier one's plays ending their
#       batch as this one's do, so that what differs is the record
#   bash bench/fleet.sh slices HOSTS SLICES FORKS ROUNDS
#       SLICES runs at once, each over HOSTS/SLICES hosts with a collection
#       folder of its own, into one PostgreSQL server of the benchmark's own,
#       against one run of HOSTS/SLICES hosts into it and against the same
#       runs at once, each into a SQLite file of its own, alternated
# Prints one Markdown table row per configuration (medians and quartiles,
# the controller's CPU per host) with the machine's load before it; the
# logs and the last fleet.csv go to build/bench/fleet/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=$repo/build/bench/fleet
[ $# -gt 0 ] || set -- 300 100 7 1000 100 5
mode=ping
case $1 in store | slices) mode=$1 && shift ;; esac

bash "$repo/scripts/setup.sh" bench
cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHDDID_BUILD_TESTS=OFF > /dev/null
cmake --build "$repo/build/bench" --target hddid > /dev/null
program=$repo/build/bench/src/platform/linux/HddID

rm -rf "$work"
mkdir -p "$work/servers"
# The SSH control sockets, at a path short enough for a socket's name.
control=$(mktemp -d /tmp/hddid-bench.XXXXXX)
namespace= postgresql=
cleanup() {
  local pidfile
  for pidfile in "$work"/servers/*.pid; do
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2> /dev/null || true; fi
  done
  if [ -n "$namespace" ]; then kill "$namespace" 2> /dev/null || true; fi
  if [ -n "$postgresql" ]; then
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$postgresql/data" -m immediate -w stop > /dev/null || true
  fi
  rm -rf "$control"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C hddid-fleet-bench -f "$work/login_key"
dropbearkey -t ed25519 -f "$work/host_key" > /dev/null 2>&1
host_key=$(dropbearkey -y -f "$work/host_key" | grep -o '^ssh-ed25519 [^ ]*')

# The most hosts any configuration asks for, on free ports: a port is taken
# from a bound socket that is closed just before dropbear binds it.
case $mode in
  ping)
    most=0
    for ((i = 1; i <= $#; i += 3)); do [ "${!i}" -gt "$most" ] && most=${!i}; done
    ;;
  store) most=$2 ;;
  slices) most=$1 ;;
esac
mapfile -t ports < <(python3 -c 'import socket, sys
sockets = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in sockets: s.bind(("127.0.0.1", 0))
print("\n".join(str(s.getsockname()[1]) for s in sockets))' "$most")

# One namespace for all servers; its shell ends with them.
bash "$here/fleet_sysfs.sh" "$work/sysfs"
unshare --mount --propagation private sh -c '
  work=$1 key=$2
  shift 2
  mount -t tmpfs -o mode=700 tmpfs /root
  mount --bind "$work/sysfs" /sys
  mkdir -m 700 /root/.ssh
  cp "$key" /root/.ssh/authorized_keys
  for port; do
    dropbear -F -E -s -p "127.0.0.1:$port" -r "$work/host_key" -P "$work/servers/$port.pid" \
      2> "$work/servers/$port.log" &
  done
  wait' sh "$work" "$work/login_key.pub" "${ports[@]}" &
namespace=$!
for port in "${ports[@]}"; do echo "[127.0.0.1]:$port $host_key"; done > "$work/known_hosts"
for port in "${ports[@]}"; do
  for _ in $(seq 100); do
    ssh -o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" -i "$work/login_key" -p "$port" root@127.0.0.1 true \
      2> /dev/null && continue 2
    sleep 0.1
  done
  echo "the server on port $port does not answer" >&2
  exit 1
done

# HOSTS hosts, in SLICES groups slice0, slice1, ... of as many each.
inventory() {
  local n=$1 slices=${2:-1} i s
  for ((s = 0; s < slices; s++)); do
    echo "[slice$s]"
    for ((i = s; i < n; i += slices)); do echo "host$i ansible_port=${ports[$i]}"; done
  done
  echo
  echo "[all:vars]"
  echo "ansible_host=127.0.0.1"
  echo "ansible_user=root"
  echo "ansible_become=false"
  echo "ansible_ssh_private_key_file=$work/login_key"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "hddid_program=$program"
}

# Runs a command as a subreaper, so that the SSH masters it leaves are its
# descendants still; prints its seconds and the CPU seconds of it and all
# of them, once every master was ended and waited for. Each command gets
# fresh control sockets.
timed() {
  local log=$1
  shift
  rm -rf "${control:?}"/*
  ANSIBLE_SSH_CONTROL_PATH_DIR="$control" ANSIBLE_NOCOLOR=1 python3 - "$control" "$log" "$@" << 'EOF' || {
import ctypes, os, resource, subprocess, sys, time
control, log, command = sys.argv[1], sys.argv[2], sys.argv[3:]
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
started = time.monotonic()
with open(log, "w") as output:
    status = subprocess.call(command, stdout=output, stderr=subprocess.STDOUT)
seconds = time.monotonic() - started
for name in os.listdir(control):
    subprocess.call(["ssh", "-o", f"ControlPath={os.path.join(control, name)}", "-O", "exit", "host"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{seconds:.2f} {used.ru_utime + used.ru_stime:.2f}")
sys.exit(status)
EOF
    echo "failed: $* (see $log)" >&2
    exit 1
  }
}

# One table row from the alternated rounds: NAME A B HOSTS, then each
# round's "A-seconds A-cpu B-seconds B-cpu".
row() {
  python3 - "$@" << 'EOF' | tee -a "$work/table.md"
import statistics, sys
label, hosts, load, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3], [r.split() for r in sys.argv[4:]]
first = [float(r[0]) for r in rounds]
first_cpu = [float(r[1]) * 1000 / hosts for r in rounds]
second = [float(r[2]) for r in rounds]
second_cpu = [float(r[3]) * 1000 / hosts for r in rounds]
ratios = [a / b for a, b in zip(first, second)]


def spread(values, digits=2):
    """The median and, in brackets, the quartiles."""
    low, median, high = statistics.quantiles(values, n=4, method="inclusive")
    return f"{median:.{digits}f} ({low:.{digits}f} to {high:.{digits}f})"


print(f"| {label} | {spread(first)} | {spread(second)} | {spread(ratios)} | {spread(first_cpu, 1)} | "
      f"{spread(second_cpu, 1)} | {load} |")
EOF
}

case $mode in
  ping)
    echo "| hosts, forks | play (s) | ping (s) | play / ping | play's CPU a host (ms) | ping's CPU a host (ms) | load before |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    while [ $# -ge 3 ]; do
      hosts=$1 forks=$2 rounds=$3
      shift 3
      inventory "$hosts" > "$work/inventory.ini"
      load=$(cut -d' ' -f1 /proc/loadavg)
      results=()
      for ((round = 1; round <= rounds; round++)); do
        log=$work/h$hosts-f$forks-r$round
        play=$(timed "$log-play.log" ansible-playbook -f "$forks" -i "$work/inventory.ini" \
          "$repo/deploy/ansible/collect.yml" -e hddid_collect_dir="$work/collected")
        ping=$(timed "$log-ping.log" ansible all -f "$forks" -i "$work/inventory.ini" -m ansible.builtin.ping)
        [ "$(grep -c '^host' "$work/collected/fleet.csv")" -ge "$hosts" ] || {
          echo "fleet.csv does not cover the $hosts hosts" >&2
          exit 1
        }
        results+=("$play $ping")
      done
      row "$hosts, $forks" "$hosts" "$load" "${results[@]}"
    done
    ;;
  store)
    ref=$1 hosts=$2 forks=$3 rounds=$4
    # The earlier collection as that commit had it, beside this one, its
    # plays ending their batch as this one's do; both over connections
    # without compression or a master, so that what differs is the record.
    rm -rf "$work/baseline"
    mkdir -p "$work/baseline"
    git -C "$repo" archive "$ref" deploy/ansible | tar -x -C "$work/baseline"
    tasks=$work/baseline/deploy/ansible/roles/hddid/tasks
    if [ ! -f "$tasks/end_of_play.yml" ]; then
      cp "$repo/deploy/ansible/roles/hddid/tasks/end_of_play.yml" "$tasks/"
      for play in fleet windows_hosts; do
        printf '\n- name: End the batch\n  ansible.builtin.import_tasks: end_of_play.yml\n' >> "$tasks/$play.yml"
      done
    fi
    inventory "$hosts" > "$work/inventory.ini"
    plain=(-e "ansible_ssh_args='-o ControlMaster=no'")
    echo "| hosts, forks | this play (s) | $ref's play (s) | this / $ref's | this play's CPU a host (ms) | $ref's CPU a host (ms) | load before |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    load=$(cut -d' ' -f1 /proc/loadavg)
    results=()
    for ((round = 1; round <= rounds; round++)); do
      log=$work/store-h$hosts-r$round
      this=$(timed "$log-this.log" ansible-playbook -f "$forks" -i "$work/inventory.ini" \
        "$repo/deploy/ansible/collect.yml" -e hddid_collect_dir="$work/collected" "${plain[@]}")
      that=$(timed "$log-that.log" ansible-playbook -f "$forks" -i "$work/inventory.ini" \
        "$work/baseline/deploy/ansible/collect.yml" -e hddid_collect_dir="$work/baseline_collected" "${plain[@]}")
      results+=("$this $that")
    done
    row "$hosts, $forks" "$hosts" "$load" "${results[@]}"
    ;;
  slices)
    hosts=$1 slices=$2 forks=$3 rounds=$4
    postgresql=$work/postgresql
    mkdir -p "$postgresql"
    chown postgres:postgres "$postgresql"
    runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$postgresql/data" -U postgres --auth=trust > /dev/null
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$postgresql/data" -l "$postgresql/log" -w \
      -o "-k $postgresql -c listen_addresses='' -c max_connections=500" start > /dev/null
    uri="postgresql:///postgres?host=$postgresql&user=postgres"
    # The server's CPU seconds so far: its own and its ended backends'.
    server_cpu() {
      python3 -c 'import os, sys
fields = open(f"/proc/{open(sys.argv[1]).readline().strip()}/stat").read().rsplit(")", 1)[1].split()
print(sum(int(value) for value in fields[11:15]) / os.sysconf("SC_CLK_TCK"))' "$postgresql/data/postmaster.pid"
    }
    inventory "$hosts" "$slices" > "$work/inventory.ini"
    load=$(cut -d' ' -f1 /proc/loadavg)
    together=() against_one=() against_sqlite=()
    # SLICE [STORE]: one slice's run, into the record STORE (else a SQLite
    # file in its own folder).
    slice() {
      local folder=$work/sqlite$1
      [ -z "${2:-}" ] || folder=$work/controller$1
      ansible-playbook -f "$forks" -i "$work/inventory.ini" "$repo/deploy/ansible/collect.yml" --limit "slice$1" \
        -e hddid_collect_dir="$folder" -e "hddid_store=${2:-}"
    }
    export -f slice
    export forks work repo
    for ((round = 1; round <= rounds; round++)); do
      log=$work/slices-r$round
      before=$(server_cpu)
      at_once=$(timed "$log-together.log" bash -c 'for s in $(seq 0 $(($1 - 1))); do slice "$s" "$2" & done; wait' \
        sh "$slices" "$uri")
      server=$(python3 -c "print(f'{$(server_cpu) - $before:.2f}')")
      one=$(timed "$log-one.log" bash -c 'slice 0 "$1"' sh "$uri")
      sqlite=$(timed "$log-sqlite.log" bash -c 'for s in $(seq 0 $(($1 - 1))); do slice "$s" & done; wait' sh "$slices")
      # The slices at once: their CPU a host is over all their hosts.
      read -r seconds cpu <<< "$at_once"
      at_once="$seconds $(python3 -c "print($cpu / $slices)")"
      read -r seconds cpu <<< "$sqlite"
      sqlite="$seconds $(python3 -c "print($cpu / $slices)")"
      against_one+=("$at_once $one")
      against_sqlite+=("$at_once $sqlite")
      together+=("$server")
    done
    echo "| hosts, slices, forks | $slices slices at once into PostgreSQL (s) | one slice (s) | at once / one | CPU a host at once (ms) | CPU a host, one (ms) | load before |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    row "$hosts, $slices, $forks" "$((hosts / slices))" "$load" "${against_one[@]}"
    echo "| hosts, slices, forks | $slices slices at once into PostgreSQL (s) | $slices at once, SQLite each (s) | PostgreSQL / SQLite | CPU a host, PostgreSQL (ms) | CPU a host, SQLite (ms) | load before |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    row "$hosts, $slices, $forks" "$((hosts / slices))" "$load" "${against_sqlite[@]}"
    echo "the PostgreSQL server's CPU a round of the slices at once (s): ${together[*]}"
    [ "$(grep -c '^host' "$work/controller0/fleet.csv")" -ge "$hosts" ] || {
      echo "a slice's fleet.csv does not cover the $hosts hosts" >&2
      exit 1
    }
    ;;
esac
cp "$work/collected/fleet.csv" "$work/fleet.csv" 2> /dev/null || true
