#!/bin/sh
# Runs a cross-built Windows program under Debian's wine64.
#   wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# PREFIX is made on first use, under a lock so that programs started at the
# same time wait for it. Its graphics driver is Wine's null one, so windows
# exist and take messages without a display.
set -eu
prefix=$1
shift
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer on the prefix's first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The ANSI code page follows the locale; C.UTF-8 gives 1252 whatever the
# machine's own settings.
export LC_ALL=C.UTF-8

if [ ! -f "$prefix/.hddid-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.hddid-ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      # The driver is chosen when the server starts.
      "$server" -k || true
      "$server" -w
      touch "$prefix/.hddid-ready"
    fi
  ) 9>"$prefix.lock"
fi

# One server for the programs of a run, staying a little after the last one
# exits rather than starting afresh for each (already running: nothing to do).
"$server" -p5 >/dev/null 2>&1 || true
exec "$wine" "$@"
