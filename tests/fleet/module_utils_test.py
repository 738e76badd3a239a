"""The collection's shared Python on its own: the ID file's rule, the name
rule, the other disks' rules (what a host's sysfs or storage query says,
bounded, and which disk is one of the program's drives), the store (each
host's last good drives and history, links and foreign folders refused)
and the table written from it, in a scratch folder, read back as bytes."""

import csv
import io
import json
import os
import re
import pathlib
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

COLLECTIONS = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/collections"
sys.path.insert(0, str(COLLECTIONS))
from ansible_collections.hddid.fleet.plugins.module_utils import disks, id_file, names, results, settings, store  # noqa: E402

T1, T2, T3 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z", "2026-03-04T05:06:07Z"
HEADER = b"host,position,model,serial,reason,collected,tried,status,kind,source,vendor,device\r\n"
# The last columns of an identified drive's row whose disk is not known, of
# the row of a host whose ID file names none, and of a row that is no disk's.
IDENTIFIED, NONE_IDENTIFIED, NO_DISK = ["ata", "identify", "", ""], ["", "identify", "", ""], ["", "", "", ""]

# An ID file's bytes and its drives as (model, serial); None: refused, with
# the reason.
ID_FILES = [
    ("two drives", b"MODEL A\r\nSERIAL A\r\nMODEL B\r\nSERIAL B\r\n",
     [("MODEL A", "SERIAL A"), ("MODEL B", "SERIAL B")]),
    # ISO-8859-1: the byte 0xC9 is the character É.
    ("bytes beyond ASCII", b"\xc9T\xc9 \xff\r\nS\xe9R\r\n", [("ÉTÉ ÿ", "SéR")]),
    ("a lone LF or CR and a NUL inside values", b"MO\nDEL\r\nS\rN\x00\r\n", [("MO\nDEL", "S\rN\x00")]),
    ("values trimmed to nothing", b"\r\n\r\n", [("", "")]),
    ("no identified drive", b"", []),
    ("the most an ID file holds", (b"M" * 40 + b"\r\n" + b"S" * 20 + b"\r\n") * 8, [("M" * 40, "S" * 20)] * 8),
    ("one byte more", (b"M" * 40 + b"\r\n" + b"S" * 20 + b"\r\n") * 8 + b"\r\n",
     "the ID file has more than 512 bytes, more than 8 drives' models and serial numbers take"),
    ("no CR LF at the end", b"MODEL\r\nSERIAL", "the ID file does not end in CR LF"),
    ("a model without a serial number", b"MODEL\r\nSERIAL\r\nMODEL\r\n",
     "the ID file holds a model without a serial number"),
    ("nine drives", b"M\r\nS\r\n" * 9, "the ID file holds 9 drives; at most 8 fit"),
    ("a model of 41 bytes", b"M" * 41 + b"\r\nS\r\n",
     "the ID file holds a model longer than 40 bytes or a serial number longer than 20"),
    ("a serial number of 21 bytes", b"M\r\n" + b"S" * 21 + b"\r\n",
     "the ID file holds a model longer than 40 bytes or a serial number longer than 20"),
]


class IdFileTest(unittest.TestCase):
    def test_each_kind_of_id_file(self):
        for name, content, expected in ID_FILES:
            with self.subTest(name):
                if isinstance(expected, str):
                    with self.assertRaises(ValueError) as caught:
                        id_file.drives(content)
                    self.assertEqual(str(caught.exception), expected)
                else:
                    self.assertEqual(id_file.drives(content), [{"position": n, "model": m, "serial": s}
                                                               for n, (m, s) in enumerate(expected, 1)])

    def test_host_text_is_always_storable(self):
        # A Latin-1 byte as Ansible's connection hands it over (a surrogate
        # escape) and as raw bytes.
        for text in ("caf\udce9", b"caf\xe9"):
            with self.subTest(repr(text)):
                self.assertEqual(id_file.host_text(text), "caf\ufffd")
                id_file.host_text(text).encode("utf-8")


class SettingsTest(unittest.TestCase):
    def test_a_program_not_named_says_what_to_set(self):
        with tempfile.TemporaryDirectory() as checkout:
            (pathlib.Path(checkout) / "src/platform").mkdir(parents=True)
            unbuilt = f"{checkout}/build/release/src/platform/linux/HddID"
            cases = [
                # An installed collection holds no build to fall back on.
                (None, "", "linux", "no program to send is named: set hddid_program to the HddID program for the "
                                    "hosts (an installed collection holds none)"),
                (None, "", "windows", "no program to send is named: set hddid_windows_program to the HddID program "
                                      "for the hosts (an installed collection holds none)"),
                # A checkout names its build, and how to make it.
                (checkout, "", "linux", f"the checkout's build of the program, {unbuilt}, is not there: build it "
                                        f"(cmake --preset release && cmake --build --preset release) or set "
                                        f"hddid_program"),
                (checkout, "/nonexistent/HddID", "linux", "the program to send cannot be read on the controller: "
                                                          "/nonexistent/HddID: No such file or directory"),
            ]
            for root, given, system, problem in cases:
                with self.subTest(f"{root} {given!r} {system}"), unittest.mock.patch.object(
                        settings, "CHECKOUT", root or checkout + "/none"):
                    if root:
                        (pathlib.Path(root) / "CMakeLists.txt").touch()
                    self.assertEqual(settings.program_problem(settings.program_path(given, system), system), problem)


    def test_the_program_is_stopped_on_the_host_in_time_for_its_answer(self):
        # The task's seconds and the program's: a tenth less, or 5 s less.
        for task, program in [(2, 1), (6, 1), (8, 3), (49, 44), (50, 45), (300, 270)]:
            with self.subTest(task):
                self.assertEqual(settings.program_seconds(task), program)


