#!/usr/bin/env python3
"""Writes fleet.csv over the ID files collected from a fleet's hosts.

Each host's outcome is one argument in JSON, in the order the rows are
wanted: {"host": name, "file": its collected HddID.txt} for a host that gave
an ID file, {"host": name, "reason": why not} for one that did not. The
table replaces FLEET_CSV whole, and one line on standard output says how
many hosts gave an ID file.

Usage: fleet_csv.py FLEET_CSV OUTCOME...
"""

import csv
import json
import os
import sys
import tempfile

HEADER = ["host", "position", "model", "serial", "reason"]


def drive_pairs(id_file):
    """The (model, serial) pairs of an ID file's bytes, in file order.

    The program writes model CR LF serial CR LF per identified drive in its
    ANSI code page, ISO-8859-1 on Linux: reading it as ISO-8859-1 turns each
    byte into the one character of that value, so no byte is lost or
    changed. Raises ValueError for bytes not made of such pairs.
    """
    text = id_file.decode("iso-8859-1")
    if text == "":
        return []
    if not text.endswith("\r\n"):
        raise ValueError("the ID file does not end in CR LF")
    values = text[:-2].split("\r\n")
    if len(values) % 2 != 0:
        raise ValueError("the ID file holds a model without a serial number")
    return list(zip(values[0::2], values[1::2]))


def host_rows(outcome):
    """The table rows of one host, and whether it gave an ID file."""
    host = outcome["host"]
    if "file" not in outcome:
        return [[host, "", "", "", outcome.get("reason", "no reason given")]], False
    try:
        with open(outcome["file"], "rb") as file:
            pairs = drive_pairs(file.read())
    except (OSError, ValueError) as error:
        return [[host, "", "", "", f"the collected ID file is unusable: {error}"]], False
    if not pairs:
        return [[host, "", "", "", "no identified drive"]], True
    return [[host, str(n), model, serial, ""] for n, (model, serial) in enumerate(pairs, 1)], True


def write_replacing(path, rows):
    """Writes the table to a new file beside PATH and renames it over PATH,
    so a reader never sees half a table and a failure leaves the old one."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    umask = os.umask(0)
    os.umask(umask)
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".fleet.", suffix=".csv")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8", newline="") as file:
            os.fchmod(file.fileno(), 0o666 & ~umask)
            csv.writer(file).writerows(rows)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise

def main(arguments):
    if not arguments:
        sys.exit(__doc__.rsplit("\n\n", 1)[1].strip())
    outcomes = [json.loads(argument) for argument in arguments[1:]]
    rows = [HEADER]
    given = drives = 0
    for outcome in outcomes:
        host_table, gave_file = host_rows(outcome)
        rows += host_table
        given += gave_file
        drives += sum(1 for row in host_table if row[1])
    write_replacing(arguments[0], rows)
    print(f"{given} of {len(outcomes)} hosts gave an ID file, {drives} identified drives in all: {arguments[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
