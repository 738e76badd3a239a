"""fleet.csv: one table over every host in the fleet, written from the record.

A row per drive of a host's last good ID file (or one row for a host
without any), then a row per other disk of the same collection, each with
the host's last try beside it, so that a host that gave nothing this time
keeps its drives and disks, marked by the try. The columns of the table's
first version come first, the newer ones after them, so a reader of the
first ones sees what it saw. Text is written in UTF-8 with Python's csv
quoting; no cell holds a control character (a line break, NUL, ESC, DEL,
C1), each written as \\xHH, a backslash as \\\\, so that a line is a row to
any reader; a cell a spreadsheet would take for a formula, or that begins
with a quote, starts with a quote, as OWASP advises.
"""

import csv
import io
import re

from ansible_collections.hddid.fleet.plugins.module_utils import disks as disk_lists
from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files

COLUMNS = ["host", "position", "model", "serial", "reason", "collected", "tried", "status", "kind", "source", "vendor",
           "device"]
# What a spreadsheet takes for the start of a formula (OWASP's list).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
# A value that begins with a quote gets the guard's too, so that a reader
# takes exactly one away.
GUARDED_STARTS = FORMULA_STARTS + ("'",)
_NEEDS_ESCAPE = re.compile("[\\x00-\\x1f\\x7f-\\x9f\\\\]")
NO_DRIVE = "no identified drive"
TABLE = "fleet.csv"
# Some 40,000 hosts of eight drives; a larger file is no table of ours.
TABLE_LIMIT = 64 << 20


def escaped(text):
    """TEXT with each control character as \\xHH and each backslash doubled."""
    if not _NEEDS_ESCAPE.search(text):
        return text
    return _NEEDS_ESCAPE.sub(lambda found: "\\\\" if found.group() == "\\" else f"\\x{ord(found.group()):02X}", text)


def cell(text):
    """TEXT as a line reader and a spreadsheet show it, run by neither."""
    text = escaped(text)
    return "'" + text if text.startswith(GUARDED_STARTS) else text


def uncell(text):
    """The text of a cell that an earlier version's table wrote (a quote
    before a formula's start, nothing escaped)."""
    return text[1:] if text.startswith("'") and text[1:].startswith(FORMULA_STARTS) else text


def host_rows(state):
    """The rows of one host's state, as dicts of COLUMNS: the program's
    drives, or the row that says it identified none, then the other disks,
    each with its own reason after the try's. A try whose program refused
    drives has its reason on the rows of the disks it refused alone."""
    reason = state.get("reason", "") if state.get("status") != "refused" else ""
    common = {"host": state["host"], "collected": state.get("collected", ""), "tried": state.get("tried", ""),
              "status": state.get("status", "")}
    rows = []
    if not state.get("drives"):
        collected = bool(common["collected"])
        rows.append(dict(common, reason=reason or (NO_DRIVE if collected else ""),
                         source="identify" if collected else ""))
    for row in disk_lists.rows(state.get("drives", []), state.get("disks", [])):
        rows.append(dict(common, **dict(row, position=row["position"] or "",
                                        reason="; ".join(filter(None, (reason, row["reason"]))))))
    return rows


def render(rows):
    """The table's bytes for ROWS, dicts of any of COLUMNS."""
    text = io.StringIO(newline="")
    writer = csv.writer(text)
    writer.writerow(COLUMNS)
    writer.writerows([cell(str(row.get(column, ""))) for column in COLUMNS] for row in rows)
    return text.getvalue().encode("utf-8")


def earlier_rows(content):
    """The rows of an earlier table's bytes by host, in its order, each as
    a dict of the columns it has. Raises ValueError for bytes that are no
    such table (not UTF-8, a field longer than csv reads, no host column)."""
    try:
        rows = list(csv.reader(io.StringIO(content.decode("utf-8"), newline="")))
    except (UnicodeDecodeError, csv.Error) as error:
        raise ValueError(str(error)) from error
    if not rows:
        return {}
    header = rows[0]
    if "host" not in header:
        raise ValueError("it has no host column")
    by_host = {}
    for row in rows[1:]:
        values = dict(zip(header, row))
        by_host.setdefault(uncell(values.get("host", "")), []).append(values)
    return by_host


def rows_of(states):
    """The table's rows over STATES, in host order."""
    return [row for state in sorted(states, key=lambda state: state["host"]) for row in host_rows(state)]


def host_of_rows(host, rows):
    """An earlier table's ROWS of a HOST that had no folder of its own, as
    record.take_in takes a host: its drives, its disks and its last try."""
    first = rows[0]
    drives = [row for row in rows if row.get("position")]
    try:
        content = "".join(f"{uncell(row.get('model', ''))}\r\n{uncell(row.get('serial', ''))}\r\n"
                          for row in drives).encode("iso-8859-1")
        id_files.drives(content)
    except (UnicodeEncodeError, ValueError):
        content = None
    disks = [disk_lists.disk(row["kind"], row.get("source", ""), *(uncell(row.get(name, "")) for name in
                                                                   ("vendor", "model", "serial")))
             for row in rows if not row.get("position") and row.get("kind") and row.get("source") != "identify"]
    collected = first.get("collected", "")
    reason = uncell(first.get("reason", ""))
    status = first.get("status") or ("ok" if not reason or reason == NO_DRIVE else "failed")
    collections = [(collected, content, disks)] if content is not None and collected else []
    tried = first.get("tried") or collected
    return {"host": host, "collections": collections,
            "tries": [("", tried, status, "" if reason == NO_DRIVE else reason)] if tried else []}