class NamesTest(unittest.TestCase):
    def test_safe_names(self):
        for name in ["../x", "..", ".", "", "a/b", "/etc", ".hidden", "-rf", "=1+2", "fleet.csv", "FLEET.CSV", "a b",
                     "x\ny", "é", "h" * 256]:
            with self.subTest(repr(name)):
                self.assertIn("not a safe folder name", names.name_problem(name))
        for name in ["db1.example.org", "192.0.2.17", "h_2:22", "h" * 255]:
            with self.subTest(name):
                self.assertEqual(names.name_problem(name), "")

    def test_names_equal_but_for_case(self):
        cases = [
            # host, stored, inventory, the rival named or None
            ("DB1", ["db1"], ["DB1", "db1"], "db1"),  # a stored one wins
            ("db1", ["db1"], ["DB1", "db1"], None),
            ("DB1", [], ["db1", "DB1"], "db1"),  # else the earlier one
            ("db1", [], ["db1", "DB1"], None),
            ("db1", ["db2"], ["db1", "DB2"], None),
        ]
        for host, stored, inventory, rival in cases:
            with self.subTest(f"{host} beside {stored} in {inventory}"):
                problem = names.case_problem(host, stored, inventory)
                self.assertEqual(rival is not None, bool(problem))
                if rival:
                    self.assertIn(f"differs from {rival} only in case", problem)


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


