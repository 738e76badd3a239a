"""A Linux host's collection without Ansible's connection: files/run_hddid.sh
run with sh in a scratch folder, as the action sends it to a host (as root:
the test gives folders away and mounts a noexec tmpfs, and a sysfs of its
own making over /sys, in a namespace of its own, so that no disk of this
machine is read), and the action's reading of what a host answers
(plugins/action/hddid_collect.py), compromised hosts' answers included."""

import gzip
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from ansible.errors import AnsibleConnectionFailure
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

COLLECTION = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible"
SCRIPT = COLLECTION / "roles/hddid/files/run_hddid.sh"
# Ansible's own loader, as a play has it, over the checkout's collections/.
_AnsibleCollectionFinder(paths=[str(COLLECTION / "collections")])._install()
from ansible_collections.hddid.fleet.plugins.action import hddid_collect as collect  # noqa: E402
from ansible_collections.hddid.fleet.plugins.module_utils import disks  # noqa: E402

COMMAND = collect.without_comments(SCRIPT.read_text())

# Stands in for HddID: writes its ID file beside itself, says where it ran,
# and prints what a host's answer looks like, which must not become one.
PROGRAM = b"""#!/bin/sh
printf 'M\\r\\nS\\r\\n' > HddID.txt
echo "ran in $(pwd)" >&2
printf 'hddid-status 0\\nhddid-file 41\\nhddid-end\\n'
"""
SUM = hashlib.sha256(PROGRAM).hexdigest()


def dead_pid():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


