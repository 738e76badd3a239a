#!/bin/sh
# Stands in for HddID on a machine where it cannot replace its ID file: the
# same kind of message on standard error, exit status 1, no HddID.txt.
echo "$(dirname "$0")/HddID.txt: cannot be replaced: Read-only file system" >&2
exit 1
