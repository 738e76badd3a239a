#!/bin/sh
# Stands in for HddID on a host whose connection drops while it runs: ends
# the SSH session it runs under and, as a lost session's SIGHUP or a reboot
# would, the shell that started it, so that shell's folder stays behind.
session=$PPID
while [ "$session" -gt 1 ] && [ "$(cat "/proc/$session/comm")" != dropbear ]; do
  session=$(cut -d' ' -f4 "/proc/$session/stat")
done
kill -9 "$PPID" "$session"
