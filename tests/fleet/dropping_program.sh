#!/bin/sh
# Stands in for HddID on a host whose connection drops while it runs: ends
# the SSH session it runs under and then, as a lost session's SIGHUP or a
# reboot would, the shell that started it (past the timeout that bounds
# it), so that shell's folder stays behind. The session goes first and is
# gone before the shell is ended, so that no exit status can reach the
# controller: the connection is all it sees end.
shell=$PPID
[ "$(cat "/proc/$shell/comm")" = timeout ] && shell=$(cut -d' ' -f4 "/proc/$shell/stat")
session=$shell
while [ "$session" -gt 1 ] && [ "$(cat "/proc/$session/comm")" != dropbear ]; do
  session=$(cut -d' ' -f4 "/proc/$session/stat")
done
kill -9 "$session"
# Gone once it is a zombie: its connection closed as it exited.
while [ -e "/proc/$session" ] && [ "$(cut -d' ' -f3 "/proc/$session/stat" 2> /dev/null)" != Z ]; do sleep 0.1; done
kill -9 "$shell"
