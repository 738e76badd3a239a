#!/bin/sh
# Runs a cross-built Windows program under Debian's Wine.
#   wine-run.sh LOADER PREFIX PROGRAM [ARGUMENT...]
# LOADER is Wine's loader for the program's processor: /usr/lib/wine/wine64
# (64-bit) or /usr/lib/wine/wine (32-bit, from wine32). PREFIX is made on
# first use by that loader, under a lock so that programs started at the
# same time wait for it. Its graphics driver is Wine's null one, so windows
# exist and take messages without a display.
set -eu
wine=$1
prefix=$2
shift 2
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
      "$wine" wineboot --init >/dev/null 2>&1 9>&-
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 9>&-
      # The driver is chosen when the server starts.
      "$server" -k || true
      "$server" -w
      touch "$prefix/.hddid-ready"
    fi
  ) 9>"$prefix.lock"
fi

# One server for the programs of a run, staying a few seconds after the last
# one exits rather than starting afresh for each. The first program of a
# session also starts Wine's background services, which would hold on to
# that program's output (and keep CTest waiting for it) until the server
# ends: they are started here instead, with no output to hold. Nothing
# started under the lock may keep it.
(
  flock 9
  if "$server" -p5 >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "$wine" "$@"
