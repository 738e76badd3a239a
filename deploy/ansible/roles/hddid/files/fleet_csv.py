#!/usr/bin/env python3
"""Stores the ID files a run brought back and writes fleet.csv over the fleet.

Standard input is JSON: {"hosts": this run's hosts in play order, "answers":
each one's result of the collection, in the same order}. A result holds
"id_file" (base64) and "collected" (UTC) for a host that sent its ID file,
"failed" or "unreachable" and "msg" for one that did not; a host without
one left the play on the way. Each host's file goes to
COLLECT_DIR/<host>/HddID.txt; a host that gave none has its earlier file
moved aside to HddID.old.txt, named in its row. fleet.csv keeps the rows of
hosts not in this run, and replaces each host's rows in place (new hosts at
the end). Standard output is JSON: the summary line, the hosts that gave no
ID file with their reasons, and which of them did not answer.

Usage: fleet_csv.py COLLECT_DIR < RUN.json
"""

import base64
import csv
import datetime
import io
import json
import os
import re
import sys
import tempfile

HEADER = ["host", "position", "model", "serial", "reason", "collected"]
TABLE = "fleet.csv"
ID_FILE = "HddID.txt"
OLD_ID_FILE = "HddID.old.txt"
# What IDENTIFY DEVICE has room for, and the program's eight drive numbers.
MODEL_LIMIT, SERIAL_LIMIT, DRIVE_LIMIT = 40, 20, 8
# A single folder name that no shell, path or the table itself reads as more.
SAFE_NAME = re.compile(r"[A-Za-z0-9_:][A-Za-z0-9_.:-]{0,254}")
# What a spreadsheet takes for the start of a formula (OWASP's list).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def name_problem(host):
    """Why HOST cannot name its folder in the collection, or ''."""
    if SAFE_NAME.fullmatch(host) and host != TABLE:
        return ""
    return (f"the inventory name is not a safe folder name (letters, digits, '_' and ':', then also '.' "
            f"and '-'; not {TABLE}): nothing collected")


def cell(text):
    """TEXT as a spreadsheet shows it rather than runs it."""
    return "'" + text if text.startswith(FORMULA_STARTS) else text


def drive_pairs(id_file):
    """The (model, serial) pairs of an ID file's bytes, in file order.

    The program writes model CR LF serial CR LF per identified drive in its
    ANSI code page, ISO-8859-1 on Linux: reading it as ISO-8859-1 turns each
    byte into the one character of that value, so no byte is lost or
    changed. Raises ValueError for bytes not made of such pairs, or more
    than a drive's identity holds.
    """
    text = id_file.decode("iso-8859-1")
    if text == "":
        return []
    if not text.endswith("\r\n"):
        raise ValueError("the ID file does not end in CR LF")
    values = text[:-2].split("\r\n")
    if len(values) % 2 != 0:
        raise ValueError("the ID file holds a model without a serial number")
    pairs = list(zip(values[0::2], values[1::2]))
    if len(pairs) > DRIVE_LIMIT:
        raise ValueError(f"the ID file holds {len(pairs)} drives; at most {DRIVE_LIMIT} fit")
    for model, serial in pairs:
        if len(model) > MODEL_LIMIT or len(serial) > SERIAL_LIMIT:
            raise ValueError(f"the ID file holds a model longer than {MODEL_LIMIT} bytes "
                             f"or a serial number longer than {SERIAL_LIMIT}")
    return pairs


