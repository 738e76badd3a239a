#!/usr/bin/env bash
# Starts of the Windows program killed under Wine at exact calls of their
# own, each followed by the next start. strace, on the host, sends SIGKILL
# at one call of the program's process, as a kill from outside would come.
# For each place of the first kill:
#   1. the first start is killed there, and leaves what such a kill leaves,
#      its new file open to no one else;
#   2. the next start is killed at the flush of its own new file, that is
#      once it has dealt with what it found: the old ID file is back in
#      place, and nothing of the first start is left beside it;
#   3. a last start ends with status 0 and nothing beside the ID file.
#   killed_start_test.sh WINE-RUN LOADER PREFIX PROGRAM
set -euo pipefail
wine_run=$1
loader=$2
prefix=$3
program=$4
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/program"
old=$'OLD MODEL\r\nOLD SERIAL\r\n'

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The folder's entries in name order, a file holding the old ID text marked
# "=old".
state() {
  local name entries=()
  for name in $(ls -A "$folder" | LC_ALL=C sort); do
    if [ -f "$folder/$name" ] && cmp -s "$folder/$name" <(printf '%s' "$old"); then
      entries+=("$name=old")
    else
      entries+=("$name")
    fi
  done
  echo "${entries[*]}"
}

# Wine's server and services, started outside the trace before each start,
# so that the trace holds the program's process alone.
wine_up() {
  bash "$wine_run" "$loader" "$prefix" cmd.exe /c exit </dev/null >/dev/null 2>&1
}

# strace stops the process only at the calls it traces (--seccomp-bpf):
# stopped at every call, a start under Wine takes seconds.
strace_run=(strace -f --seccomp-bpf -qq -o "$work/trace")

# Runs the program in its folder under strace with these options; its exit
# status goes to $status.
start() {
  wine_up
  status=0
  "${strace_run[@]}" "$@" "$loader" "$folder/HddID.exe" </dev/null >/dev/null 2>&1 || status=$?
}

# Runs the program and kills it with SIGKILL at the COUNTth call CALL (on
# PATH, if given): strace holds it there as it enters the call, and the
# process is killed by its id, then strace, which would hold the dying
# process for the rest of its delay. (strace sends no signal itself where
# it stops only at the calls it traces.)
killed_start() {
  local call=$1 count=$2 path=${3:-} pid="" tries
  rm -f "$work/trace"
  wine_up
  (exec "${strace_run[@]}" ${path:+-P "$path"} -e trace="$call" -e inject="$call:delay_enter=60s:when=$count" \
    "$loader" "$folder/HddID.exe" </dev/null >/dev/null 2>&1) &
  local tracer=$!
  for ((tries = 0; tries < 1000; tries++)); do
    pid=$(grep -E "^[0-9]+ +$call\(" "$work/trace" 2>/dev/null | sed -n "${count}p" | cut -d' ' -f1 || true)
    [ -z "$pid" ] || break
    sleep 0.01
  done
  [ -n "$pid" ] || fail "the start never made call $count of $call"
  kill -KILL "$pid"
  kill -KILL "$tracer"
  wait "$tracer" 2>/dev/null || true
  while [ -e "/proc/$pid" ]; do sleep 0.01; done
}

prepare() {
  rm -rf "$folder"
  mkdir "$folder"
  cp "$program" "$folder/HddID.exe"
  printf '%s' "$old" >"$folder/HddID.txt"
}

# The program's calls on the ID file's name as Wine's process makes them,
# through the prefix's drive Z: for the host's root.
id_file="$prefix/dosdevices/z:$folder/HddID.txt"

# Where to kill a start like this one so that the old file has left its
# name and the new one has not yet taken it (inside ReplaceFileW, between
# its two renames): at the first look at the name that finds nothing. As
# killed_start's arguments; strace counts calls per call and per thread.
inside_the_replacement() {
  prepare
  start -P "$id_file" -e trace=%file
  local line pid call count
  line=$(grep -m1 -E '= -1 ENOENT' "$work/trace") || fail "no start looked at a missing ID file"
  pid=${line%% *}
  call=$(sed -E 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/' <<<"$line")
  count=$(grep -E "^$pid +$call\(" "$work/trace" | grep -n -m1 -F "$line" | cut -d: -f1)
  [ -n "$count" ] || fail "cannot count the calls up to: $line"
  echo "$call $count $id_file"
}

inside=$(inside_the_replacement) || exit 1

# Where the first start is killed (killed_start's arguments) | what it leaves
cases=(
  "fsync 1 $folder/HddID.txt.tmp|HddID.exe HddID.txt=old HddID.txt.tmp"
  "$inside|HddID.exe HddID.txt.tmp HddID.txt.tmp.old=old"
)
for case in "${cases[@]}"; do
  IFS='|' read -r strike left <<<"$case"
  name="killed at $strike"
  echo "-- $name"
  prepare
  # shellcheck disable=SC2086 # the strike is killed_start's arguments
  killed_start $strike
  [ "$(state)" = "$left" ] || fail "$name: left '$(state)', expected '$left'"
  # The new file is the user's alone until it replaces the old one, and no
  # one's to execute: Wine gives its group no more than the owner has.
  mode=$(stat -c %a "$folder/HddID.txt.tmp")
  (((8#$mode & 8#117) == 0)) || fail "$name: the new file was left with mode $mode"

  killed_start fsync 1 "$folder/HddID.txt.tmp"
  [ "$(state)" = "HddID.exe HddID.txt=old HddID.txt.tmp" ] || fail "$name: the next start found and left '$(state)'"

  wine_up
  status=0
  "$loader" "$folder/HddID.exe" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$name: the last start ended with status $status"
  [ "$(state)" = "HddID.exe HddID.txt" ] || fail "$name: the last start left '$(state)'"
done
echo "every kill was put right by the next start"