class Sysfs:
    """What sysfs shows of a machine's block devices, made in ROOT as the
    kernel lays it out: /sys/block/NAME links to ../devices/PLACE/NAME, whose
    device links to the device it belongs to; and what udev keeps of them
    in RUN, its /run."""

    def __init__(self, root, run):
        self.root = root
        self.udev = run / "udev/data"
        (root / "block").mkdir(parents=True)
        self.udev.mkdir(parents=True)
        self.numbers = 0

    def disk(self, name, place, device=None, files=None, device_files=None, link=None):
        folder = self.root / "devices" / place / name
        folder.mkdir(parents=True)
        (self.root / "block" / name).symlink_to(link or f"../devices/{place}/{name}")
        self.files(folder, files)
        if device is not None:
            target = self.root / "devices" / device
            target.mkdir(parents=True, exist_ok=True)
            (folder / "device").symlink_to(os.path.relpath(target, folder))
            self.files(target, device_files)

    @staticmethod
    def files(folder, files):
        for name, content in (files or {}).items():
            (folder / name).write_bytes(content)

    def scsi(self, name, device, vendor, model, serial=None, kind=b"0"):
        """A disk of the SCSI layer: its INQUIRY as the kernel shows it, and
        VPD page 80h behind its 4-byte header, if the kernel read it."""
        files = {"vendor": vendor + b"\n", "model": model + b"\n", "type": kind + b"\n", "scsi_level": b"7\n"}
        if serial is not None:
            files["vpd_pg80"] = b"\x00\x80" + len(serial).to_bytes(2, "big") + serial
        self.disk(name, f"{device}/block", device, device_files=files)

    def nvme(self, name, controller, model, serial):
        files = {"model": model.ljust(40) + b"\n", "serial": serial.ljust(20) + b"\n", "subsysnqn": b"nqn.x\n"}
        self.disk(name, controller, controller, device_files=files)

    def virtio(self, name, device, serial, udev=True):
        """A virtio disk, whose serial number udev read when the disk
        appeared (unless UDEV is false); sysfs' own serial would ask the
        device for it again, so it says something else."""
        self.numbers += 1
        number = f"254:{self.numbers}"
        self.disk(name, f"{device}/block", device, files={"serial": b"ASKED\n", "dev": number.encode() + b"\n"})
        if udev:
            (self.udev / f"b{number}").write_bytes(b"S:disk/by-id/virtio-x\nI:1\nE:ID_SERIAL=" + serial +
                                                   b"\nE:ID_PATH=pci-0000:00:06.0\nG:systemd\n")
        driver = self.root / "bus/virtio/drivers/virtio_blk"
        driver.mkdir(parents=True, exist_ok=True)
        (self.root / "devices" / device / "driver").symlink_to(os.path.relpath(driver, self.root / "devices" / device))


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        os.chmod(self.root, 0o755)
        self.base = self.root / "base"
        self.base.mkdir()
        self.sysfs = Sysfs(self.root / "sys", self.root / "run")

    def script(self, *folders, program=PROGRAM, seconds=30, wrap=(), checksum=None):
        checksum = checksum or hashlib.sha256(program).hexdigest()
        arguments = [checksum, seconds, 513, disks.DISK_LIMIT + 1, disks.FIELD_BYTES + 2, "-"] + [
            str(folder) for folder in folders]
        # The host's /sys and /run are the test's own.
        sysfs = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount --bind "$1" /sys && mount --bind "$2" /run && shift 2 && exec "$@"', "sh",
                 str(self.sysfs.root), str(self.root / "run")]
        # As the action sends it: packed.
        answer = subprocess.run([*sysfs, *wrap, "sh", "-c", COMMAND, "hddid", *map(str, arguments)],
                                input=gzip.compress(program), capture_output=True, check=True).stdout
        return collect.parse_answer(answer.decode())

    def test_runs_the_program_in_a_private_folder_and_removes_everything(self):
        fields = self.script(self.root / "missing", self.base)
        self.assertEqual(collect.read_answer(fields, SUM),
                         {"status": "ok", "msg": f"HddID ran in {self.base}", "id_file": b"M\r\nS\r\n",
                          "folder": str(self.base), "disks": []})
        stderr = bytes.fromhex(fields["stderr"]).decode()
        self.assertRegex(stderr, rf"^ran in {self.base}/\.hddid-run\.\d+\.\w+\n$")
        self.assertEqual(os.listdir(self.base), [])

    def test_a_copy_that_differs_from_the_program_sent_is_not_run(self):
        fields = self.script(self.base, program=PROGRAM[:-1], checksum=SUM)
        self.assertEqual(fields, {"mismatch": hashlib.sha256(PROGRAM[:-1]).hexdigest(), "end": ""})
        self.assertEqual(os.listdir(self.base), [])

    def test_folders_others_could_swap_the_run_folder_in_are_refused(self):
        theirs, open_to_all, group, sticky = (self.root / name for name in ("theirs", "open", "group", "sticky"))
        for folder, mode in ((theirs, 0o755), (open_to_all, 0o777), (group, 0o775), (sticky, 0o1777)):
            folder.mkdir()
            os.chmod(folder, mode)
        os.chown(theirs, 65534, 65534)
        fields = self.script(theirs, open_to_all, group)
        self.assertEqual(collect.read_answer(fields, SUM)["msg"],
                         f"the program could not be started on the host: {theirs}: the folder belongs to user 65534, "
                         f"not root; {open_to_all}: others may write to the folder and it has no sticky bit; "
                         f"{group}: others may write to the folder and it has no sticky bit")
        self.assertEqual(self.script(theirs, sticky)["status"], "0")
        for folder in (theirs, open_to_all, group, sticky):
            self.assertEqual(os.listdir(folder), [])

    def test_the_next_folder_where_one_may_not_start_the_program(self):
        # A noexec tmpfs in a mount namespace of the test's own.
        refusing = self.root / "refusing"
        refusing.mkdir()
        wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o noexec tmpfs "$1" && shift && exec "$@"', "sh", str(refusing)]
        fields = self.script(refusing, self.root / "missing", self.base, wrap=wrap)
        self.assertEqual(collect.read_answer(fields, SUM)["folder"], str(self.base))
        fields = self.script(refusing, self.root / "missing", wrap=wrap)
        self.assertEqual(collect.read_answer(fields, SUM)["msg"],
                         f"the program could not be started on the host: {refusing}: Permission denied; "
                         f"{self.root}/missing: no such folder")

    def test_a_host_without_gzip_says_so_and_runs_nothing(self):
        tools = self.root / "bin"
        tools.mkdir()
        for tool in ("sh", "cat", "od", "tr", "id", "getent"):
            (tools / tool).symlink_to(shutil.which(tool))
        fields = self.script(self.base, wrap=["env", f"PATH={tools}"])
        self.assertEqual(collect.read_answer(fields, SUM)["msg"],
                         "the program could not be started on the host: the host has no gzip to unpack the program "
                         "with")
        self.assertEqual(os.listdir(self.base), [])

    def test_a_program_that_runs_too_long_is_stopped(self):
        fields = self.script(self.base, program=b"#!/bin/sh\nsleep 30\n", seconds=1)
        self.assertEqual(collect.read_answer(fields, "")["msg"], "HddID did not end within 1 s on the host and was "
                                                                 "stopped")

    def test_check_mode_names_the_folder_and_changes_nothing(self):
        answer = subprocess.run(["sh", "-c", COMMAND, "hddid", "check", str(self.root / "missing"),
                                 str(self.base)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(collect.parse_answer(answer), {"would-run": str(self.base).encode().hex(), "end": ""})
        self.assertEqual(os.listdir(self.base), [])

    def listed(self):
        """The disks the host sent after a run of the program, in a fixed order."""
        outcome = collect.read_answer(self.script(self.base), SUM)
        self.assertEqual(outcome["status"], "ok")
        return disks.others([], outcome["disks"])

    def test_every_whole_disk_the_program_counts_with_what_the_kernel_holds_of_it(self):
        pci = "pci0000:00/0000:00:1f.2"
        self.sysfs.scsi("sda", f"{pci}/ata1/host0/target0:0:0/0:0:0:0", b"ATA     ", b"M", b"S".ljust(20))
        self.sysfs.scsi("sdb", f"{pci}/host1/target1:0:3/1:0:3:0", b"SEAGATE ", b"ST4000NM0023    ", b" Z1Z0ABCD ")
        usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"
        self.sysfs.scsi("sdc", usb, b"Generic ", b"STORAGE DEVICE  ")
        # Any byte a drive may send stays the character of its value.
        self.sysfs.scsi("sdd", f"{pci}/ata2/host2/target2:0:0/2:0:0:0", b"ATA     ", b"\xffX\x00Y", b"=1+2")
        controller = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0"
        self.sysfs.nvme("nvme0n1", controller, b"QEMU NVMe Ctrl", b"NV-1")
        self.sysfs.nvme("nvme0n2", controller, b"QEMU NVMe Ctrl", b"NV-1")
        self.sysfs.virtio("vda", "pci0000:00/0000:00:06.0/virtio1", b"VIRTIO-1")
        self.sysfs.virtio("vdb", "pci0000:00/0000:00:07.0/virtio2", b"UNKNOWN TO UDEV", udev=False)
        self.sysfs.disk("mmcblk0", "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001/block", "pci0000:00/0000:00:1e.6")
        # None of these is a disk the program counts.
        self.sysfs.disk("nvme0c0n1", controller, files={"hidden": b"1\n"})
        self.sysfs.disk("loop0", "virtual/block")
        self.sysfs.scsi("sr0", f"{pci}/ata3/host3/target3:0:0/3:0:0:0", b"QEMU    ", b"DVD-ROM", kind=b"5")
        self.sysfs.scsi("cd0", f"{pci}/ata4/host4/target4:0:0/4:0:0:0", b"QEMU    ", b"DVD-ROM", kind=b"5")
        self.sysfs.disk("nbd0", f"{pci}/nbd")
        self.sysfs.disk("dm-0", f"{pci}/dm")
        self.sysfs.disk("elsewhere", f"{pci}/x", link="../../tmp/elsewhere")
        self.assertEqual(self.listed(), [
            disks.disk("ata", "sysfs", "ATA", "M", "S"),
            disks.disk("ata", "sysfs", "ATA", "\xffX\x00Y", "=1+2"),
            disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "NV-1"),
            disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "NV-1"),
            disks.disk("other", "sysfs"),
            disks.disk("scsi", "sysfs", "SEAGATE", "ST4000NM0023", "Z1Z0ABCD"),
            disks.disk("usb", "sysfs", "Generic", "STORAGE DEVICE", ""),
            disks.disk("virtio", "sysfs", "", "", ""),
            disks.disk("virtio", "sysfs", "", "", "VIRTIO-1"),
        ])

    def test_a_value_or_a_list_longer_than_the_collection_takes(self):
        longest = b"V" * disks.FIELD_BYTES
        self.sysfs.scsi("sda", "pci0000:00/0000:00:10.0/host0/target0:0:0/0:0:0:0", b"V", longest, longest)
        self.sysfs.scsi("sdb", "pci0000:00/0000:00:10.0/host0/target0:0:1/0:0:1:0", b"V", longest + b"L", b"S")
        self.sysfs.scsi("sdc", "pci0000:00/0000:00:10.0/host0/target0:0:2/0:0:2:0", b"V", b"M", longest + b"L")
        self.sysfs.virtio("vda", "pci0000:00/0000:00:06.0/virtio1", longest * 2)
        self.assertEqual(self.listed(), [
            disks.disk("scsi", "sysfs", reason="its model is longer than 64 bytes: not stored"),
            disks.disk("scsi", "sysfs", reason="its serial number is longer than 64 bytes: not stored"),
            disks.disk("scsi", "sysfs", "V", longest.decode(), longest.decode()),
            disks.disk("virtio", "sysfs", reason="its serial number is longer than 64 bytes: not stored"),
        ])
        for n in range(4, disks.DISK_LIMIT):
            self.sysfs.virtio(f"vd{n}", f"pci0000:00/0000:01:{n:02x}.0/virtio{n}", b"S")
        self.assertEqual(len(self.listed()), disks.DISK_LIMIT)
        self.sysfs.virtio("vd99", "pci0000:00/0000:02:00.0/virtio99", b"S")
        self.assertEqual(self.listed(), [disks.disk("", "sysfs", reason="the host has more than 64 disks: none of "
                                                                        "its disks stored")])

    def test_removes_what_cut_off_runs_left_and_nothing_else(self):
        dead, alive = dead_pid(), os.getpid()
        outside = self.root / "outside"
        outside.mkdir()
        (outside / "keep").write_bytes(b"")
        left = self.base / f".hddid-run.{dead}.x"
        (left / "sub").mkdir(parents=True)
        running = self.base / f".hddid-run.{alive}.y"
        running.mkdir()
        foreign = self.base / f".hddid-run.{dead}.z"
        foreign.mkdir()
        os.chown(foreign, 65534, 65534)
        (self.base / f".hddid-run.{dead}.link").symlink_to(outside)
        other_name = self.base / "hddid-run.1.w"
        other_name.mkdir()
        self.assertEqual(self.script(self.base)["status"], "0")
        self.assertEqual(sorted(os.listdir(self.base)),
                         sorted([running.name, foreign.name, f".hddid-run.{dead}.link", other_name.name]))
        self.assertEqual(os.listdir(outside), ["keep"])


