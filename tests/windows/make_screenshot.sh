#!/bin/bash
# Takes the picture of the Windows window that the README shows: Form1's
# native window over the window driver's simulated drives, as first shown,
# frame and caption included, saved as a PNG. The window runs under Wine's
# X11 driver on a virtual X server of its own, in a Wine prefix kept for
# pictures: Wine then draws the window's frame and caption itself, as
# Windows draws them, instead of leaving them to a window manager.
#   make_screenshot.sh WINE_LOADER FORM1_WINDOW_DRIVER PREFIX OUT.png
# PREFIX is made on first use (PREFIX must be an absolute path).
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 WINE_LOADER FORM1_WINDOW_DRIVER PREFIX OUT.png" >&2; exit 2; }
wine=$1 driver=$2 prefix=$3 out=$4
server=/usr/lib/wine/wineserver
work=$(mktemp -d)
x_server=
cleanup() {
  WINEPREFIX=$prefix "$server" -k 2>/dev/null || true
  [ -z "$x_server" ] || kill "$x_server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a display no other server holds and writes its number
# once the server accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/x_server.log" &
x_server=$!
for _ in $(seq 200); do
  grep -q '^[0-9]' "$work/display" && break
  sleep 0.1
done
grep -q '^[0-9]' "$work/display" || { echo "the X server did not start: $(cat "$work/x_server.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ ! -f "$prefix/.hddid-ready" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  # Wine's own fonts (Debian's fonts-wine): Tahoma, the dialog font, and
  # Marlett, the symbols of the caption's buttons. This Wine finds them only
  # where Windows keeps its fonts.
  cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/"
  "$server" -w
  touch "$prefix/.hddid-ready"
fi

"$wine" "$driver" >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^HDD Information$' | head -n1)
# Let the window draw itself before the picture is taken.
sleep 2
import -window "$window" "png:$out"
