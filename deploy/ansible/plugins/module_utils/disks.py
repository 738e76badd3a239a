"""The disks of a host beside the ATA drives HddID identified: what the
host's system already holds of each whole disk (sysfs and udev's database
on Linux, the storage query on Windows), which of them are the program's
drives, and what the table takes of each.

Only the program's rows come from the disk itself (IDENTIFY DEVICE); these
come from what the system read when it found the disk, so the fleet sends
no disk a command for them, but for one request a virtio disk may get
(run_hddid.sh says when). A disk has a kind (KINDS), the source its values
came from, its vendor, model and serial number, each trimmed of spaces, and
its device: the kernel's name (sdb, nvme0n1, vda) or PhysicalDriveN.

The program's drive N is the host's N-th whole disk in the program's own
order: on Linux the order of their places under /sys/devices that
ComparePositions states (src/platform/linux/disks/disk_enumeration.h),
which compare_places follows byte for byte (test_hddid_collect.py runs
both over one sysfs); on Windows the N of PhysicalDriveN. paired() reads
each drive of the ID file from its disk by that order, never by a serial
number that two disks may share.
"""

import collections
import functools
import json
import re

from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files

FIELD_BYTES = 64
# The most a host sends of its disks, each disk's line counted whole (on
# Windows, each disk's record as JSON): some 3,000 disks of the SCSI layer.
# The disks past it are counted, not listed.
LISTING_BYTES = 1 << 20
LINE = "hddid-disk"
KINDS = ("nvme", "virtio", "scsi", "usb", "ata", "other")
SYSFS = "sysfs"
# A serial number that is the first designator of VPD page 83h.
PAGE_83 = "sysfs vpd_pg83"
STORAGE_QUERY = "storage query"
IDENTIFY = "identify"
# Kinds that may answer the program's ATA commands: on Linux the disks of
# the SCSI layer, which take ATA PASS-THROUGH; on Windows any but NVMe.
IDENTIFIABLE = {SYSFS: ("ata", "scsi", "usb"), STORAGE_QUERY: ("ata", "scsi", "usb", "other")}
# What Windows' storage query calls each bus (STORAGE_BUS_TYPE), by kind.
BUS_KINDS = {"ata": (3, 11), "nvme": (17,), "usb": (7,), "scsi": (1, 6, 9, 10)}
FIELDS = ("vendor", "model", "serial")
FIELD_NAMES = {"vendor": "vendor", "model": "model", "serial": "serial number", "device": "device name"}
# Where a Linux disk's serial number, and its vendor and model, came from
# (run_hddid.sh), by kind.
SERIAL_FROM = {"scsi": ("", "vpd_pg80", "vpd_pg83", "usb"), "nvme": ("",), "virtio": ("udev", "serial"),
               "other": ("",)}
NAMES_FROM = {"scsi": ("udev", "inquiry"), "nvme": ("",), "virtio": ("",), "other": ("",)}
for _kind in ("ata", "usb"):
    SERIAL_FROM[_kind], NAMES_FROM[_kind] = SERIAL_FROM["scsi"], NAMES_FROM["scsi"]
# A byte of udev's encoded copy of a value.
UDEV_ESCAPE = re.compile(rb"\\x([0-9a-fA-F]{2})")
# A place sent as it is, not as od's hex (which begins with a space).
PLACE_TEXT = re.compile(r"[A-Za-z0-9:._+/!,@=-]+")
# The drive numbers a refusal names: "drive 3", "drives 0, 1 and 2".
NAMED_DRIVES = re.compile(r"\bdrives? (\d+(?:(?:, | and )\d+)*)")

# A disk as a host listed it: its row (disk()), its drive number where the
# whole list is known (None where it is not), and whether it may be one of
# the program's drives.
Listed = collections.namedtuple("Listed", "disk number identifiable")


def disk(kind, source, vendor="", model="", serial="", reason="", device=""):
    return {"kind": kind, "source": source, "vendor": vendor, "model": model, "serial": serial, "reason": reason,
            "device": device}


def listing_problem(source, reason):
    """The one row of a host whose list of disks is refused, nothing of it
    stored."""
    return [Listed(disk("", source, reason=f"{reason}: none of its disks stored"), None, False)]


