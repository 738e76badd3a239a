#!/bin/bash
# A start does the whole job with the window never shown: with a display it
# neither connects to the X server nor creates a window on it, and does not
# load the toolkit; with no display at all it does the same job. It prints
# nothing, ends with status 0 and writes HddID.txt beside the executable,
# whatever the working folder.
#   start_without_window_test.sh HDDID WINDOW_MODULE
set -euo pipefail
source "$(dirname "$0")/x_server.sh"

[ $# -eq 2 ] || fail "usage: $0 HDDID WINDOW_MODULE"
work=$(mktemp -d)
trap 'stop_x_server; rm -rf "$work"' EXIT
mkdir "$work/program" "$work/elsewhere"
# The module sits beside the program as installed, so loading it would be possible.
cp "$1" "$work/program/HddID"
cp "$2" "$work/program/"
program=$work/program/HddID
id_file=$work/program/HddID.txt
# Each start sees no disk (an empty /sys/block in a mount namespace of its
# own): a disk this machine refuses even to root would end it with status 1.
no_disks=(unshare --mount sh -c 'mount -t tmpfs none /sys/block && exec "$0" "$@"')

# Runs the program from another folder; sets STATUS and PID.
run_program() {
  rm -f "$id_file"
  (cd "$work/elsewhere" && exec "${no_disks[@]}" "$program" >"$work/stdout" 2>"$work/stderr") &
  PID=$!
  STATUS=0
  wait "$PID" || STATUS=$?
}

expect_whole_job_done() {
  local how=$1
  [ "$STATUS" -eq 0 ] || fail "$how: exit status $STATUS; stderr: $(cat "$work/stderr")"
  [ ! -s "$work/stdout" ] || fail "$how: printed on stdout: $(cat "$work/stdout")"
  [ ! -s "$work/stderr" ] || fail "$how: printed on stderr: $(cat "$work/stderr")"
  [ -f "$id_file" ] || fail "$how: no HddID.txt beside the program"
  [ ! -e "$work/elsewhere/HddID.txt" ] || fail "$how: HddID.txt written in the working folder"
}

if readelf -d "$program" | grep NEEDED | grep -Eq 'libfltk|libX11'; then
  fail "the program itself needs the toolkit: $(readelf -d "$program" | grep NEEDED)"
fi

start_x_server "$work"
windows_before=$(root_window_events)
run_program
sync_root_events
expect_whole_job_done "with a display"
[ "$(connections_of "$PID")" -eq 0 ] || fail "the program connected to the X server: $(grep "pid=$PID " "$X_LOG")"
[ "$(root_window_events)" -eq "$windows_before" ] || fail "a window appeared: $(cat "$X_EVENTS")"
xwininfo -root -children | grep -q '^ *0 children' || fail "windows left: $(xwininfo -root -children)"

# Every file the start opened, libraries loaded by dlopen among them. (The
# leak checker of a sanitizer build cannot run under ptrace.)
(cd "$work/elsewhere" && ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "${no_disks[@]}" strace -f -qq -e trace=open,openat -o "$work/opened" "$program" >"$work/stdout" 2>"$work/stderr") ||
  fail "the start under strace failed: $(cat "$work/stderr")"
grep -qF "\"$work/program\"" "$work/opened" || fail "the list of opened files is missing (the start opens its folder)"
if grep -E '(libhddid_form1|libfltk|libX11)' "$work/opened"; then
  fail "the window's libraries were loaded"
fi

(unset DISPLAY WAYLAND_DISPLAY XAUTHORITY && run_program && expect_whole_job_done "with no display")
echo "start without a window: passed"
