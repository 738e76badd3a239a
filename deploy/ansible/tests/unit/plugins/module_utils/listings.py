"""Disks as a host lists them, for the disks' and the store's tests."""

from ansible_collections.hddid.fleet.plugins.module_utils import disks


def od(value):
    """Bytes as od shows them in a host's line: hex, a space before each."""
    return "".join(f" {byte:02x}" for byte in value)


def line(kind, place, serial_from="", vendor=b"", model=b"", serial=b"", names=None):
    """A disk as a Linux host's command sends it (run_hddid.sh): a disk of
    the SCSI layer's vendor and model from the kernel's INQUIRY data unless
    NAMES says otherwise."""
    if names is None:
        names = "inquiry" if kind in ("scsi", "ata", "usb") else ""
    return "|".join([kind, place, serial_from, names, od(vendor), od(model), od(serial)])


def sysfs_rows(lines, left="0"):
    return [item.disk for item in disks.from_sysfs(lines, left)]


def listed(*rows, numbers=True, identifiable=("ata", "scsi", "usb")):
    """Disks as a host lists them, numbered from drive 0 (or not known)."""
    return [disks.Listed(row, n if numbers else None, row["kind"] in identifiable) for n, row in enumerate(rows)]


def ata(serial, model="M", device=""):
    return disks.disk("ata", "sysfs", "ATA", model, serial, device=device)