class DisksTest(unittest.TestCase):
    def test_what_a_linux_host_sends(self):
        scsi = "pci0000:00/0000:00:02.0/virtio0/host2/target2:0:0/2:0:0:0/block/sdc"
        usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdd"
        nvme = "pci0000:00/0000:00:05.0/nvme/nvme0/nvme0n1"
        virtio = "pci0000:00/0000:00:06.0/virtio1/block/vda"
        # Page 83h: a target port's designator, then the logical unit's NAA
        # one and an ASCII one; and a page with an ASCII one first.
        naa_page = (b"\x00\x83\x00\x20" + b"\x61\x93\x00\x08" + bytes(range(8)) + b"\x01\x03\x00\x08"
                    + bytes.fromhex("5000c500a1b2c3d4") + b"\x02\x00\x00\x04DISK")
        ascii_page = b"\x00\x83\x00\x0a\x02\x00\x00\x06 ID-9 "
        cases = [
            # The kernel's INQUIRY data, a space for each byte beyond ASCII;
            # page 80h's serial number as it is, a line break among its bytes.
            ("a SCSI disk", [line("scsi", scsi, "vpd_pg80", b"V nd    ", b"Pr dukt         ", b" S-1\n")],
             [disks.disk("scsi", "sysfs", "V nd", "Pr dukt", "S-1\n", device="sdc")]),
            # udev's copies of what its scsi_id read, bytes beyond ASCII and
            # a backslash among them.
            ("a SCSI disk that udev read", [line("scsi", scsi, "vpd_pg80", b"V\\xe9nd\\x20\\x20\\x20\\x20",
                                                 b"Pr\xc3\xb6dukt\\x20\\x5cx41\\x20", b"S", "udev")],
             [disks.disk("scsi", "sysfs", "V\xe9nd", "Pr\xc3\xb6dukt \\x41", "S", device="sdc")]),
            ("a USB disk's serial number from its USB device",
             [line("usb", usb, "usb", b"QEMU    ", b"QEMU HARDDISK   ", b"USBSER123\n")],
             [disks.disk("usb", "sysfs", "QEMU", "QEMU HARDDISK", "USBSER123", device="sdd")]),
            ("a SCSI disk without page 80h", [line("scsi", scsi, "vpd_pg83", b"V", b"P", naa_page)],
             [disks.disk("scsi", "sysfs vpd_pg83", "V", "P", "5000c500a1b2c3d4", device="sdc")]),
            ("an ASCII designator", [line("scsi", scsi, "vpd_pg83", b"V", b"P", ascii_page)],
             [disks.disk("scsi", "sysfs vpd_pg83", "V", "P", "ID-9", device="sdc")]),
            ("a page that holds none of the logical unit",
             [line("scsi", scsi, "vpd_pg83", b"V", b"P", b"\x00\x83\x00\x06\x61\x93\x00\x02\x00\x01")],
             [disks.disk("scsi", "sysfs vpd_pg83", "V", "P", "", device="sdc")]),
            ("a SCSI disk without either page", [line("scsi", scsi, "", b"V", b"P")],
             [disks.disk("scsi", "sysfs", "V", "P", device="sdc")]),
            ("an NVMe disk", [line("nvme", nvme, "", b"", b"QEMU NVMe Ctrl".ljust(40) + b"\n", b"N-1".ljust(20) + b"\n")],
             [disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1", device="nvme0n1")]),
            # udev's copy, or the device's own bytes from the kernel.
            ("a virtio disk", [line("virtio", virtio, "udev", serial=b"V-1"),
                               line("virtio", virtio.replace("vda", "vdb"), "serial", serial=b'=2+3,"x"\xc9\n')],
             [disks.disk("virtio", "sysfs", serial="V-1", device="vda"),
              disks.disk("virtio", "sysfs", serial='=2+3,"x"\xc9\n', device="vdb")]),
            ("another disk", [line("other", "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001/block/mmcblk0")],
             [disks.disk("other", "sysfs", device="mmcblk0")]),
            # A place of other bytes comes as od shows it; ! is / in a name.
            ("a place as hex", [line("other", od(b"pci0000:00/x y/block/cciss!c0d0"))],
             [disks.disk("other", "sysfs", device="cciss/c0d0")]),
            ("the longest values", [line("virtio", virtio, "serial", serial=b"S" * 64),
                                    line("ata", scsi, "vpd_pg80", b"A", b"M", b"S" * 64)],
             [disks.disk("ata", "sysfs", "A", "M", "S" * 64, device="sdc"),
              disks.disk("virtio", "sysfs", serial="S" * 64, device="vda")]),
            ("a serial number a byte longer", [line("ata", scsi, "vpd_pg80", b"A", b"M", b"S" * 64 + b"\n")],
             [disks.disk("ata", "sysfs", reason="its serial number is longer than 64 bytes: not stored",
                         device="sdc")]),
            ("a vendor a byte longer", [line("scsi", scsi, "", b"V" * 65, b"M")],
             [disks.disk("scsi", "sysfs", reason="its vendor is longer than 64 bytes: not stored", device="sdc")]),
            ("a name a byte longer", [line("other", "pci0000:00/block/" + "n" * 65)],
             [disks.disk("other", "sysfs", reason="its device name is longer than 64 bytes: not stored")]),
        ]
        garbled = [disks.disk("", "sysfs", reason="the host's list of disks is garbled: none of its disks stored")]
        for name, lines in [("an unknown kind", [f"floppy|{nvme}||||"]), ("a value missing", [f"nvme|{nvme}||| 41| 42"]),
                            ("a value not hex", [line("other", nvme), f"nvme|{nvme}|||| 4x| 42"]),
                            ("names from nowhere they may come", [line("scsi", scsi, names="")]),
                            ("a place of other bytes as they are", [line("other", "pci0000:00/x y/block/sda")]),
                            ("no name", [line("other", "pci0000:00/")]),
                            ("a serial number from nowhere it may come", [line("nvme", nvme, "vpd_pg80")])]:
            cases.append((name, lines, garbled))
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(sysfs_rows(lines), expected)
        self.assertEqual(sysfs_rows([line("other", nvme)], "x1"), garbled)

    def test_a_host_s_list_is_bounded_in_bytes(self):
        # Lines of 256 bytes as the host counts them (the prefix and the
        # line break too), exactly the bound's worth.
        def other(n):
            text = line("other", f"pci0000:00/0000:00:01.0/d{n:05d}/block/d{n:05d}")
            return text.replace("0000:00:01.0", "0000:00:01.0" + "x" * (256 - len(disks.LINE) - 2 - len(text)))
        count = disks.LISTING_BYTES // 256
        lines = [other(n) for n in range(count)]
        self.assertEqual(len(disks.LINE) + 1 + len(lines[0]) + 1, 256)
        whole = disks.from_sysfs(lines)
        self.assertEqual([item.disk["device"] for item in whole], [f"d{n:05d}" for n in range(count)])
        self.assertEqual([item.number for item in whole], list(range(count)))
        left = [f"{n} more disks not stored: a host's list of disks is bounded to 1048576 bytes" for n in (1, 4)]
        # Past it, those that fit and how many more there are; no drive
        # number is known, as a disk left out may come first.
        for name, sent, counted, reason in [("a line more", lines + [other(count)], "0", left[0]),
                                            ("three counted by the host", lines + [other(count)], "3", left[1])]:
            with self.subTest(name):
                listing = disks.from_sysfs(sent, counted)
                self.assertEqual(len(listing), count + 1)
                self.assertEqual(listing[-1].disk, disks.disk("", "sysfs", reason=reason.replace("1 more disks",
                                                                                                 "1 more disk")))
                self.assertEqual({item.number for item in listing}, {None})

    def test_what_a_windows_host_sends(self):
        def record(bus, vendor="", model="M", serial="S", number=0):
            return {"number": number, "bus": bus, "vendor": vendor, "model": model, "serial": serial}

        def rows(records, count=None):
            answer = {"disks": records, "count": len(records) if count is None else count}
            return [item.disk for item in disks.from_storage_query(answer)]

        # Each bus of STORAGE_BUS_TYPE the table names, and two it does not.
        buses = {3: "ata", 11: "ata", 17: "nvme", 7: "usb", 1: "scsi", 6: "scsi", 9: "scsi", 10: "scsi", 8: "other",
                 15: "other"}
        self.assertEqual(rows([record(bus, number=n) for n, bus in enumerate(buses)]),
                         [disks.disk(kind, "storage query", "", "M", "S", device=f"PhysicalDrive{n}")
                          for n, kind in enumerate(buses.values())])
        more = "2 more disks not stored: a host's list of disks is bounded to 1048576 bytes"
        cases = [
            ("by drive number, a disk without one last", [record(3, serial="C", number=12), record(3, serial="-"),
                                                          record(3, serial="A", number=None), record(3, number=2)],
             [disks.disk("ata", "storage query", "", "M", "-", device="PhysicalDrive0"),
              disks.disk("ata", "storage query", "", "M", "S", device="PhysicalDrive2"),
              disks.disk("ata", "storage query", "", "M", "C", device="PhysicalDrive12"),
              disks.disk("ata", "storage query", "", "M", "A")]),
            ("values trimmed of spaces, any letters", [record(17, " V ", "Mé", " S ")],
             [disks.disk("nvme", "storage query", "V", "Mé", "S", device="PhysicalDrive0")]),
            ("nothing for a value", [{"number": 1, "bus": 11, "model": None}],
             [disks.disk("ata", "storage query", device="PhysicalDrive1")]),
            # 64 bytes in UTF-8, and 66.
            ("the longest value", [record(11, model="é" * 32)],
             [disks.disk("ata", "storage query", "", "é" * 32, "S", device="PhysicalDrive0")]),
            ("a longer one", [record(11, serial="é" * 33)],
             [disks.disk("ata", "storage query", reason="its serial number is longer than 64 bytes: not stored",
                         device="PhysicalDrive0")]),
        ]
        garbled = [disks.disk("", "storage query",
                              reason="the host's list of disks is garbled: none of its disks stored")]
        for name, records in [("not a record", ["x"]), ("a value not text", [record(3, 1)])]:
            cases.append((name, records, garbled))
        for name, records, expected in cases:
            with self.subTest(name):
                self.assertEqual(rows(records), expected)
        self.assertEqual(rows([record(3)], count=3)[-1], disks.disk("", "storage query", reason=more))
        # Records past the bound's bytes are counted, not kept.
        big = record(3, model="M" * 64, serial="S" * 64)
        fits = disks.LISTING_BYTES // (len(json.dumps(big)) + 1)
        self.assertEqual(rows([big] * (fits + 2))[fits:], [disks.disk("", "storage query", reason=more)])
        for answer in ({"disks": {"bus": 3}, "count": 1}, [record(3)], {"disks": [], "count": "1"}):
            with self.subTest(repr(answer)):
                self.assertEqual([item.disk for item in disks.from_storage_query(answer)], garbled)

    def test_each_drive_is_paired_with_its_own_disk_and_no_disk_vanishes(self):
        hgst = ata("DUPSER01", "HGST HTS545050A7", "sdj")
        nvme = disks.disk("nvme", "sysfs", "", "N", "DUPSER01", device="nvme0n1")
        usb = [disks.disk("usb", "sysfs", "V", "U", "", device=name) for name in ("sdk", "sdl")]
        cases = [
            # The program's drive 3 and the disk past its eight that shares
            # its serial number: each stays with its own disk.
            ("a serial number shared across drive 7",
             b"M0\r\nS0\r\nST500DM002-1BD142\r\nDUPSER01\r\n",
             listed(ata("S0", "M0", "sda"), nvme, disks.disk("scsi", "sysfs", "V", "S", "DUPSER01", device="sdb"),
                    ata("DUPSER01", "ST500DM002-1BD14", "sdc"), *[ata(f"X{n}", device=f"sd{n}") for n in range(4, 9)],
                    hgst),
             ["sda", "sdc"],
             [nvme, disks.disk("scsi", "sysfs", "V", "S", "DUPSER01", device="sdb"),
              *[ata(f"X{n}", device=f"sd{n}") for n in range(4, 9)], hgst]),
            ("a serial number of spaces alone", b'+ADD, "quoted" model\r\n\r\n',
             listed(ata("", '+ADD, "quoted" m', "sda")), ["sda"], []),
            # libata's model is the first 16 bytes; Windows gives it whole.
            ("a model past 16 bytes", b"FLEET SATA 1 HAS A MODEL OF FORTY CHARS.\r\nS1\r\n",
             listed(ata("S1", "FLEET SATA 1 HAS", "sda")), ["sda"], []),
            # The kernel's INQUIRY data has a space for each byte beyond ASCII.
            ("a model beyond ASCII", b'\xc9T\xc9 "QUOTED" SLAVE\r\nS\xc9RIAL-1\r\n',
             listed(ata("S\xc9RIAL-1", ' T  "QUOTED" SLA'.strip(), "sda")), ["sda"], []),
            # A USB bridge's values are its own: either may be the drive's.
            ("two bridges either of which the drive may be behind", b"M\r\nS\r\n", listed(*usb), [""], usb),
            ("one bridge beside a disk that is another", b"M\r\nS\r\n", listed(ata("T", device="sda"), usb[0]),
             ["sdk"], [ata("T", device="sda")]),
            # A disk swapped between the program's run and the listing.
            ("a disk whose values are another's", b"M\r\nA\r\nM\r\nB\r\n", listed(ata("A", device="sda"), ata("C")),
             ["sda", ""], [ata("C")]),
            ("a list without drive numbers", b"M\r\nA\r\n", listed(ata("A", device="sda"), numbers=False), [""],
             [ata("A", device="sda")]),
            # A Windows host's drive number is PhysicalDriveN's.
            ("a gap in the drive numbers", b"M\r\nB\r\n",
             [disks.Listed(ata("A", device="PhysicalDrive0"), 0, True),
              disks.Listed(ata("B", device="PhysicalDrive2"), 2, True)], ["PhysicalDrive2"],
             [ata("A", device="PhysicalDrive0")]),
        ]
        for name, content, listing, devices, others in cases:
            with self.subTest(name):
                drives, rows = disks.paired(id_file.drives(content), listing)
                self.assertEqual([drive["device"] for drive in drives], devices)
                self.assertEqual(rows, others)
                # Each disk once: as a drive's device or as a row of its own.
                shown = [device for device in devices if device] + [row["device"] for row in rows]
                self.assertEqual(sorted(shown), sorted(item.disk["device"] for item in listing))

    def test_a_refusal_goes_to_the_refused_drive_s_disk(self):
        listing = listed(ata("A", device="sda"), ata("B", device="sdb"), disks.disk("nvme", "sysfs", device="nvme0n1"),
                         ata("D", device="sdc"), *[ata(f"X{n}", device=f"sdx{n}") for n in range(4, 9)])
        words = "HddID exited with status 1: "
        cases = [
            ("the drive it names", "drive 1 was refused", ["sdb"]),
            ("the drives it names", "drives 1 and 2 were refused: Permission denied", ["sdb", "nvme0n1"]),
            # Other words: each of the first eight disks the file lacks.
            ("no drive named", "a disk was refused", ["sdb", "nvme0n1", "sdx4", "sdx5", "sdx6", "sdx7"]),
        ]
        for name, message, refused in cases:
            with self.subTest(name):
                drives, rows = disks.paired(id_file.drives(b"M\r\nA\r\nM\r\nD\r\n"), listing, words + message)
                self.assertEqual([drive["device"] for drive in drives], ["sda", "sdc"])
                self.assertEqual([row["device"] for row in rows if row["reason"] == words + message], refused)
        _, rows = disks.paired([], listed(ata("A"), numbers=False), words + "drive 0 was refused")
        self.assertEqual(rows, [ata("A"), disks.disk("", "identify", reason=words + "drive 0 was refused")])

    def test_the_rows_of_a_drive_and_a_disk_stored_before_disks_had_devices(self):
        self.assertEqual(disks.rows([{"position": 1, "model": "M", "serial": "S"}],
                                    [{"kind": "nvme", "source": "sysfs", "vendor": "", "model": "N", "serial": "1",
                                      "reason": ""}]),
                         [dict(disks.disk("ata", "identify", model="M", serial="S"), position=1),
                          dict(disks.disk("nvme", "sysfs", model="N", serial="1"), position=None)])


def record_try(collection, host, tried, status, reason="", id_file=None, disks=(), run="run"):
    return collection.record_try(host, run, tried, status, reason, id_file, disks)


class StoreTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        self.path = self.root / "collected"

    def collection(self):
        collection = store.Collection(str(self.path))
        self.addCleanup(collection.close)
        return collection

    def rows(self):
        return list(csv.reader(io.StringIO((self.path / "fleet.csv").read_text(encoding="utf-8"), newline="")))[1:]

    def test_a_failed_try_keeps_the_last_good_drives_and_the_history_keeps_each_change(self):
        collection = self.collection()
        first, swapped = b"M1\r\nS1\r\nM2\r\nS2\r\n", b"M1\r\nS1\r\nM9\r\nS9\r\n"
        self.assertEqual(record_try(collection, "h", T1, "ok", id_file=first)[0], None)
        before, after = record_try(collection, "h", T2, "unreachable", "unreachable: Connection refused")
        self.assertEqual(before["drives"], after["drives"])
        collection.write_files()
        self.assertEqual(self.rows(), [
            ["h", "1", "M1", "S1", "unreachable: Connection refused", T1, T2, "unreachable", *IDENTIFIED],
            ["h", "2", "M2", "S2", "unreachable: Connection refused", T1, T2, "unreachable", *IDENTIFIED],
        ])
        self.assertEqual((self.path / "h/HddID.txt").read_bytes(), first)
        record_try(collection, "h", T3, "ok", id_file=swapped)
        record_try(collection, "h", "2026-03-05T00:00:00Z", "ok", id_file=swapped)
        history = sorted(os.listdir(self.path / "h/history"))
        self.assertEqual(history, ["HddID.20260102T030405Z.txt", "HddID.20260304T050607Z.txt"])
        self.assertEqual((self.path / "h/history" / history[0]).read_bytes(), first)
        self.assertEqual((self.path / "h/HddID.txt").read_bytes(), swapped)

    def test_the_same_result_again_changes_nothing_and_each_try_stays_in_the_record(self):
        # An operator's idempotence check: the second of two runs changes nothing.
        collection = self.collection()
        for tried in (T1, T2):
            record_try(collection, "h", tried, "ok", id_file=b"M\r\nS\r\n")
            record_try(collection, "g", tried, "failed", "HddID exited with status 1")
            changed, _, _ = collection.write_files()
            self.assertEqual(changed, tried == T1)
        self.assertEqual(self.rows(), [["g", "", "", "", "HddID exited with status 1", "", T1, "failed", *NO_DISK],
                                       ["h", "1", "M", "S", "", T1, T1, "ok", *IDENTIFIED]])
        tries = collection.record.connection.execute("SELECT host, tried FROM tries ORDER BY id").fetchall()
        self.assertEqual(tries, [("h", T1), ("g", T1), ("h", T2), ("g", T2)])
        # Another reason is a change, and so is a try that gives the drives back.
        record_try(collection, "g", T3, "failed", "HddID exited with status 2")
        self.assertTrue(collection.write_files()[0])
        self.assertEqual(self.rows()[0][4:8], ["HddID exited with status 2", "", T3, "failed"])

    def test_a_host_found_unreachable_the_last_of_its_batch_is_in_the_table_at_once(self):
        # It leaves the play there, and may have been the last host left to
        # write the table; a host that merely failed stays for the table step.
        collection = self.collection()
        results.stored(collection, "h", T1, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run")
        collection.write_files()
        batch = ["g", "h", "k"]
        results.stored(collection, "g", T2, results.failed("HddID exited with status 1"), None, "next", (), batch)
        results.stored(collection, "h", T2, results.failed("unreachable: refused", "unreachable"), None, "next", (),
                       batch)
        self.assertEqual([row[0] for row in self.rows()], ["h"])
        results.stored(collection, "k", T2, results.failed("unreachable: refused", "unreachable"), None, "next", (),
                       batch)
        self.assertEqual(self.rows(), [
            ["g", "", "", "", "HddID exited with status 1", "", T2, "failed", *NO_DISK],
            ["h", "1", "M", "S", "unreachable: refused", T1, T2, "unreachable", *IDENTIFIED],
            ["k", "", "", "", "unreachable: refused", "", T2, "unreachable", *NO_DISK],
        ])

    def test_other_disks_follow_the_program_s_drives_and_stay_with_them(self):
        collection = self.collection()
        nvme = disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1", device="nvme0n1")
        drive = ata("S", device="sda")
        long = disks.disk("scsi", "sysfs", reason="its model is longer than 64 bytes: not stored", device="sdb")
        formula = disks.disk("virtio", "sysfs", serial="=cmd", device="vda")
        first = results.stored(collection, "h", T1, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                               listed(drive, nvme, long, formula))
        self.assertEqual(first["ansible_facts"]["hddid_drives"], [
            {"position": 1, "model": "M", "serial": "S", "kind": "ata", "source": "identify", "vendor": "",
             "reason": "", "device": "sda"}, dict(nvme, position=None), dict(long, position=None),
            dict(formula, position=None)])
        results.stored(collection, "empty", T1, {"status": "ok", "msg": ""}, b"", "run", listed(nvme))
        record_try(collection, "h", T2, "unreachable", "unreachable: refused")
        collection.write_files()
        self.assertEqual(self.rows(), [
            ["empty", "", "", "", "no identified drive", T1, T1, "ok", *NONE_IDENTIFIED],
            ["empty", "", "QEMU NVMe Ctrl", "N-1", "", T1, T1, "ok", "nvme", "sysfs", "", "nvme0n1"],
            ["h", "1", "M", "S", "unreachable: refused", T1, T2, "unreachable", "ata", "identify", "", "sda"],
            ["h", "", "QEMU NVMe Ctrl", "N-1", "unreachable: refused", T1, T2, "unreachable", "nvme", "sysfs", "",
             "nvme0n1"],
            ["h", "", "", "", "unreachable: refused; its model is longer than 64 bytes: not stored", T1, T2,
             "unreachable", "scsi", "sysfs", "", "sdb"],
            ["h", "", "", "'=cmd", "unreachable: refused", T1, T2, "unreachable", "virtio", "sysfs", "", "vda"],
        ])
        self.assertEqual((self.path / "h/HddID.txt").read_bytes(), b"M\r\nS\r\n")
        # The same drives and disks again change nothing; another disk does.
        again = results.stored(collection, "h", T3, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                               listed(drive, nvme, long, formula))
        self.assertFalse(again["changed"])
        swapped = results.stored(collection, "h", T3, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                                 listed(drive, dict(nvme, serial="N-2")))
        self.assertTrue(swapped["changed"])
        self.assertEqual(swapped["diff"]["before"], "drive 1 (sda): M, serial S\nnvme disk (nvme0n1) (sysfs): QEMU "
                                                    "NVMe Ctrl, serial N-1\nscsi disk (sdb) (sysfs): its model is "
                                                    "longer than 64 bytes: not stored\nvirtio disk (vda) (sysfs): "
                                                    "serial =cmd\n")
        self.assertEqual(swapped["diff"]["after"], "drive 1 (sda): M, serial S\nnvme disk (nvme0n1) (sysfs): QEMU "
                                                   "NVMe Ctrl, serial N-2\n")

    def test_a_host_whose_program_refused_a_drive_keeps_its_file_and_every_disk(self):
        collection = self.collection()
        reason = "HddID exited with status 1: drive 1 was refused though HddID runs as administrator (root)"
        outcome = dict(results.failed(reason, "refused"), refusal=reason)
        listing = listed(ata("S", device="sda"), ata("T", device="sdb"),
                         disks.disk("nvme", "sysfs", "", "N", "1", device="nvme0n1"))
        result = results.stored(collection, "h", T1, outcome, b"M\r\nS\r\n", "run", listing)
        self.assertEqual((result["failed"], result["status"], result["msg"]), (True, "refused", reason))
        self.assertEqual((self.path / "h/HddID.txt").read_bytes(), b"M\r\nS\r\n")
        collection.write_files()
        self.assertEqual(self.rows(), [
            ["h", "1", "M", "S", "", T1, T1, "refused", "ata", "identify", "", "sda"],
            ["h", "", "M", "T", reason, T1, T1, "refused", "ata", "sysfs", "ATA", "sdb"],
            ["h", "", "N", "1", "", T1, T1, "refused", "nvme", "sysfs", "", "nvme0n1"],
        ])

    def test_what_a_cell_may_hold(self):
        # Every value a drive, a disk or a host may send, as a line reader,
        # a terminal and a spreadsheet read the table: no control byte, a
        # formula's start guarded, a value's own quote told from the guard's.
        collection = self.collection()
        record_try(collection, "never", T1, "failed", 'HddID exited with status 1: "x", y')
        record_try(collection, "empty", T1, "ok", id_file=b"")
        record_try(collection, "empty", T2, "failed", "-HddID exited with status 1")
        record_try(collection, "../x", T1, "failed", names.name_problem("../x"))
        record_try(collection, "f", T1, "ok", id_file=b"=1+2\r\n@x\r\n'=q\r\n'plain\r\n")
        forged = b"M\ndb-02,1,FORGED,S\x00\r\n\x1b[2J\\x41\x7f\x85\r\n"
        record_try(collection, "db-01", T1, "ok", id_file=forged)
        record_try(collection, "esc", T1, "failed", "HddID exited with status 1: \x1b[1A\x1b[2K\rok\n")
        # A disk's values as a host lists them: udev's encoded copy of a
        # vendor, a virtio disk's own serial bytes, a device's name.
        scsi = b"pci0000:00/0000:00:02.0/virtio0/host2/target2:0:0/2:0:0:0/block/sd\x1b"
        listing = disks.from_sysfs([line("scsi", od(scsi), "vpd_pg80", b"V\\x0d\\x1b[2J",
                                         b"P\\x0adb-02,1", b"S\x00", "udev"),
                                    line("virtio", "pci0000:00/0000:00:06.0/virtio1/block/vda", "serial",
                                         serial=b"\x9b2J\x7f")])
        results.stored(collection, "disks", T1, {"status": "ok", "msg": ""}, b"", "run", listing)
        collection.write_files()
        content = (self.path / "fleet.csv").read_bytes()
        self.assertFalse(set(content.replace(b"\r\n", b"")) & (set(range(0x20)) | {0x7f}))
        self.assertFalse(any(line.startswith(b"db-02") for line in content.split(b"\r\n")))
        self.assertEqual(self.rows(), [
            ["../x", "", "", "", names.name_problem("../x"), "", T1, "failed", *NO_DISK],
            ["db-01", "1", "M\\x0Adb-02,1,FORGED,S\\x00", "\\x1B[2J\\\\x41\\x7F\\x85", "", T1, T1, "ok",
             *IDENTIFIED],
            ["disks", "", "", "", "no identified drive", T1, T1, "ok", *NONE_IDENTIFIED],
            ["disks", "", "P\\x0Adb-02,1", "S\\x00", "", T1, T1, "ok", "scsi", "sysfs", "V\\x0D\\x1B[2J", "sd\\x1B"],
            ["disks", "", "", "\\x9B2J\\x7F", "", T1, T1, "ok", "virtio", "sysfs", "", "vda"],
            ["empty", "", "", "", "'-HddID exited with status 1", T1, T2, "failed", *NONE_IDENTIFIED],
            ["esc", "", "", "", "HddID exited with status 1: \\x1B[1A\\x1B[2K\\x0Dok\\x0A", "", T1, "failed",
             *NO_DISK],
            ["f", "1", "'=1+2", "'@x", "", T1, T1, "ok", *IDENTIFIED],
            ["f", "2", "''=q", "''plain", "", T1, T1, "ok", *IDENTIFIED],
            ["never", "", "", "", 'HddID exited with status 1: "x", y', "", T1, "failed", *NO_DISK],
        ])
        # What the README tells a reader to undo gives the drive's bytes back.
        self.assertEqual(unescaped(self.rows()[1][2]) + "\r\n" + unescaped(self.rows()[1][3]) + "\r\n",
                         forged.decode("iso-8859-1"))
        self.assertEqual((self.path / "db-01/HddID.txt").read_bytes(), forged)

    def test_links_and_files_planted_in_the_collection_are_refused_not_followed(self):
        self.path.mkdir()
        victim = self.root / "victim"
        victim.mkdir()
        (victim / "HddID.txt").write_bytes(b"theirs")
        (self.path / "linked").symlink_to(victim)
        (self.path / "h2").write_bytes(b"a file")
        (self.path / "fleet.csv").symlink_to(victim / "HddID.txt")
        collection = self.collection()
        for host in ("linked", "h2"):
            with self.subTest(host):
                # What the host's task stores where its folder cannot take its try.
                result = results.stored(collection, host, T1, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run")
                self.assertEqual(result["msg"],
                                 f"the host's result cannot be stored in {self.path}/{host}: Not a directory")
        record_try(collection, "good", T1, "ok", id_file=b"M\r\nS\r\n")
        changed, _, problems = collection.write_files()
        self.assertTrue(changed)
        self.assertEqual(problems, {"h2": "Not a directory", "linked": "Not a directory"})
        # The record has their drives; the rows say why their folders have not.
        self.assertEqual([row[:5] for row in self.rows()], [
            ["good", "1", "M", "S", ""],
            ["h2", "1", "M", "S", f"the host's result cannot be stored in {self.path}/h2: Not a directory"],
            ["linked", "1", "M", "S", f"the host's result cannot be stored in {self.path}/linked: Not a directory"]])
        self.assertTrue((self.path / "fleet.csv").is_file() and not (self.path / "fleet.csv").is_symlink())
        # The planted table was set aside as it was, a link.
        aside = [entry for entry in self.path.iterdir() if entry.name.startswith(".fleet.csv.unreadable.")]
        self.assertEqual([entry.is_symlink() for entry in aside], [True])
        self.assertEqual(sorted(os.listdir(victim)), ["HddID.txt"])
        self.assertEqual((victim / "HddID.txt").read_bytes(), b"theirs")

    def test_a_folder_of_another_user_or_writable_by_others_is_refused(self):
        self.path.mkdir(mode=0o755)
        os.chmod(self.path, 0o757)
        with self.assertRaisesRegex(store.CollectionError, "others may write to it"):
            store.Collection(str(self.path))
        os.chmod(self.path, 0o755)
        os.chown(self.path, 65534, 65534)
        with self.assertRaisesRegex(store.CollectionError, "belongs to user 65534"):
            store.Collection(str(self.path))

    def test_a_file_system_without_modes(self):
        # Where fchmod and chmod fail with ENOSYS (strace makes them), the
        # store and the table need neither.
        code = (f"import sys; sys.path.insert(0, {str(COLLECTIONS)!r})\n"
                "from ansible_collections.hddid.fleet.plugins.module_utils import store\n"
                f"with store.Collection({str(self.path)!r}) as collection:\n"
                f"    collection.record_try('h', 'run', {T1!r}, 'ok', '', b'M\\r\\nS\\r\\n')\n"
                f"    collection.write_files()\n")
        calls = "fchmod,fchmodat,chmod"
        subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}", "-e",
                        f"inject={calls}:error=ENOSYS", sys.executable, "-c", code], check=True)
        self.assertEqual(self.rows(), [["h", "1", "M", "S", "", T1, T1, "ok", *IDENTIFIED]])

    def test_files_are_replaced_whole_with_the_umask_and_nothing_else_left(self):
        old_umask = os.umask(0o027)
        try:
            collection = self.collection()
            record_try(collection, "h", T1, "ok", id_file=b"M\r\nS\r\n")
            self.assertTrue(collection.write_files()[0])
            self.assertFalse(collection.write_files()[0])
        finally:
            os.umask(old_umask)
        for name in ("fleet.csv", "fleet.sqlite", "h/HddID.txt"):
            self.assertEqual((self.path / name).stat().st_mode & 0o777, 0o640, name)
        collection.close()
        self.assertEqual(sorted(os.listdir(self.path)), [".hddid.folder", ".hddid.lock", "fleet.csv", "fleet.sqlite",
                                                         "h"])
        self.assertEqual(sorted(os.listdir(self.path / "h")), ["HddID.txt", "history"])


def unescaped(text):
    """A cell's text as the README tells a reader to undo its escapes."""
    return re.sub(r"\\(\\|x([0-9A-F]{2}))", lambda found: "\\" if found.group(1) == "\\" else chr(
        int(found.group(2), 16)), text)


if __name__ == "__main__":
    unittest.main()
