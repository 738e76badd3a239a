"""A host's try as its task's result, once it is stored in the collection:
the same for a Linux host's one task and a Windows host's last step."""

from ansible_collections.hddid.fleet.plugins.module_utils import disks as disk_lists
from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files
from ansible_collections.hddid.fleet.plugins.module_utils import store


def failed(message, status="failed"):
    """A try that gave no ID file, or whose program refused drives (status
    refused); one that found the host unreachable is Ansible's unreachable
    too, so the host leaves the play as such."""
    return {"unreachable" if status == "unreachable" else "failed": True, "status": status, "msg": message}


def run_name(given, task):
    """The name a try is stored with: the run's (GIVEN, the settings
    check's), or where the check was skipped, the id of the TASK, which
    every host's task of this run shares."""
    # ansible-core 2.14 gives an action no name of its run but this one.
    return given or task._uuid  # pylint: disable=protected-access


def drives_text(rows):
    """The rows of disk_lists.rows as --diff shows them, a line each."""
    lines = []
    for row in rows:
        device = f" ({row['device']})" if row.get("device") else ""
        if row["position"] is not None:
            lines.append(f"drive {row['position']}{device}: {row['model']}, serial {row['serial']}")
        elif row["reason"]:
            lines.append(f"{row['kind'] + ' disk' if row['kind'] else 'disks'}{device} ({row['source']}): "
                         f"{row['reason']}")
        else:
            name = " ".join(filter(None, (row["vendor"], row["model"])))
            identity = ", ".join(filter(None, (name, row["serial"] and f"serial {row['serial']}")))
            lines.append(f"{row['kind']} disk{device} ({row['source']}): {identity or 'no identity'}")
    return "".join(line + "\n" for line in lines)


def refused(collection, host, inventory, tried, run):
    """The result for a HOST that may have no folder in COLLECTION (its try
    stored as such), or None."""
    reason = collection.refusal(host, inventory)
    if not reason:
        return None
    collection.record_try(host, run, tried, "failed", reason)
    return failed(reason)


def stored(collection, host, tried, outcome, id_file, run, disks=(), batch=()):
    """Stores the try OUTCOME ({status, msg, ...}; ID_FILE, bytes, and the
    host's DISKS as disk_lists lists them, for a host that gave one, with
    the program's refusal where it refused drives) and
    gives the task's result: for a host that gave its file, its drives and
    other disks, all of them as the fact hddid_drives, changed when they
    differ from its last good collection, the old and new ones as the
    diff. A host found unreachable, the last of its BATCH to be tried,
    has fleet.csv written, as no later step of its play may be left."""
    result = dict(outcome, changed=False, tried=tried)
    try:
        drives = None
        if id_file is not None:
            drives, disks = disk_lists.paired(id_files.drives(id_file), list(disks), outcome.get("refusal", ""))
        reason = outcome.get("refusal", "") if id_file is not None else outcome["msg"]
        before, after = collection.record_try(host, run, tried, outcome["status"], reason, id_file, disks, drives)
    except (OSError, ValueError) as error:
        reason = error.strerror if isinstance(error, OSError) else str(error)
        reason = f"the host's result cannot be stored in {collection.path}/{host}: {reason}"
        # Its row says so all the same.
        collection.record_try(host, run, tried, "failed", reason)
        return dict(result, **failed(reason))
    if id_file is None:
        if outcome["status"] == "unreachable" and batch:
            tried_in_run = collection.record.run_tries(run)
            if all(name in tried_in_run for name in batch):
                try:
                    collection.write_files()
                except (store.CollectionError, OSError):
                    pass  # the table step, where one runs, says why
        return result
    before = before or {}
    previous = disk_lists.rows(before.get("drives", []), before.get("disks", [])) if before.get("collected") else None
    rows = disk_lists.rows(after["drives"], after["disks"])
    result.update(changed=previous != rows, drives=after["drives"], disks=after["disks"],
                  ansible_facts={"hddid_drives": rows})
    if result["changed"]:
        result["diff"] = {"before": drives_text(previous or []), "after": drives_text(rows),
                          "before_header": f"{host}, collected {before.get('collected') or 'never'}",
                          "after_header": f"{host}, collected {tried}"}
    return result


def open_collection(path, record_store=""):
    """The collection at PATH with its record (RECORD_STORE, as hddid_store
    names it), or the failed result that says why not."""
    try:
        return store.Collection(path, record_store), None
    except store.CollectionError as error:
        return None, failed(str(error))