def _too_long(name):
    return f"its {name} is longer than {FIELD_BYTES} bytes: not stored"


def _left_out(source, count):
    noun = "disk" if count == 1 else "disks"
    return Listed(disk("", source, reason=f"{count} more {noun} not stored: a host's list of disks is bounded to "
                                          f"{LISTING_BYTES} bytes"), None, False)


# The program's order of places (ComparePositions), on bytes: components
# compared in turn, PCI addresses as fixed-width hexadecimal text, any other
# with its runs of decimal digits compared by value and its other bytes as
# the program's signed chars.


def _is_digit(byte):
    return 0x30 <= byte <= 0x39


def _has_shape(component, shape):
    return len(component) == len(shape) and all(
        (_is_digit(c) or 0x61 <= c <= 0x66) if s == "x" else c == ord(s) for c, s in zip(component, shape))


def _is_pci_address(component):
    return _has_shape(component, "xxxx:xx:xx.x") or _has_shape(component, "pcixxxx:xx")


def _signed(byte):
    return byte - 256 if byte > 127 else byte


def _compare_natural(a, b):
    i = j = 0
    while i < len(a) and j < len(b):
        if _is_digit(a[i]) and _is_digit(b[j]):
            i_end, j_end = i, j
            while i_end < len(a) and _is_digit(a[i_end]):
                i_end += 1
            while j_end < len(b) and _is_digit(b[j_end]):
                j_end += 1
            x, y = a[i:i_end].lstrip(b"0"), b[j:j_end].lstrip(b"0")
            if len(x) != len(y):
                return -1 if len(x) < len(y) else 1
            if x != y:
                return -1 if x < y else 1
            i, j = i_end, j_end
            continue
        if a[i] != b[j]:
            return -1 if _signed(a[i]) < _signed(b[j]) else 1
        i += 1
        j += 1
    if i < len(a):
        return 1
    return -1 if j < len(b) else 0


def _components(place):
    parts = []
    while place:
        head, slash, place = place.partition(b"/")
        parts.append(head)
        if not slash:
            break
    return parts


def compare_places(a, b):
    """Less than 0 when the disk at place A (bytes, under /sys/devices)
    comes first in the program's order, 0 when neither does."""
    left, right = _components(a), _components(b)
    for x, y in zip(left, right):
        if x == y:
            continue
        if _is_pci_address(x) and _is_pci_address(y):
            return -1 if x < y else 1
        order = _compare_natural(x, y)
        if order:
            return order
    return (len(left) > len(right)) - (len(left) < len(right))


def _program_order(entries):
    """(place, name, Listed) in the program's order: by place, then name."""
    def compare(p, q):
        return compare_places(p[0], q[0]) or (p[1] > q[1]) - (p[1] < q[1])
    return sorted(entries, key=functools.cmp_to_key(compare))


def _sysfs_entry(line):
    """A disk's (place, name, Listed without its number) from its line, or
    None for a line that is no such disk's."""
    words = line.split("|")
    if (len(words) != 7 or words[0] not in KINDS or words[2] not in SERIAL_FROM[words[0]]
            or words[3] not in NAMES_FROM[words[0]]):
        return None
    kind, serial_from = words[0], words[2]
    try:
        if words[1].startswith(" "):
            place = bytes.fromhex(words[1])
        elif PLACE_TEXT.fullmatch(words[1]):
            place = words[1].encode("ascii")
        else:
            return None
        vendor, model, serial = (bytes.fromhex(word) for word in words[4:])
    except ValueError:
        return None
    if words[3] == "udev":
        vendor, model = (UDEV_ESCAPE.sub(lambda escape: bytes.fromhex(escape[1].decode()), value)
                         for value in (vendor, model))
    name = place.rpartition(b"/")[2]
    if not name:
        return None
    values = {"vendor": vendor, "model": model, "serial": serial, "device": name.replace(b"!", b"/")}
    source = SYSFS
    # Text attributes end in the kernel's line break; INQUIRY data, VPD
    # pages, udev's copy and a virtio disk's serial attribute have none.
    if kind == "nvme":
        values.update(model=model.removesuffix(b"\n"), serial=serial.removesuffix(b"\n"))
    elif serial_from == "usb":
        values["serial"] = serial.removesuffix(b"\n")
    elif serial_from == "vpd_pg83":
        values["serial"], source = first_designator(serial), PAGE_83
    # Read as ISO-8859-1, as the ID file: each byte stays the character it is.
    texts = {name: raw.decode("iso-8859-1") for name, raw in values.items()}
    problem = next((_too_long(FIELD_NAMES[name]) for name, raw in values.items() if len(raw) > FIELD_BYTES), "")
    device = texts["device"] if len(values["device"]) <= FIELD_BYTES else ""
    if problem:
        row = disk(kind, source, reason=problem, device=device)
    else:
        row = disk(kind, source, **{name: text.strip(" ") for name, text in texts.items()})
    return place, name, Listed(row, None, kind in IDENTIFIABLE[SYSFS])


