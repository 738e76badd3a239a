"""The disks' rules: what a host's sysfs or storage query says, bounded,
hostile hosts' lists among them, and which disk each of the program's
drives was read from."""

import json
import unittest

from ansible_collections.hddid.fleet.plugins.module_utils import disks, id_file
from ansible_collections.hddid.fleet.tests.unit.plugins.module_utils.listings import ata, line, listed, od, sysfs_rows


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
