#!/bin/sh
# Stands in for HddID on a host whose connection drops while it runs: ends
# the SSH session it runs under and, as a lost session's SIGHUP or a reboot
# would, the shell that started it (past the timeout that bounds it), so
# that shell's folder stays behind.
shell=$PPID
[ "$(cat "/proc/$shell/comm")" = timeout ] && shell=$(cut -d' ' -f4 "/proc/$shell/stat")
session=$shell
while [ "$session" -gt 1 ] && [ "$(cat "/proc/$session/comm")" != dropbear ]; do
  session=$(cut -d' ' -f4 "/proc/$session/stat")
done
kill -9 "$shell" "$session"