def first_designator(page):
    """The first designator of the logical unit in VPD page 83h's bytes (a
    target port's are not the disk's own), as bytes of text: an ASCII or
    UTF-8 one as it is, any other (NAA, EUI-64) in lowercase hexadecimal,
    as udev shows it; empty where the bytes hold none."""
    body = page[4:4 + int.from_bytes(page[2:4], "big")]
    while len(body) >= 4:
        code_set, association, length = body[0] & 0x0F, (body[1] >> 4) & 0x03, body[3]
        designator = body[4:4 + length]
        if len(designator) < length:
            break
        if association == 0:
            return designator if code_set in (2, 3) else designator.hex().encode("ascii")
        body = body[4 + length:]
    return b""


def from_sysfs(lines, left="0"):
    """The disks of a Linux host's hddid-disk lines (run_hddid.sh), in the
    program's order, and LEFT, how many more the host counted past its
    bound. Lines past LISTING_BYTES are counted with them. Each disk's drive
    number is known where no disk was left out."""
    kept, used = [], 0
    for line in lines:
        used += len(LINE) + 1 + len(line) + 1
        if used > LISTING_BYTES:
            break
        kept.append(line)
    if not re.fullmatch(r"[0-9]{1,9}", left):
        return listing_problem(SYSFS, "the host's list of disks is garbled")
    left = int(left) + len(lines) - len(kept)
    entries = []
    for line in kept:
        entry = _sysfs_entry(line)
        if entry is None:
            return listing_problem(SYSFS, "the host's list of disks is garbled")
        entries.append(entry)
    ordered = [item for _, _, item in _program_order(entries)]
    if left:
        return ordered + [_left_out(SYSFS, left)]
    return [item._replace(number=number) for number, item in enumerate(ordered)]


def from_storage_query(answer):
    """The disks of a Windows host's storage query, by drive number:
    {disks: [{number, bus, vendor, model, serial}], count}, bus being
    STORAGE_BUS_TYPE's number, number PhysicalDriveN's (None where the disk
    has none), count how many disks the host has; each value bounded in
    UTF-8 bytes."""
    records = answer.get("disks") if isinstance(answer, dict) else None
    count = answer.get("count") if isinstance(answer, dict) else None
    if not isinstance(records, list) or not isinstance(count, int) or isinstance(count, bool):
        return listing_problem(STORAGE_QUERY, "the host's list of disks is garbled")
    listed, used = [], 0
    for record in records:
        if not isinstance(record, dict) or not all(isinstance(record.get(name) or "", str) for name in FIELDS):
            return listing_problem(STORAGE_QUERY, "the host's list of disks is garbled")
        number = record.get("number")
        if not isinstance(number, int) or isinstance(number, bool) or number < 0:
            number = None
        used += len(json.dumps(record, ensure_ascii=False).encode("utf-8")) + 1
        if used > LISTING_BYTES:
            break
        kind = next((kind for kind, buses in BUS_KINDS.items() if record.get("bus") in buses), "other")
        device = f"PhysicalDrive{number}" if number is not None else ""
        values = {name: id_files.host_text(record.get(name) or "").strip(" ") for name in FIELDS}
        problem = next((_too_long(FIELD_NAMES[name]) for name, text in values.items()
                        if len(text.encode("utf-8")) > FIELD_BYTES), "")
        row = disk(kind, STORAGE_QUERY, reason=problem, device=device) if problem else disk(
            kind, STORAGE_QUERY, device=device, **values)
        listed.append(Listed(row, number, kind in IDENTIFIABLE[STORAGE_QUERY]))
    listed.sort(key=lambda item: (item.number is None, item.number or 0))
    left = max(count, len(records)) - len(listed)
    return listed + [_left_out(STORAGE_QUERY, left)] if left else listed


