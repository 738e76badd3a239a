#!/bin/sh
# Times one start of the program against its peers and the floor on this
# machine, over the same disks, and measures the peak resident memory of each.
# POSIX sh: it runs on the host and, under busybox, inside the benchmark VM.
#   measure.sh PROGRAM FLOOR ALTERNATE OUT_DIR [RUNS SLOW_RUNS]
# ALTERNATE is the built bench/alternate.c, which times the commands start
# by start in turn. Writes OUT_DIR/times.tsv (per command: runs, mean and
# standard deviation in seconds, and the median and quartiles of its time
# over the program's in the same round), OUT_DIR/rss.tsv (label, median and
# max of GNU time's maximum resident set size in KiB, and median minor page
# faults), OUT_DIR/drives.txt (the device nodes of drives 0 to 7) and
# OUT_DIR/syscalls.tsv (label, system calls of one start, when strace is
# here).
# Both PROGRAM and FLOOR write HddID.txt beside themselves: keep them in
# separate folders.
set -eu

program=$1
floor=$2
alternate=$3
out=$4
runs=${5:-1000}
slow_runs=${6:-100}
mkdir -p "$out"

# Drive N of the program is the N-th whole disk in its order; the floor
# lists the same ones.
"$floor" --list > "$out/drives.txt"
drives=$(tr '\n' ' ' < "$out/drives.txt")
[ -n "$drives" ] || drives=/dev/null

smartctl_all=""
for drive in $drives; do smartctl_all="$smartctl_all smartctl -i $drive;"; done

# label|command, one a line; the peers that ask every drive run as one shell
# command (smartctl takes one device per start), which adds one shell start.
commands="HddID|$program
floor|$floor
lsblk -d -o MODEL,SERIAL|lsblk -d -o MODEL,SERIAL
smartctl -i (each drive)|sh -c '${smartctl_all% ;}'
hdparm -I (all drives)|hdparm -I $drives"

# Each ratio comes from the two commands run in turn, start by start, in one
# run: the program, the floor and lsblk take a millisecond or so and get many
# rounds; the peers that ask the drives take far longer and get fewer, each
# round with a start of the program of its own. No shell comes between the
# timer and a command, except the one smartctl's command needs.
"$alternate" "$runs" 20 "$out/fast.tsv" -- HddID "$program" -- floor "$floor" \
  -- 'lsblk -d -o MODEL,SERIAL' "$(command -v lsblk)" -d -o MODEL,SERIAL
# shellcheck disable=SC2086 # one argument a drive
"$alternate" "$slow_runs" 3 "$out/slow.tsv" -- HddID "$program" \
  -- 'smartctl -i (each drive)' /bin/sh -c "${smartctl_all% ;}" \
  -- 'hdparm -I (all drives)' "$(command -v hdparm)" -I $drives
{
  cat "$out/fast.tsv"
  tail -n +3 "$out/slow.tsv"
} > "$out/times.tsv"

# GNU time's maximum resident set size, median and maximum of several starts,
# and the median of their minor page faults: each is a page of the binary,
# its data or its heap touched for the first time.
rss_runs=21
printf 'label\tmedian_kib\tmax_kib\tmedian_faults\n' > "$out/rss.tsv"
echo "$commands" | while IFS='|' read -r label command; do
  i=0
  while [ $i -lt $rss_runs ]; do
    eval "/usr/bin/time -f '%M %R' -o '$out/rss.one' $command" > /dev/null 2>&1 || true
    tail -n 1 "$out/rss.one"
    i=$((i + 1))
  done | sort -n | awk -v label="$label" '
    { v[NR] = $1; f[NR] = $2 }
    END {
      # The faults sorted on their own for their median.
      for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++) if (f[j] < f[i]) { t = f[i]; f[i] = f[j]; f[j] = t }
      m = int((NR + 1) / 2)
      printf "%s\t%d\t%d\t%d\n", label, v[m], v[NR], f[m]
    }' >> "$out/rss.tsv"
done

# The system calls of one start of the program and of the floor.
if command -v strace > /dev/null 2>&1; then
  printf 'label\tcalls\n' > "$out/syscalls.tsv"
  for pair in "HddID|$program" "floor|$floor"; do
    label=${pair%%|*}
    strace -f -c -o "$out/strace-$label.txt" ${pair#*|} > /dev/null 2>&1 || true
    strace -f -o "$out/trace-$label.txt" ${pair#*|} > /dev/null 2>&1 || true
    printf '%s\t%s\n' "$label" "$(awk '/^100.00/ { print $4 }' "$out/strace-$label.txt")" >> "$out/syscalls.tsv"
  done
fi
