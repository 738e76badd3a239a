"""The collection's shared Python on its own: the ID file's rule, the name
rule, the other disks' rules (what a host's sysfs or storage query says,
bounded, and which disk is one of the program's drives), the store (each
host's last good drives and history, links and foreign folders refused)
and the table written from it, in a scratch folder, read back as bytes."""

import csv
import io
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
HEADER = b"host,position,model,serial,reason,collected,tried,status,kind,source,vendor\r\n"
# The last columns of an identified drive's row, of the row of a host whose
# ID file names none, and of a row that is no disk's.
IDENTIFIED, NONE_IDENTIFIED, NO_DISK = ["ata", "identify", ""], ["", "identify", ""], ["", "", ""]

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


def line(kind, vendor=b"", model=b"", serial=b""):
    """A disk as a Linux host's command sends it: each value as od shows it."""
    return "|".join([kind] + [" ".join(f"{byte:02x}" for byte in value) for value in (vendor, model, serial)])


class DisksTest(unittest.TestCase):
    def test_what_a_linux_host_sends(self):
        # The kernel's line break ends a text attribute; VPD page 80h's
        # serial number is the page's bytes, a line break among them.
        cases = [
            ("a SCSI disk", [line("scsi", b"QEMU    \n", b"QEMU HARDDISK   \n", b" S-1\n")],
             [disks.disk("scsi", "sysfs", "QEMU", "QEMU HARDDISK", " S-1\n".strip(" "))]),
            ("an NVMe disk", [line("nvme", b"", b"QEMU NVMe Ctrl".ljust(40) + b"\n", b"N-1".ljust(20) + b"\n")],
             [disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1")]),
            ("the longest values", [line("virtio", b"", b"", b"S" * 64 + b"\n"), line("ata", b"A", b"M", b"S" * 64)],
             [disks.disk("virtio", "sysfs", serial="S" * 64), disks.disk("ata", "sysfs", "A", "M", "S" * 64)]),
            ("a serial number a byte longer", [line("ata", b"A", b"M", b"S" * 64 + b"\n")],
             [disks.disk("ata", "sysfs", reason="its serial number is longer than 64 bytes: not stored")]),
            ("a vendor a byte longer", [line("scsi", b"V" * 65 + b"\n", b"M", b"S")],
             [disks.disk("scsi", "sysfs", reason="its vendor is longer than 64 bytes: not stored")]),
            ("the most disks", [line("virtio", serial=b"S")] * 64, [disks.disk("virtio", "sysfs", serial="S")] * 64),
            ("a disk more", [line("virtio", serial=b"S")] * 65,
             [disks.disk("", "sysfs", reason="the host has more than 64 disks: none of its disks stored")]),
        ]
        garbled = [disks.disk("", "sysfs", reason="the host's list of disks is garbled: none of its disks stored")]
        for name, lines in [("an unknown kind", ["floppy|||"]), ("a value missing", ["nvme| 41| 42"]),
                            ("a value not hex", [line("nvme"), "nvme|| 4x| 42"])]:
            cases.append((name, lines, garbled))
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(disks.from_sysfs(lines), expected)

    def test_what_a_windows_host_sends(self):
        def record(bus, vendor="", model="M", serial="S"):
            return {"bus": bus, "vendor": vendor, "model": model, "serial": serial}

        # Each bus of STORAGE_BUS_TYPE the table names, and two it does not.
        buses = {3: "ata", 11: "ata", 17: "nvme", 7: "usb", 1: "scsi", 6: "scsi", 9: "scsi", 10: "scsi", 8: "other",
                 15: "other"}
        self.assertEqual(disks.from_storage_query([record(bus) for bus in buses]),
                         [disks.disk(kind, "storage query", "", "M", "S") for kind in buses.values()])
        cases = [
            ("values trimmed of spaces, any letters", [record(17, " V ", "Mé", " S ")],
             [disks.disk("nvme", "storage query", "V", "Mé", "S")]),
            ("nothing for a value", [{"bus": 11, "model": None}], [disks.disk("ata", "storage query")]),
            # 64 bytes in UTF-8, and 66.
            ("the longest value", [record(11, model="é" * 32)], [disks.disk("ata", "storage query", "", "é" * 32, "S")]),
            ("a longer one", [record(11, serial="é" * 33)],
             [disks.disk("ata", "storage query", reason="its serial number is longer than 64 bytes: not stored")]),
            ("a disk more", [record(11)] * 65,
             [disks.disk("", "storage query", reason="the host has more than 64 disks: none of its disks stored")]),
        ]
        garbled = [disks.disk("", "storage query",
                              reason="the host's list of disks is garbled: none of its disks stored")]
        for name, records in [("not a list", {"bus": 3}), ("not a record", ["x"]), ("a value not text", [record(3, 1)])]:
            cases.append((name, records, garbled))
        for name, records, expected in cases:
            with self.subTest(name):
                self.assertEqual(disks.from_storage_query(records), expected)

    def test_a_drive_the_program_identified_is_not_listed_again(self):
        drives = id_file.drives(b"M1\r\nTWIN\r\nM2\r\nTWIN\r\nM3\r\nONE\r\n")
        listed = [disks.disk("ata", "sysfs", "ATA", "M1", "TWIN"), disks.disk("usb", "sysfs", "V", "U", "TWIN"),
                  disks.disk("scsi", "sysfs", "V", "S", "TWIN"), disks.disk("ata", "sysfs", "ATA", "M3", "ONE"),
                  # The program sends these no ATA command: never one of its drives.
                  disks.disk("virtio", "sysfs", serial="ONE"), disks.disk("nvme", "sysfs", "", "N", "ONE"),
                  disks.disk("ata", "sysfs", "ATA", "M9", "OTHER"), disks.disk("ata", "sysfs", "ATA", "M8", ""),
                  disks.disk("ata", "sysfs", reason="its model is longer than 64 bytes: not stored")]
        self.assertEqual(disks.others(drives, listed), [
            disks.disk("ata", "sysfs", reason="its model is longer than 64 bytes: not stored"),
            disks.disk("ata", "sysfs", "ATA", "M8", ""),
            disks.disk("ata", "sysfs", "ATA", "M9", "OTHER"),
            disks.disk("nvme", "sysfs", "", "N", "ONE"),
            disks.disk("usb", "sysfs", "V", "U", "TWIN"),
            disks.disk("virtio", "sysfs", serial="ONE"),
        ])
        # The same disks in another order, as a boot may name them: the same rows.
        self.assertEqual(disks.others(drives, listed[::-1]), disks.others(drives, listed))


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
        nvme = disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1")
        twin = disks.disk("ata", "sysfs", "ATA", "M", "S")
        long = disks.disk("scsi", "sysfs", reason="its model is longer than 64 bytes: not stored")
        formula = disks.disk("virtio", "sysfs", serial="=cmd")
        first = results.stored(collection, "h", T1, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                               [nvme, twin, long, formula])
        self.assertEqual(first["ansible_facts"]["hddid_drives"], [
            {"position": 1, "model": "M", "serial": "S", "kind": "ata", "source": "identify", "vendor": "",
             "reason": ""}, dict(nvme, position=None), dict(long, position=None), dict(formula, position=None)])
        results.stored(collection, "empty", T1, {"status": "ok", "msg": ""}, b"", "run", [nvme])
        record_try(collection, "h", T2, "unreachable", "unreachable: refused")
        collection.write_files()
        self.assertEqual(self.rows(), [
            ["empty", "", "", "", "no identified drive", T1, T1, "ok", *NONE_IDENTIFIED],
            ["empty", "", "QEMU NVMe Ctrl", "N-1", "", T1, T1, "ok", "nvme", "sysfs", ""],
            ["h", "1", "M", "S", "unreachable: refused", T1, T2, "unreachable", *IDENTIFIED],
            ["h", "", "QEMU NVMe Ctrl", "N-1", "unreachable: refused", T1, T2, "unreachable", "nvme", "sysfs", ""],
            ["h", "", "", "", "unreachable: refused; its model is longer than 64 bytes: not stored", T1, T2,
             "unreachable", "scsi", "sysfs", ""],
            ["h", "", "", "'=cmd", "unreachable: refused", T1, T2, "unreachable", "virtio", "sysfs", ""],
        ])
        self.assertEqual((self.path / "h/HddID.txt").read_bytes(), b"M\r\nS\r\n")
        # The same drives and disks again change nothing; another disk does.
        again = results.stored(collection, "h", T3, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                               [formula, long, twin, nvme])
        self.assertFalse(again["changed"])
        swapped = results.stored(collection, "h", T3, {"status": "ok", "msg": ""}, b"M\r\nS\r\n", "run",
                                 [dict(nvme, serial="N-2")])
        self.assertTrue(swapped["changed"])
        self.assertEqual(swapped["diff"]["before"], "drive 1: M, serial S\nnvme disk (sysfs): QEMU NVMe Ctrl, serial "
                                                    "N-1\nscsi disk (sysfs): its model is longer than 64 bytes: not "
                                                    "stored\nvirtio disk (sysfs): serial =cmd\n")
        self.assertEqual(swapped["diff"]["after"], "drive 1: M, serial S\nnvme disk (sysfs): QEMU NVMe Ctrl, serial "
                                                   "N-2\n")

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
        collection.write_files()
        content = (self.path / "fleet.csv").read_bytes()
        self.assertFalse(set(content.replace(b"\r\n", b"")) & (set(range(0x20)) | {0x7f}))
        self.assertFalse(any(line.startswith(b"db-02") for line in content.split(b"\r\n")))
        self.assertEqual(self.rows(), [
            ["../x", "", "", "", names.name_problem("../x"), "", T1, "failed", *NO_DISK],
            ["db-01", "1", "M\\x0Adb-02,1,FORGED,S\\x00", "\\x1B[2J\\\\x41\\x7F\\x85", "", T1, T1, "ok",
             *IDENTIFIED],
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
