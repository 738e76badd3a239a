#!/bin/bash
# Runs COMMAND... against an X server of its own and ends with its status.
#   with_x_server.sh COMMAND...
set -euo pipefail
source "$(dirname "$0")/x_server.sh"

[ $# -ge 1 ] || fail "usage: $0 COMMAND..."
work=$(mktemp -d)
trap 'stop_x_server; rm -rf "$work"' EXIT
start_x_server "$work"
"$@"
