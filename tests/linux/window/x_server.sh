# Shared by the window tests: a virtual X server of the test's own on a free
# display, a watch on what is created and mapped on its root window, and the
# server's log of every client connection. Source it, then call
# start_x_server WORK_FOLDER; the test's EXIT trap calls stop_x_server.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Polls COMMAND... every 0.1 s for up to SECONDS; false if it never succeeded.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

X_PIDS=()
stop_x_server() {
  local pid
  for pid in "${X_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${X_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# Sets DISPLAY, X_LOG (the server's audit of connections) and X_EVENTS (the
# root window's CreateNotify, MapNotify, ... and property changes).
start_x_server() {
  local work=$1
  X_LOG=$work/x_server.log
  X_EVENTS=$work/root_events.txt
  # -displayfd picks a display no other server holds and writes its number
  # once the server accepts connections; -audit 2 logs each connection with
  # the client's process id.
  Xvfb -displayfd 3 -audit 2 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$X_LOG" &
  X_PIDS+=($!)
  wait_until 20 grep -q '^[0-9]' "$work/display" || fail "the X server did not start: $(cat "$X_LOG")"
  export DISPLAY=:$(head -n1 "$work/display")
  # On a loaded machine the first clients may still be turned away.
  wait_until 30 xdpyinfo >/dev/null 2>&1 || fail "the X server takes no client: $(tail -n 5 "$X_LOG")"
  : >"$X_EVENTS"
  start_root_watch
  sync_root_events
}

X_WATCH=
start_root_watch() {
  xev -root -event substructure -event property >>"$X_EVENTS" 2>&1 &
  X_WATCH=$!
  X_PIDS+=("$X_WATCH")
}

# Returns once the root watch has received every event the server sent before
# the call: a property change on the root window is the marker.
SYNC_COUNT=0
sync_root_events() {
  SYNC_COUNT=$((SYNC_COUNT + 1))
  local marker=HDDID_SYNC_$SYNC_COUNT
  # The watch may still be connecting: the marker is set again until seen,
  # for up to half a minute on a loaded machine.
  local tries=300
  until grep -q "$marker" "$X_EVENTS"; do
    # A watch that could not connect is started again.
    kill -0 "$X_WATCH" 2>/dev/null || start_root_watch
    xprop -root -f "$marker" 8s -set "$marker" x
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the root window watch does not answer: $(tail -n 5 "$X_EVENTS")"
    sleep 0.1
  done
}

# The number of times the process PID connected to the X server.
connections_of() { grep -c "connected from local host (.* pid=$1 )" "$X_LOG" || true; }

# The number of windows created or mapped on the root window so far.
root_window_events() { grep -cE '^(CreateNotify|MapNotify|MapRequest) event' "$X_EVENTS" || true; }
