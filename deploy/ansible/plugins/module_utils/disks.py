"""The disks of a host beside the ATA drives HddID identified: what the
host's kernel (sysfs, on Linux) or its storage query (on Windows) already
holds of each whole disk, and what the table takes of it.

Only the program's rows come from the disk itself (IDENTIFY DEVICE); these
come from what the system read when it found the disk, so the fleet sends
no disk a command for them (a virtio disk's serial number, which the kernel
would ask the device for at each read, comes from udev's database). A
disk has a kind (KINDS), the source it came from, and its vendor, model
and serial number, each trimmed of spaces; an ATA disk the program
identified is left out, as its drive's rows name it already.
"""

from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files

DISK_LIMIT = 64
FIELD_BYTES = 64
KINDS = ("nvme", "virtio", "scsi", "usb", "ata", "other")
SYSFS = "sysfs"
STORAGE_QUERY = "storage query"
# Disks the program sends no ATA command, so never one of its drives.
NEVER_IDENTIFIED = ("nvme", "virtio")
# What Windows' storage query calls each bus (STORAGE_BUS_TYPE), by kind.
BUS_KINDS = {"ata": (3, 11), "nvme": (17,), "usb": (7,), "scsi": (1, 6, 9, 10)}
FIELDS = ("vendor", "model", "serial")
FIELD_NAMES = {"vendor": "vendor", "model": "model", "serial": "serial number"}


def disk(kind, source, vendor="", model="", serial="", reason=""):
    return {"kind": kind, "source": source, "vendor": vendor, "model": model, "serial": serial, "reason": reason}


def listing_problem(source, reason):
    """The one row of a host whose list of disks is refused, nothing of it
    stored."""
    return [disk("", source, reason=f"{reason}: none of its disks stored")]


def _too_long(name):
    return f"its {name} is longer than {FIELD_BYTES} bytes: not stored"


def from_sysfs(lines):
    """The disks of a Linux host's hddid-disk lines (KIND|VENDOR|MODEL|SERIAL,
    each value as od shows it, hex; run_hddid.sh sends at most one more
    than DISK_LIMIT). Text attributes end in the kernel's line break; the
    serial number of a disk of the SCSI layer is VPD page 80h's, which has
    none. Bytes are read as ISO-8859-1, as the ID file's: each stays the
    character it is."""
    if len(lines) > DISK_LIMIT:
        return listing_problem(SYSFS, f"the host has more than {DISK_LIMIT} disks")
    disks = []
    for line in lines:
        words = line.split("|")
        try:
            if len(words) != 4 or words[0] not in KINDS:
                raise ValueError
            raws = [bytes.fromhex(word) for word in words[1:]]
        except ValueError:
            return listing_problem(SYSFS, "the host's list of disks is garbled")
        kind, values, problem = words[0], {}, ""
        for name, raw in zip(FIELDS, raws):
            if raw.endswith(b"\n") and not (name == "serial" and kind in ("scsi", "usb", "ata")):
                raw = raw[:-1]
            if len(raw) > FIELD_BYTES:
                problem = _too_long(FIELD_NAMES[name])
                break
            values[name] = raw.decode("iso-8859-1").strip(" ")
        disks.append(disk(kind, SYSFS, reason=problem) if problem else disk(kind, SYSFS, **values))
    return disks


def from_storage_query(records):
    """The disks of a Windows host's storage query: a list of
    {bus, vendor, model, serial}, bus being STORAGE_BUS_TYPE's number, each
    value bounded in UTF-8 bytes."""
    if not isinstance(records, list):
        return listing_problem(STORAGE_QUERY, "the host's list of disks is garbled")
    if len(records) > DISK_LIMIT:
        return listing_problem(STORAGE_QUERY, f"the host has more than {DISK_LIMIT} disks")
    disks = []
    for record in records:
        if not isinstance(record, dict) or not all(isinstance(record.get(name) or "", str) for name in FIELDS):
            return listing_problem(STORAGE_QUERY, "the host's list of disks is garbled")
        kind = next((kind for kind, buses in BUS_KINDS.items() if record.get("bus") in buses), "other")
        values, problem = {}, ""
        for name in FIELDS:
            text = id_files.host_text(record.get(name) or "")
            if len(text.encode("utf-8")) > FIELD_BYTES:
                problem = _too_long(FIELD_NAMES[name])
                break
            values[name] = text.strip(" ")
        disks.append(disk(kind, STORAGE_QUERY, reason=problem) if problem else disk(kind, STORAGE_QUERY, **values))
    return disks


def others(drives, disks):
    """DISKS without those that are one of the program's DRIVES (the same
    serial number; each drive stands for one disk), in a fixed order: by
    kind, model, serial number and vendor, whatever names the system gave
    them this boot."""
    left = [drive["serial"] for drive in drives if drive["serial"]]
    kept = []
    for item in sorted(disks, key=lambda d: (d["kind"], d["model"], d["serial"], d["vendor"], d["reason"])):
        if item["kind"] not in NEVER_IDENTIFIED and not item["reason"] and item["serial"] in left:
            left.remove(item["serial"])
        else:
            kept.append(item)
    return kept


def rows(drives, disks):
    """One entry per disk of a host, as the fact hddid_drives and the table
    carry them: the program's DRIVES (position, model, serial) first, then
    the other DISKS (no position)."""
    identified = [dict(disk("ata", "identify"), **drive) for drive in drives]
    return identified + [dict(item, position=None) for item in disks]
