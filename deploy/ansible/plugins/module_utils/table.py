"""fleet.csv: one table over every host the collection holds.

A row per drive of a host's last good ID file (or one row for a host
without any), then a row per other disk of the same collection, each with
the host's last try beside it, so that a host that gave nothing this time
keeps its drives and disks, marked by the try. The columns of the table's
first version come first, the newer ones after them, so a reader of the
first ones sees what it saw. Text is written in UTF-8 with Python's csv
quoting; a cell a spreadsheet would take for a formula starts with a
quote, as OWASP advises.
"""

import csv
import io

from ansible_collections.hddid.fleet.plugins.module_utils import disks as disk_lists

COLUMNS = ["host", "position", "model", "serial", "reason", "collected", "tried", "status", "kind", "source", "vendor",
           "device"]
# What a spreadsheet takes for the start of a formula (OWASP's list).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
NO_DRIVE = "no identified drive"
TABLE = "fleet.csv"
# Some 40,000 hosts of eight drives; a larger file is no table of ours.
TABLE_LIMIT = 64 << 20


def cell(text):
    """TEXT as a spreadsheet shows it rather than runs it."""
    return "'" + text if text.startswith(FORMULA_STARTS) else text


def uncell(text):
    """The text of a cell that cell() wrote."""
    return text[1:] if text.startswith("'") and text[1:].startswith(FORMULA_STARTS) else text


def host_rows(state):
    """The rows of one host's state, as dicts of COLUMNS: the program's
    drives, or the row that says it identified none, then the other disks,
    each with its own reason after the try's."""
    reason = state.get("reason", "")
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


def rewrite(collection, when):
    """Writes the table over every host COLLECTION holds, under its lock.

    A host with a stored state gets its rows from it; the rows of an
    earlier table stay for a host the collection has no state of (a host
    of the second version, or one whose folder was taken away). An earlier
    table that cannot be read is kept under another name, never lost.
    Returns whether the table's bytes changed, the name an unreadable one
    was set aside as (or ''), and the stored states it was written from.
    """
    with collection.locked():
        states, _ = collection.states()
        aside = ""
        try:
            old = collection.read(TABLE, TABLE_LIMIT)
            if old is not None and len(old) > TABLE_LIMIT:
                raise ValueError(f"it is larger than {TABLE_LIMIT} bytes")
            earlier = earlier_rows(old or b"")
        except (OSError, ValueError) as error:
            reason = error.strerror if isinstance(error, OSError) else str(error)
            aside = f".{TABLE}.unreadable.{when.replace('-', '').replace(':', '')}"
            collection.set_aside(TABLE, aside)
            aside = f"{aside} ({reason})"
            old, earlier = None, {}
        stored = {state["host"] for state in states}
        rows = [row for host, rows in earlier.items() if host not in stored for row in rows]
        for state in states:
            rows.extend(host_rows(state))
        rows.sort(key=lambda row: row.get("host", ""))
        content = render(rows)
        if content != old:
            collection.replace(TABLE, content)
        return content != old, aside, states
