"""Which inventory names may name a host's folder in the collection.

An inventory name is the name of its host's folder, so it must be one safe
folder name, and no two names may share a folder on a file system that
ignores case (db1 and DB1; FLEET.CSV and the table).
"""

import re

from ansible_collections.hddid.fleet.plugins.module_utils import table
# A single folder name that no shell, path or the table itself reads as more.
SAFE_NAME = re.compile(r"[A-Za-z0-9_:][A-Za-z0-9_.:-]{0,254}")


def folded(name):
    """NAME as a file system that ignores case compares it (safe names are
    ASCII)."""
    return name.lower()


def name_problem(host):
    """Why HOST cannot name its folder in the collection, or ''."""
    if SAFE_NAME.fullmatch(host) and folded(host) != table.TABLE:
        return ""
    return (f"the inventory name is not a safe folder name (letters, digits, '_' and ':', then also '.' "
            f"and '-'; not {table.TABLE}): nothing collected")


def case_problem(host, stored, inventory):
    """Why HOST may not have a folder beside the folders STORED (names
    found in the collection), given the INVENTORY's names in order, or ''.

    A name that has its folder keeps it. Otherwise the name that has a
    folder already, or else the one earlier in the inventory, wins.
    """
    if host in stored:
        return ""
    key = folded(host)
    rival = next((name for name in stored if folded(name) == key), None)
    if rival is None:
        earlier = inventory[:inventory.index(host)] if host in inventory else inventory
        rival = next((name for name in earlier if name != host and folded(name) == key), None)
    if rival is None:
        return ""
    return (f"the inventory name differs from {rival} only in case, and would share its folder on a file system "
            f"that ignores case: nothing collected")