def _evidence(drive, row):
    """How far a disk's own values show that DRIVE was read from it: 2 for
    an ATA disk's model and serial number, 1 for another disk's serial
    number (a bridge may pass the disk's on), 0 where they cannot tell, None
    where they show it was not. Only an ATA disk's tell both ways: what
    libata or Windows answers of it comes from its IDENTIFY data (the first
    16 bytes of the model on Linux); a bridge's are its own."""
    if row["reason"]:
        return 0
    if row["kind"] == "ata":
        # The kernel makes INQUIRY's bytes outside printable ASCII spaces.
        printable = "".join(c if " " <= c <= "~" else " " for c in drive["model"]).strip(" ")
        same = row["serial"] == drive["serial"] and any(
            model.startswith(row["model"]) or row["model"].startswith(model) for model in (drive["model"], printable))
        return 2 if same else None
    return 1 if row["serial"] and row["serial"] == drive["serial"] else 0


def _best_readings(drives, candidates):
    """Each way of reading the DRIVES, in their order, from CANDIDATES in
    theirs (a drive from no disk, or from one whose values do not refuse
    it), that the disks' values confirm most and that pairs most: each a
    tuple of a candidate's index, or None, per drive."""
    best, found = None, []

    def walk(drive, start, chosen, score):
        nonlocal best, found
        if drive == len(drives):
            if best is None or score > best:
                best, found = score, []
            if score == best:
                found.append(tuple(chosen))
            return
        walk(drive + 1, start, chosen + [None], score)
        for k in range(start, len(candidates)):
            evidence = _evidence(drives[drive], candidates[k].disk)
            if evidence is not None:
                walk(drive + 1, k + 1, chosen + [k], (score[0] + evidence, score[1] + 1))

    walk(0, 0, [], (0, 0))
    return found


def paired(drives, listed, refusal=""):
    """The ID file's DRIVES, each with the device of the disk it was read
    from, and the other disks of LISTED, in the host's order.

    The program's drive N is disk N, and the ID file holds its identified
    drives in drive order: a drive is paired with a disk where every
    reading of the file from the first eight disks that the disks' values
    confirm most reads it from that one disk. Where the pairing is unsure,
    the drive has no device and the disk keeps its row: no disk vanishes.
    REFUSAL, the program's reason where it refused drives, goes to the rows
    of those of the first eight disks that no drive was read from, the
    drives it names if it names any of them, or to a row of its own where
    none can take it."""
    candidates = [item for item in listed if item.identifiable and item.number is not None
                  and item.number < id_files.DRIVE_COUNT]
    readings = _best_readings(drives, candidates) if candidates else [(None,) * len(drives)]
    sure = {}
    for drive, choices in enumerate(zip(*readings)):
        if choices[0] is not None and all(choice == choices[0] for choice in choices):
            sure[drive] = candidates[choices[0]]
    out = [dict(drive, device=sure[n].disk["device"] if n in sure else "") for n, drive in enumerate(drives)]
    taken = {id(item) for item in sure.values()}
    others = [item for item in listed if id(item) not in taken]
    rows = [dict(item.disk) for item in others]
    if refusal:
        lacking = [n for n, item in enumerate(others) if item.number is not None
                   and item.number < id_files.DRIVE_COUNT]
        named = {int(number) for match in NAMED_DRIVES.findall(refusal) for number in re.findall(r"\d+", match)}
        for n in [n for n in lacking if others[n].number in named] or lacking:
            rows[n]["reason"] = "; ".join(filter(None, (refusal, rows[n]["reason"])))
        if not lacking:
            rows.append(disk("", IDENTIFY, reason=refusal))
    return out, rows


def rows(drives, disks):
    """One entry per disk of a host, as the fact hddid_drives and the table
    carry them: the program's DRIVES (position, model, serial, device)
    first, then the other DISKS (no position)."""
    identified = [dict(disk("ata", IDENTIFY), **drive) for drive in drives]
    return identified + [dict(disk("", ""), **item, position=None) for item in disks]
