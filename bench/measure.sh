#!/bin/sh
# Times one start of the program against its peers and the floor on this
# machine, over the same disks, and measures the peak resident memory of each.
# POSIX sh: it runs on the host and, under busybox, inside the benchmark VM.
#   measure.sh PROGRAM FLOOR OUT_DIR [RUNS SLOW_RUNS]
# Writes OUT_DIR/times.csv (hyperfine's CSV, seconds), OUT_DIR/rss.tsv
# (label, median and max of GNU time's maximum resident set size in KiB,
# and median minor page faults), OUT_DIR/drives.txt (the device nodes of
# drives 0 to 7) and OUT_DIR/syscalls.tsv (label, system calls of one start,
# when strace is here).
# Both PROGRAM and FLOOR write HddID.txt beside themselves: keep them in
# separate folders.
set -eu

program=$1
floor=$2
out=$3
runs=${4:-1000}
slow_runs=${5:-100}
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

# The program, the floor and lsblk take a millisecond or so: many runs, no
# shell. The peers that ask the drives take far longer and get fewer runs.
hyperfine -N --style basic --warmup 20 --runs "$runs" -n HddID "$program" -n floor "$floor" \
  -n 'lsblk -d -o MODEL,SERIAL' 'lsblk -d -o MODEL,SERIAL' --export-csv "$out/fast.csv" > "$out/fast.log" 2>&1
hyperfine -N --style basic -i --warmup 3 --runs "$slow_runs" \
  -n 'smartctl -i (each drive)' "sh -c '${smartctl_all% ;}'" \
  -n 'hdparm -I (all drives)' "hdparm -I $drives" --export-csv "$out/slow.csv" > "$out/slow.log" 2>&1
{
  head -n 1 "$out/fast.csv"
  tail -n +2 "$out/fast.csv"
  tail -n +2 "$out/slow.csv"
} > "$out/times.csv"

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