class ReadAnswerTest(unittest.TestCase):
    def test_answers(self):
        big = (b"M" * 40 + b"\r\n" + b"S" * 20 + b"\r\n") * 8
        root = b"/root".hex()
        cases = [
            ("an ID file", {"status": "0", "folder": root, "file": b"M\r\nS\r\n".hex(), "stderr": ""},
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": b"M\r\nS\r\n", "disks": []}),
            ("an empty ID file", {"status": "0", "folder": root, "file": "", "stderr": ""},
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": b"", "disks": []}),
            ("the most an ID file holds", {"status": "0", "folder": root, "file": big.hex(), "stderr": ""},
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": big, "disks": []}),
            ("one byte more", {"status": "0", "file": (big + b"x").hex(), "stderr": ""},
             {"failed": True, "status": "failed", "msg": "the host's ID file is unusable: the ID file has more "
              "than 512 bytes, more than 8 drives' models and serial numbers take: nothing stored"}),
            ("a failing program", {"status": "1", "stderr": b"x: cannot be replaced\n".hex()},
             {"failed": True, "status": "failed", "msg": "HddID exited with status 1: x: cannot be replaced"}),
            # A host's own words are decoded where they come in: a byte that
            # is not UTF-8 becomes U+FFFD, never an error later.
            ("a Latin-1 message", {"status": "1", "stderr": b"caf\xe9\n".hex()},
             {"failed": True, "status": "failed", "msg": "HddID exited with status 1: caf\ufffd"}),
            ("a Latin-1 reason", {"unstartable": b"/t\xe9: Permission denied".hex()},
             {"failed": True, "status": "failed",
              "msg": "the program could not be started on the host: /t\ufffd: Permission denied"}),
            ("no ID file", {"status": "0", "stderr": ""},
             {"failed": True, "status": "failed", "msg": "HddID exited with status 0 but wrote no ID file"}),
            ("garbled hex", {"status": "0", "file": "zz", "stderr": ""},
             {"failed": True, "status": "failed", "msg": "the host's answer is garbled"}),
            # Something else on the host wrote into the answer: its first end is the answer's.
            ("no exit status", collect.parse_answer("hddid-folder 2f\nhddid-end\nhddid-status 0\nhddid-end\n"),
             {"failed": True, "status": "failed",
              "msg": "the host's answer holds no exit status of HddID: something on the host wrote into it or cut "
                     "it short (a process the program left behind?); nothing stored"}),
            ("a failing program that said nothing", {"status": "3", "stderr": ""},
             {"failed": True, "status": "failed", "msg": "HddID exited with status 3"}),
            ("a changed copy", {"mismatch": "ab"},
             {"failed": True, "status": "failed",
              "msg": "the program copied to the host is not the one sent: its SHA-256 is ab, not cd"}),
        ]
        for name, fields, result in cases:
            with self.subTest(name):
                self.assertEqual(collect.read_answer(fields, "cd"), result)

    def test_why_a_connection_failed(self):
        not_sent = 'Data could not be sent to remote host "10.0.0.1". Make sure this host can be reached over ssh: '
        cases = [
            ("SSH said why", not_sent + "ssh: connect to host 10.0.0.1 port 22: Connection refused\r\n",
             "unreachable: ssh: connect to host 10.0.0.1 port 22: Connection refused"),
            ("the connection ended and SSH said nothing", not_sent,
             "unreachable: the connection to the host ended while HddID's command ran on it, and SSH said nothing "
             "of why (the host went down or restarted, or something on it ended the SSH session); nothing was "
             "stored, and its last good drives stay"),
            ("a login refused", "Failed to connect to the host via ssh: root@h: Permission denied (publickey).",
             "unreachable: Failed to connect to the host via ssh: root@h: Permission denied (publickey)."),
        ]
        for name, message, reason in cases:
            with self.subTest(name):
                self.assertEqual(collect.unreachable_reason(AnsibleConnectionFailure(message)), reason)

    def test_lines_are_read_through_a_terminal_too(self):
        self.assertEqual(collect.parse_answer("noise\r\nhddid-status 0\r\nhddid-end\r\n"),
                         {"status": "0", "end": ""})


if __name__ == "__main__":
    unittest.main()
