#!/usr/bin/env bash
# Turns one environment's results from measure.sh into a Markdown table: mean
# and standard deviation of each command, the median and quartiles of its
# time over the program's in the same round of the alternating timer, its
# peak resident memory and that memory's ratio to the program's, then the
# targets checked, the time against TARGET times the floor's.
#   report.sh TITLE RESULTS_DIR TARGET MACHINE_LINES...
set -euo pipefail

title=$1
results=$2
target=$3
shift 3

echo "### $title"
echo
for line in "$@"; do echo "- $line"; done
echo "- drives 0-7: $(tr '\n' ' ' < "$results/drives.txt")"
if [ -f "$results/syscalls.tsv" ]; then
  echo "- system calls of one start: $(awk -F'\t' 'NR > 1 { printf "%s%s %s", sep, $1, $2; sep = ", " }' "$results/syscalls.tsv")"
fi
echo
calls() { awk -F'\t' -v label="$1" '$1 == label { print $2 }' "$results/syscalls.tsv" 2> /dev/null; }
awk -F'\t' -v program_calls="$(calls HddID)" -v floor_calls="$(calls floor)" -v target="$target" \
  -v drives="$(grep -c . "$results/drives.txt" || true)" '
  NR == FNR { if (FNR > 1) { rss[$1] = $2; faults[$1] = $4 } next }
  FNR == 1 { next }
  { order[++n] = $1; runs[$1] = $2; mean[$1] = $3; sd[$1] = $4; median[$1] = $5; q1[$1] = $6; q3[$1] = $7 }
  function ms(s) { return sprintf("%.3f", s * 1000) }
  # The program over command c, from the ratios of c over the program: the
  # reciprocal keeps the median and swaps the quartiles.
  function over(c) { return sprintf("%.3f (%.3f–%.3f)", 1 / median[c], 1 / q3[c], 1 / q1[c]) }
  END {
    pr = rss["HddID"]
    print "| command | runs | mean ± σ (ms) | time / HddID, median (quartiles) | peak RSS (KiB) | RSS / HddID | page faults |"
    print "| --- | --- | --- | --- | --- | --- | --- |"
    for (i = 1; i <= n; i++) {
      c = order[i]
      printf "| %s | %d | %s ± %s | %.2f (%.2f–%.2f) | %d | %.2f | %d |\n", c, runs[c], ms(mean[c]), ms(sd[c]), median[c],
        q1[c], q3[c], rss[c], rss[c] / pr, faults[c]
    }
    print ""
    fr = rss["floor"]; l = "lsblk -d -o MODEL,SERIAL"; s = "smartctl -i (each drive)"; h = "hdparm -I (all drives)"
    print "| target | measured, median (quartiles) | met |"
    print "| --- | --- | --- |"
    printf "| time ≤ %.2f × floor | %s × floor | %s |\n", target, over("floor"), (median["floor"] >= 1 / target) ? "yes" : "**no**"
    if (program_calls != "" && floor_calls != "") {
      printf "| system calls ≤ floor + 1 a drive (%d) | %d = floor + %d | %s |\n", drives, program_calls,
        program_calls - floor_calls, (program_calls <= floor_calls + drives) ? "yes" : "**no**"
    }
    printf "| time ≤ 0.5 × lsblk | %s × lsblk | %s |\n", over(l), (median[l] >= 2) ? "yes" : "**no**"
    printf "| far below smartctl -i | %s × smartctl | %s |\n", over(s), (median[s] >= 2) ? "yes" : "**no**"
    printf "| far below hdparm -I | %s × hdparm | %s |\n", over(h), (median[h] >= 2) ? "yes" : "**no**"
    printf "| peak RSS ≤ 1.5 × floor | %.2f × floor | %s |\n", pr / fr, (pr <= 1.5 * fr) ? "yes" : "**no**"
  }
' "$results/rss.tsv" "$results/times.tsv"
