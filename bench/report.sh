#!/usr/bin/env bash
# Turns one environment's results from measure.sh into a Markdown table: mean
# and standard deviation of each command, its ratio to the program's time,
# its peak resident memory and that memory's ratio to the program's, then
# the targets checked.
#   report.sh TITLE RESULTS_DIR MACHINE_LINES...
set -euo pipefail

title=$1
results=$2
shift 2

echo "### $title"
echo
for line in "$@"; do echo "- $line"; done
echo "- drives 0-7: $(tr '\n' ' ' < "$results/drives.txt")"
if [ -f "$results/syscalls.tsv" ]; then
  echo "- system calls of one start: $(awk -F'\t' 'NR > 1 { printf "%s%s %s", sep, $1, $2; sep = ", " }' "$results/syscalls.tsv")"
fi
echo
calls() { awk -F'\t' -v label="$1" '$1 == label { print $2 }' "$results/syscalls.tsv" 2> /dev/null; }
awk -F'\t' -v program_calls="$(calls HddID)" -v floor_calls="$(calls floor)" \
  -v drives="$(grep -c . "$results/drives.txt" || true)" '
  NR == FNR { if (FNR > 1) { rss[$1] = $2; faults[$1] = $4 } next }
  FNR == 1 { next }
  {
    # hyperfine quotes a name with a comma in it.
    line = $0
    if (substr(line, 1, 1) == "\"") {
      end = index(substr(line, 2), "\"")
      name = substr(line, 2, end - 1)
      rest = substr(line, end + 3)
    } else {
      name = substr(line, 1, index(line, ",") - 1)
      rest = substr(line, index(line, ",") + 1)
    }
    split(rest, field, ",")
    order[++n] = name; mean[name] = field[1]; sd[name] = field[2]
  }
  function ms(s) { return sprintf("%.3f", s * 1000) }
  END {
    p = mean["HddID"]; pr = rss["HddID"]
    print "| command | mean ± σ (ms) | time / HddID | peak RSS (KiB) | RSS / HddID | page faults |"
    print "| --- | --- | --- | --- | --- | --- |"
    for (i = 1; i <= n; i++) {
      c = order[i]
      printf "| %s | %s ± %s | %.2f | %d | %.2f | %d |\n", c, ms(mean[c]), ms(sd[c]), mean[c] / p, rss[c], rss[c] / pr,
        faults[c]
    }
    print ""
    f = mean["floor"]; fr = rss["floor"]; l = mean["lsblk -d -o MODEL,SERIAL"]
    s = mean["smartctl -i (each drive)"]; h = mean["hdparm -I (all drives)"]
    print "| target | measured | met |"
    print "| --- | --- | --- |"
    printf "| time ≤ 1.25 × floor | %.2f × floor | %s |\n", p / f, p <= 1.25 * f ? "yes" : "**no**"
    # The version probe may cost one call a drive.
    if (program_calls != "" && floor_calls != "") {
      printf "| system calls ≤ 1.3 × floor + 1 a drive (%d) | %d = %.2f × floor + %d | %s |\n", drives, program_calls,
        (program_calls - drives) / floor_calls, drives, program_calls <= 1.3 * floor_calls + drives ? "yes" : "**no**"
    }
    printf "| time ≤ 0.5 × lsblk | %.2f × lsblk | %s |\n", p / l, p <= 0.5 * l ? "yes" : "**no**"
    printf "| far below smartctl -i | %.3f × smartctl | %s |\n", p / s, p <= 0.5 * s ? "yes" : "**no**"
    printf "| far below hdparm -I | %.3f × hdparm | %s |\n", p / h, p <= 0.5 * h ? "yes" : "**no**"
    printf "| peak RSS ≤ 1.5 × floor | %.2f × floor | %s |\n", pr / fr, pr <= 1.5 * fr ? "yes" : "**no**"
  }
' "$results/rss.tsv" "$results/times.csv"