def write_replacing(path, write):
    """Writes a new file beside PATH with WRITE(binary file) and renames it
    over PATH, so a reader never sees half a file and a failure leaves the
    old one."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    umask = os.umask(0)
    os.umask(umask)
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".hddid.", suffix=".new")
    try:
        with os.fdopen(descriptor, "wb") as file:
            os.fchmod(file.fileno(), 0o666 & ~umask)
            write(file)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def set_aside(folder):
    """Moves a host's earlier ID file out of the current file's place; the
    words for its row, or '' when it had none."""
    current, old = os.path.join(folder, ID_FILE), os.path.join(folder, OLD_ID_FILE)
    if os.path.isfile(current):
        os.replace(current, old)
    if not os.path.isfile(old):
        return ""
    when = datetime.datetime.fromtimestamp(os.stat(old).st_mtime, datetime.timezone.utc)
    return f"; its ID file of {when:%Y-%m-%dT%H:%M:%SZ} is now {os.path.basename(folder)}/{OLD_ID_FILE}"


def outcome_of(host, answer):
    """What a host's answer means for its rows: {host, id_file, collected}
    or {host, reason, collected, unreachable}."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    collected = answer.get("collected", now)
    if answer.get("unreachable"):
        return {"host": host, "reason": f"unreachable: {answer.get('msg', '')}", "collected": collected,
                "unreachable": True}
    if answer.get("failed") or "id_file" not in answer:
        reason = answer.get("msg", "failed") if answer else "unreachable during the collection"
        return {"host": host, "reason": reason, "collected": collected, "unreachable": not answer}
    return {"host": host, "id_file": answer["id_file"], "collected": collected}


def host_rows(collect_dir, outcome):
    """Stores one host's file; its rows, and why it gave none ('' if it did).
    A name that may not name a folder stores nothing, whatever came."""
    host, collected = outcome["host"], outcome.get("collected", "")
    reason = name_problem(host) or outcome.get("reason", "")
    if not reason and "id_file" not in outcome:
        reason = "no reason given"
    folder = os.path.join(collect_dir, host)
    pairs = []
    if not reason:
        content = base64.b64decode(outcome["id_file"])
        try:
            pairs = drive_pairs(content)
        except ValueError as error:
            reason = f"the host's ID file is unusable: {error}: nothing stored"
        else:
            write_replacing(os.path.join(folder, ID_FILE), lambda file: file.write(content))
            if os.path.isfile(os.path.join(folder, OLD_ID_FILE)):
                os.unlink(os.path.join(folder, OLD_ID_FILE))
    if reason:
        aside = "" if name_problem(host) else set_aside(folder)
        return [[cell(host), "", "", "", cell(reason + aside), collected]], reason
    if not pairs:
        return [[cell(host), "", "", "", "no identified drive", collected]], ""
    return [[cell(host), str(n), cell(model), cell(serial), "", collected]
            for n, (model, serial) in enumerate(pairs, 1)], ""


def earlier_rows(table):
    """The rows of an earlier fleet.csv by host, in its order, each made to
    today's columns (a table from before the collected column has it empty)."""
    try:
        with open(table, encoding="utf-8", newline="") as file:
            rows = list(csv.reader(file))
    except FileNotFoundError:
        return {}
    if not rows:
        return {}
    columns = rows[0]
    by_host = {}
    for row in rows[1:]:
        values = dict(zip(columns, row))
        by_host.setdefault(values.get("host", ""), []).append([values.get(name, "") for name in HEADER])
    return by_host


def main(arguments):
    if len(arguments) != 1:
        sys.exit(__doc__.rsplit("\n\n", 1)[1].strip())
    collect_dir = arguments[0]
    table = os.path.join(collect_dir, TABLE)
    run = json.load(sys.stdin)
    outcomes = [outcome_of(host, answer) for host, answer in zip(run["hosts"], run["answers"])]
    by_host = earlier_rows(table)
    gave_nothing = {}
    drives = 0
    for outcome in outcomes:
        rows, reason = host_rows(collect_dir, outcome)
        by_host[rows[0][0]] = rows
        if reason:
            gave_nothing[outcome["host"]] = reason
        drives += sum(1 for row in rows if row[1])
    text = io.StringIO(newline="")
    csv.writer(text).writerows([HEADER] + [row for rows in by_host.values() for row in rows])
    write_replacing(table, lambda file: file.write(text.getvalue().encode("utf-8")))
    given = len(outcomes) - len(gave_nothing)
    summary = f"{given} of {len(outcomes)} hosts gave an ID file, {drives} identified drives in all: {table}"
    if gave_nothing:
        summary += "; no ID file from " + ", ".join(gave_nothing)
    unreachable = [each["host"] for each in outcomes if each.get("unreachable")]
    json.dump({"summary": summary, "gave_nothing": gave_nothing, "unreachable": unreachable}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1:])
