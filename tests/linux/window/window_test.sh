#!/bin/bash
# Form1's window over simulated drives, driven from outside as a user would,
# through a virtual X server: the sizes, places and texts the server reports,
# a real click on Command1, the keyboard's focus order, and the close box.
#   window_test.sh FORM1_WINDOW_DRIVER WINDOW_MODULE SEND_CLOSE_REQUEST
set -euo pipefail
here=$(dirname "$0")
source "$here/x_server.sh"

[ $# -eq 3 ] || fail "usage: $0 FORM1_WINDOW_DRIVER WINDOW_MODULE SEND_CLOSE_REQUEST"
work=$(mktemp -d)
trap 'stop_x_server; rm -rf "$work"' EXIT
mkdir "$work/program"
cp "$1" "$work/program/form1_window_driver"
cp "$2" "$work/program/"
close_request=$3
id_file=$work/program/HddID.txt
printf 'LEFT FROM AN EARLIER START\r\n' >"$id_file"
id_file_before=$(stat -c '%i %s %Y' "$id_file")

# The driver's drives, as List1 holds them once listed.
expected_listing=$(cat "$here/expected_listing.txt")

# Starts the driver and waits for its window; sets PID and WINDOW.
show_window() {
  "$work/program/form1_window_driver" >"$work/list1.txt" 2>"$work/stderr" &
  PID=$!
  WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --pid "$PID" --name '^HDD Information$' | head -n1) ||
    fail "no window appeared; stderr: $(cat "$work/stderr")"
}

# Closes the window through its close box and checks the driver ended well.
close_window() {
  "$close_request" "$WINDOW"
  local tries=200
  while kill -0 "$PID" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the window did not close"
    sleep 0.1
  done
  local status=0
  wait "$PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after closing; stderr: $(cat "$work/stderr")"
  [ ! -s "$work/stderr" ] || fail "printed on stderr: $(cat "$work/stderr")"
}

# LISTINGS copies of the listing, one after the other.
expect_list1_listed() {
  local listings=$1 expected="" i
  for ((i = 0; i < listings; i++)); do expected+=$expected_listing$'\n'; done
  [ "$(cat "$work/list1.txt")" == "${expected%$'\n'}" ] ||
    fail "List1 after $listings listings:$(diff <(printf '%s' "$expected") "$work/list1.txt")"
  [ "$(stat -c '%i %s %Y' "$id_file")" == "$id_file_before" ] || fail "the ID file was written again"
  [ "$(cat "$id_file")" == $'LEFT FROM AN EARLIER START\r' ] || fail "the ID file changed"
}

# CHILD-WINDOW-LINE: the xwininfo line of the one child window named NAME.
child_window() {
  xwininfo -children -id "$WINDOW" | grep -E "^ +0x[0-9a-f]+ $1: "
}

start_x_server "$work"

# The layout, and a click with the mouse.
show_window
sync_root_events
[ "$(root_window_events)" -ge 1 ] || fail "the root window watch did not see the window"
[ "$(connections_of "$PID")" -ge 1 ] || fail "the server's log has no connection of the window's process"
xwininfo -id "$WINDOW" | grep -q '^  Width: 442$' || fail "client width: $(xwininfo -id "$WINDOW")"
xwininfo -id "$WINDOW" | grep -q '^  Height: 337$' || fail "client height: $(xwininfo -id "$WINDOW")"
xprop -id "$WINDOW" WM_NAME | grep -qx 'WM_NAME(STRING) = "HDD Information"' || fail "caption: $(xprop -id "$WINDOW" WM_NAME)"
xprop -id "$WINDOW" _NET_WM_NAME | grep -qx '_NET_WM_NAME(UTF8_STRING) = "HDD Information"' ||
  fail "UTF-8 caption: $(xprop -id "$WINDOW" _NET_WM_NAME)"
xprop -id "$WINDOW" WM_CLASS | grep -q '"HddID"' || fail "window class: $(xprop -id "$WINDOW" WM_CLASS)"
# Placed by the window system: no position of the program's or the user's.
if xprop -id "$WINDOW" WM_NORMAL_HINTS | grep -Eq 'specified location'; then
  fail "the window asks for a position: $(xprop -id "$WINDOW" WM_NORMAL_HINTS)"
fi
[ "$(xwininfo -children -id "$WINDOW" | grep -cE '^ +0x')" -eq 2 ] ||
  fail "children: $(xwininfo -children -id "$WINDOW")"
child_window '\(has no name\)' | grep -q ' 436x290+3+3 ' || fail "List1: $(xwininfo -children -id "$WINDOW")"
child_window '"Get HDD Info"' | grep -q ' 169x28+270+306 ' || fail "Command1: $(xwininfo -children -id "$WINDOW")"
# The middle of Command1, in the client area's pixels.
xdotool mousemove --sync --window "$WINDOW" 354 320 click 1
close_window
expect_list1_listed 2

# The keyboard: the focus starts on List1, where Space does nothing; Tab
# moves it to Command1, where Space clicks. Escape does not close the form.
show_window
xdotool windowfocus --sync "$WINDOW"
xdotool key --delay 50 Escape space Tab space
close_window
expect_list1_listed 2

echo "window: passed"
