"""The collection folder written from the record: each host's last good
drives and history, links and foreign folders refused, and fleet.csv's
cells, in a scratch folder, read back as bytes."""

import csv
import gzip
import io
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

from ansible_collections.hddid.fleet.plugins.module_utils import disks, names, results, store
from ansible_collections.hddid.fleet.tests.unit.plugins.module_utils.collection_path import IMPORT_PATH
from ansible_collections.hddid.fleet.tests.unit.plugins.module_utils.listings import ata, line, listed, od

T1, T2, T3 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z", "2026-03-04T05:06:07Z"
# The last columns of an identified drive's row whose disk is not known, of
# the row of a host whose ID file names none, and of a row that is no disk's.
IDENTIFIED, NONE_IDENTIFIED, NO_DISK = ["ata", "identify", "", ""], ["", "identify", "", ""], ["", "", "", ""]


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
        code = (f"import sys; sys.path.insert(0, {IMPORT_PATH!r})\n"
                "from ansible_collections.hddid.fleet.plugins.module_utils import store\n"
                f"with store.Collection({str(self.path)!r}) as collection:\n"
                f"    collection.record_try('h', 'run', {T1!r}, 'ok', '', b'M\\r\\nS\\r\\n')\n"
                f"    collection.write_files()\n")
        calls = "fchmod,fchmodat,chmod"
        subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}", "-e",
                        f"inject={calls}:error=ENOSYS", sys.executable, "-c", code], check=True)
        self.assertEqual(self.rows(), [["h", "1", "M", "S", "", T1, T1, "ok", *IDENTIFIED]])

    def test_each_program_of_a_run_keeps_its_packed_file_and_one_no_run_asks_for_goes(self):
        collection = self.collection()
        programs = {"a" * 64: b"A" * 100, "b" * 64: b"B" * 100}
        packed = {digest: collection.packed_program(content, digest) for digest, content in programs.items()}
        for digest, (content, path) in packed.items():
            self.assertEqual(gzip.decompress(content), programs[digest])
            self.assertEqual(pathlib.Path(path).read_bytes(), content)
        # A day on, a run asks for one of them: the other goes.
        old = time.time() - store.PACKED_KEPT_SECONDS - 60
        for _, path in packed.values():
            os.utime(path, (old, old))
        collection.packed_program(programs["b" * 64], "b" * 64)
        self.assertEqual([os.path.exists(path) for _, path in packed.values()], [False, True])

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
