#!/usr/bin/env bash
# The fleet's scale benchmark: the collection play against `ansible -m ping`
# over the same inventory of SSH servers, alternated in one run, with the
# hosts and forks given. Each "host" is a dropbear server on a port of
# 127.0.0.1 with a key made for the run; all share this machine's root file
# system, in a mount namespace of their own whose /root is a tmpfs holding
# only the run's authorized key (so root's real home is never touched) and
# whose /sys shows a small server's disks (fleet_sysfs.sh), which the
# program finds but cannot open, and whose identity the play reads.
# Run by hand as root on Debian 12:
#   bash bench/fleet.sh [HOSTS FORKS ROUNDS]...
# (default: 100 25 7  100 50 7)
# Each triple is one configuration: HOSTS servers, FORKS forks, ROUNDS
# rounds of play then ping. Prints one Markdown table row per configuration
# (medians and quartiles) with the machine's load before it; the logs, the
# last fleet.csv and the table go to build/bench/fleet/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=$repo/build/bench/fleet
[ $# -gt 0 ] || set -- 100 25 7 100 50 7

bash "$repo/scripts/setup.sh" bench
cmake -S "$repo" -B "$repo/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHDDID_BUILD_TESTS=OFF > /dev/null
cmake --build "$repo/build/bench" --target hddid > /dev/null
program=$repo/build/bench/src/platform/linux/HddID

rm -rf "$work"
mkdir -p "$work/servers"
# The SSH control sockets, at a path short enough for a socket's name.
control=$(mktemp -d /tmp/hddid-bench.XXXXXX)
namespace=
cleanup() {
  local pidfile
  for pidfile in "$work"/servers/*.pid; do
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2> /dev/null || true; fi
  done
  if [ -n "$namespace" ]; then kill "$namespace" 2> /dev/null || true; fi
  rm -rf "$control"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -C hddid-fleet-bench -f "$work/login_key"
dropbearkey -t ed25519 -f "$work/host_key" > /dev/null 2>&1
host_key=$(dropbearkey -y -f "$work/host_key" | grep -o '^ssh-ed25519 [^ ]*')

# The most hosts any configuration asks for, on free ports: a port is taken
# from a bound socket that is closed just before dropbear binds it.
most=0
for ((i = 1; i <= $#; i += 3)); do [ "${!i}" -gt "$most" ] && most=${!i}; done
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

inventory() {
  local n=$1 i
  for ((i = 0; i < n; i++)); do echo "host$i ansible_port=${ports[$i]}"; done
  echo
  echo "[all:vars]"
  echo "ansible_host=127.0.0.1"
  echo "ansible_user=root"
  echo "ansible_become=false"
  echo "ansible_ssh_private_key_file=$work/login_key"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "hddid_program=$program"
  echo "hddid_collect_dir=$work/collected"
}

# Seconds of one command; each run gets fresh SSH control sockets, so every
# run opens its connections as a first run does.
timed() {
  local log=$1 started ended
  shift
  rm -rf "$control"/*
  started=$(date +%s.%N)
  ANSIBLE_SSH_CONTROL_PATH_DIR="$control" ANSIBLE_NOCOLOR=1 "$@" > "$log" 2>&1 || {
    echo "failed: $* (see $log)" >&2
    exit 1
  }
  ended=$(date +%s.%N)
  python3 -c "print(f'{$ended - $started:.2f}')"
}

echo "| hosts | forks | play (s) | ping (s) | play / ping | load before |"
echo "| ---: | ---: | ---: | ---: | ---: | ---: |"
while [ $# -ge 3 ]; do
  hosts=$1 forks=$2 rounds=$3
  shift 3
  inventory "$hosts" > "$work/inventory.ini"
  load=$(cut -d' ' -f1 /proc/loadavg)
  plays=() pings=()
  for ((round = 1; round <= rounds; round++)); do
    log=$work/h$hosts-f$forks-r$round
    plays+=("$(timed "$log-play.log" ansible-playbook -f "$forks" -i "$work/inventory.ini" "$repo/deploy/ansible/collect.yml")")
    pings+=("$(timed "$log-ping.log" ansible all -f "$forks" -i "$work/inventory.ini" -m ansible.builtin.ping)")
    [ "$(grep -c '^host' "$work/collected/fleet.csv")" -ge "$hosts" ] || {
      echo "fleet.csv does not cover the $hosts hosts" >&2
      exit 1
    }
  done
  python3 - "$hosts" "$forks" "${plays[*]}" "${pings[*]}" "$load" << 'EOF' | tee -a "$work/table.md"
import statistics, sys
hosts, forks, plays, pings, load = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split(), sys.argv[5]
plays, pings = [float(p) for p in plays], [float(p) for p in pings]
ratios = [play / ping for play, ping in zip(plays, pings)]


def spread(values):
    """The median and, in brackets, the quartiles."""
    low, median, high = statistics.quantiles(values, n=4, method="inclusive")
    return f"{median:.2f} ({low:.2f} to {high:.2f})"


print(f"| {hosts} | {forks} | {spread(plays)} | {spread(pings)} | {spread(ratios)} | {load} |")
EOF
done
cp "$work/collected/fleet.csv" "$work/fleet.csv"
