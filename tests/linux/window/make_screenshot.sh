#!/bin/bash
# Takes the picture of Form1's window that the README shows: the window over
# the window driver's simulated drives, as first shown, saved as a PNG.
#   make_screenshot.sh FORM1_WINDOW_DRIVER WINDOW_MODULE SEND_CLOSE_REQUEST OUT.png
set -euo pipefail
source "$(dirname "$0")/x_server.sh"

[ $# -eq 4 ] || fail "usage: $0 FORM1_WINDOW_DRIVER WINDOW_MODULE SEND_CLOSE_REQUEST OUT.png"
work=$(mktemp -d)
trap 'stop_x_server; rm -rf "$work"' EXIT
mkdir "$work/program"
cp "$1" "$2" "$work/program/"
start_x_server "$work"
"$work/program/$(basename "$1")" >/dev/null &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^HDD Information$' | head -n1)
# Let the window draw itself before the picture is taken.
sleep 1
import -window "$window" "png:$4"
"$3" "$window"
wait "$pid"
