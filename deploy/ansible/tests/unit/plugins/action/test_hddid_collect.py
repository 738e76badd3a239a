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
import tempfile
import unittest

from ansible.errors import AnsibleConnectionFailure

from ansible_collections.hddid.fleet.plugins.action import hddid_collect as collect
from ansible_collections.hddid.fleet.plugins.module_utils import disks, id_file, settings

SCRIPT = pathlib.Path(settings.COLLECTION_ROOT) / "roles/hddid/files/run_hddid.sh"
COMMAND = collect.without_comments(SCRIPT.read_text())
# The program's own order of whole disks over a sysfs tree, a program of
# the checkout's build (tests/fleet/whole_disk_order.cpp) on the PATH.
ORDER_PROGRAM = shutil.which("whole_disk_order")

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
        """A block device; its device number is the next free one, unless
        FILES says otherwise."""
        folder = self.root / "devices" / place / name
        folder.mkdir(parents=True)
        (self.root / "block" / name).symlink_to(link or f"../devices/{place}/{name}")
        self.numbers += 1
        self.files(folder, dict({"dev": f"8:{self.numbers}\n".encode()}, **(files or {})))
        if device is not None:
            target = self.root / "devices" / device
            target.mkdir(parents=True, exist_ok=True)
            (folder / "device").symlink_to(os.path.relpath(target, folder))
            self.files(target, device_files)
        return folder

    @staticmethod
    def files(folder, files):
        for name, content in (files or {}).items():
            (folder / name).write_bytes(content)

    def scsi(self, name, device, vendor, model, serial=None, kind=b"0", page_83=None, udev=False):
        """A disk of the SCSI layer: the kernel's copy of its INQUIRY data,
        in which a byte beyond ASCII is a space, and VPD pages 80h (with its
        4-byte header) and 83h where the kernel read them; where UDEV, the
        disk's own vendor and product as udev's scsi_id read and encoded
        them, each byte outside udev's set as \\xHH."""
        names = vendor.ljust(8) + model.ljust(16)

        def kernel_copy(field):  # bytes outside printable ASCII, and all after a NUL, as spaces
            text = field.split(b"\0")[0]
            return bytes(byte if 0x20 <= byte < 0x7f else 0x20 for byte in text).ljust(len(field))
        cleaned = kernel_copy(names[:8]) + kernel_copy(names[8:])
        inquiry = bytes([int(kind), 0, 6, 2, 31, 0, 0, 0]) + cleaned + b"2.5+"
        files = {"vendor": cleaned[:8] + b"\n", "model": cleaned[8:] + b"\n", "type": kind + b"\n",
                 "scsi_level": b"7\n", "inquiry": inquiry}
        if serial is not None:
            files["vpd_pg80"] = b"\x00\x80" + len(serial).to_bytes(2, "big") + serial
        if page_83 is not None:
            files["vpd_pg83"] = page_83
        folder = self.disk(name, f"{device}/block", device, device_files=files)
        if udev:
            def encoded(value):
                return b"".join(bytes([byte]) if chr(byte).isalnum() and byte < 0x80 or byte in b"#+-.:=@_"
                                else b"\\x%02x" % byte for byte in value)
            number = (folder / "dev").read_text().strip()
            (self.udev / f"b{number}").write_bytes(b"E:ID_VENDOR=x\nE:ID_VENDOR_ENC=" + encoded(names[:8]) +
                                                   b"\nE:ID_MODEL_ENC=" + encoded(names[8:]) + b"\nE:ID_SCSI=1\n")

    def usb(self, name, port, serial=None):
        """A disk behind a USB bridge, whose USB device has a serial number
        where SERIAL is given."""
        usb_device = f"pci0000:00/0000:00:14.0/usb2/2-{port}"
        self.scsi(name, f"{usb_device}/2-{port}:1.0/host{5 + port}/target{5 + port}:0:0/{5 + port}:0:0:0",
                  b"QEMU", b"QEMU HARDDISK")
        self.files(self.root / "devices" / usb_device,
                   dict({"idVendor": b"46f4\n"}, **({"serial": serial + b"\n"} if serial is not None else {})))

    def nvme(self, name, controller, model, serial):
        files = {"model": model.ljust(40) + b"\n", "serial": serial.ljust(20) + b"\n", "subsysnqn": b"nqn.x\n"}
        self.disk(name, controller, controller, device_files=files)

    def virtio(self, name, device, serial, udev=None):
        """A virtio disk, whose serial attribute gives the device's SERIAL
        and whose record in udev's database holds UDEV, if given, as
        ID_SERIAL: what udev read when the disk appeared."""
        folder = self.disk(name, f"{device}/block", device, files={"serial": serial})
        if udev is not None:
            number = (folder / "dev").read_text().strip()
            (self.udev / f"b{number}").write_bytes(b"S:disk/by-id/virtio-x\nI:1\nE:ID_SERIAL=" + udev +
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

    def script(self, *folders, program=PROGRAM, seconds=30, wrap=(), checksum=None, listing=disks.LISTING_BYTES):
        checksum = checksum or hashlib.sha256(program).hexdigest()
        arguments = [checksum, seconds, 513, listing, disks.FIELD_BYTES + 2, "-"] + [str(folder) for folder in folders]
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

    def listed(self, listing=disks.LISTING_BYTES):
        """The disks the host sent after a run of the program, in the
        program's order."""
        outcome = collect.read_answer(self.script(self.base, listing=listing), SUM)
        self.assertEqual(outcome["status"], "ok")
        return [item.disk for item in outcome["disks"]]

    def test_every_whole_disk_the_program_counts_with_what_the_kernel_holds_of_it(self):
        pci = "pci0000:00/0000:00:1f.2"
        self.sysfs.scsi("sda", f"{pci}/ata1/host0/target0:0:0/0:0:0:0", b"ATA", b"M", b"S".ljust(20))
        # The disk's own bytes beyond ASCII from udev, which read them; the
        # kernel's copy makes them spaces.
        self.sysfs.scsi("sdb", f"{pci}/host1/target1:0:3/1:0:3:0", b"V\xe9nd", b"Pr\xf6dukt \xe9", b" Z1Z0ABCD ",
                        udev=True)
        self.sysfs.scsi("sdj", f"{pci}/host1/target1:0:6/1:0:6:0", b"V\xe9nd", b"Pr\xf6dukt \xe9", b"NO-UDEV")
        # Without page 80h, page 83h's first designator of the logical unit.
        self.sysfs.scsi("sdh", f"{pci}/host1/target1:0:4/1:0:4:0", b"LIO-ORG", b"disk", page_83=b"\x00\x83\x00\x18"
                        + b"\x61\x93\x00\x08" + bytes(8) + b"\x01\x03\x00\x08" + bytes.fromhex("6001405a1b2c3d4e"))
        self.sysfs.scsi("sdi", f"{pci}/host1/target1:0:5/1:0:5:0", b"NONE", b"disk")
        # Two USB disks told apart by their USB devices' serial numbers.
        self.sysfs.usb("sdc", 1, b"USBSER123")
        self.sysfs.usb("sde", 2, b"USBSER456")
        self.sysfs.usb("sdf", 3)
        # Any byte of a serial number stays the character it is.
        self.sysfs.scsi("sdd", f"{pci}/ata2/host2/target2:0:0/2:0:0:0", b"ATA", b"\xffX\x00Y", b"\xff=1+2\x00")
        controller = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0"
        self.sysfs.nvme("nvme0n1", controller, b"QEMU NVMe Ctrl", b"NV-1")
        self.sysfs.nvme("nvme0n2", controller, b"QEMU NVMe Ctrl", b"NV-1")
        # udev's copy where it is the device's own (the attribute, which
        # would ask the device, says otherwise here to show it is not read);
        # the attribute where udev replaced bytes or keeps no record.
        self.sysfs.virtio("vda", "pci0000:00/0000:00:06.0/virtio1", b"ASKED", udev=b"VIRTIO-1")
        self.sysfs.virtio("vdb", "pci0000:00/0000:00:07.0/virtio2", b'=2+3,"x"', udev=b"=2+3,_x_")
        self.sysfs.virtio("vdc", "pci0000:00/0000:00:08.0/virtio3", b"V\xc9SER\xff", udev=b"V_SER_")
        self.sysfs.virtio("vdd", "pci0000:00/0000:00:09.0/virtio4", b"A B", udev=b"A B")
        self.sysfs.virtio("vde", "pci0000:00/0000:00:0a.0/virtio5", b"NO-UDEV")
        self.sysfs.disk("mmcblk0", "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001/block", "pci0000:00/0000:00:1e.6")
        # None of these is a disk the program counts.
        self.sysfs.disk("nvme0c0n1", controller, files={"hidden": b"1\n"})
        self.sysfs.disk("loop0", "virtual/block")
        self.sysfs.scsi("sr0", f"{pci}/ata3/host3/target3:0:0/3:0:0:0", b"QEMU", b"DVD-ROM", kind=b"5")
        self.sysfs.scsi("cd0", f"{pci}/ata4/host4/target4:0:0/4:0:0:0", b"QEMU", b"DVD-ROM", kind=b"5")
        self.sysfs.disk("nbd0", f"{pci}/nbd")
        self.sysfs.disk("dm-0", f"{pci}/dm")
        self.sysfs.disk("elsewhere", f"{pci}/x", link="../../tmp/elsewhere")
        (self.sysfs.disk("nodev0", f"{pci}/nodev") / "dev").unlink()
        self.assertEqual(self.listed(), [
            disks.disk("virtio", "sysfs", serial="VIRTIO-1", device="vda"),
            disks.disk("virtio", "sysfs", serial='=2+3,"x"', device="vdb"),
            disks.disk("virtio", "sysfs", serial="V\xc9SER\xff", device="vdc"),
            disks.disk("virtio", "sysfs", serial="A B", device="vdd"),
            disks.disk("virtio", "sysfs", serial="NO-UDEV", device="vde"),
            disks.disk("usb", "sysfs", "QEMU", "QEMU HARDDISK", "USBSER123", device="sdc"),
            disks.disk("usb", "sysfs", "QEMU", "QEMU HARDDISK", "USBSER456", device="sde"),
            disks.disk("usb", "sysfs", "QEMU", "QEMU HARDDISK", device="sdf"),
            disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "NV-1", device="nvme0n1"),
            disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "NV-1", device="nvme0n2"),
            disks.disk("other", "sysfs", device="mmcblk0"),
            disks.disk("ata", "sysfs", "ATA", "M", "S", device="sda"),
            disks.disk("ata", "sysfs", "ATA", "X", "\xff=1+2\x00", device="sdd"),
            disks.disk("scsi", "sysfs", "V\xe9nd", "Pr\xf6dukt \xe9", "Z1Z0ABCD", device="sdb"),
            disks.disk("scsi", "sysfs vpd_pg83", "LIO-ORG", "disk", "6001405a1b2c3d4e", device="sdh"),
            disks.disk("scsi", "sysfs", "NONE", "disk", device="sdi"),
            disks.disk("scsi", "sysfs", "V nd", "Pr dukt", "NO-UDEV", device="sdj"),
        ])

    @unittest.skipUnless(ORDER_PROGRAM, "needs whole_disk_order of the checkout's build on the PATH")
    def test_the_host_lists_and_orders_disks_as_the_program_numbers_its_drives(self):
        # Places whose order a cut by name, by text or by number alone would
        # get wrong: ports 2 and 10, PCI functions in hexadecimal, USB ports
        # within a hub, namespaces, zeros before a number, a device whose
        # name is the same under two controllers.
        places = [("pci0000:00/0000:00:1f.2/ata10/host9/target9:0:0/9:0:0:0/block", "sda"),
                  ("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block", "sdb"),
                  ("pci0000:00/0000:00:0a.0/host3/target3:0:1/3:0:1:0/block", "sdc"),
                  ("pci0000:00/0000:00:02.0/host4/target4:0:10/4:0:10:0/block", "sdd"),
                  ("pci0000:00/0000:00:02.0/host4/target4:0:9/4:0:9:0/block", "sde"),
                  ("pci0000:00/0000:00:14.0/usb2/2-1/2-1.10/2-1.10:1.0/host7/target7:0:0/7:0:0:0/block", "sdf"),
                  ("pci0000:00/0000:00:14.0/usb2/2-1/2-1.9/2-1.9:1.0/host8/target8:0:0/8:0:0:0/block", "sdg"),
                  ("pci0000:80/0000:80:01.0/0000:81:00.0/host0/target0:0:0/0:0:0:0/block", "sdh"),
                  ("pci0000:00/0000:00:1f.2/ata02/host2/target2:0:0/2:0:0:0/block", "sdi")]
        for place, name in places:
            self.sysfs.scsi(name, place.removesuffix("/block"), b"ATA", b"M", b"S")
        controller = "pci0000:00/0000:00:05.0/nvme/nvme0"
        for namespace in (10, 2, 1):
            self.sysfs.nvme(f"nvme0n{namespace}", controller, b"N", b"S")
        self.sysfs.virtio("vda", "pci0000:00/0000:00:06.0/virtio1", b"V")
        self.sysfs.disk("mmcblk0", "platform/fe340000.mmc/mmc_host/mmc0/mmc0:0001/block")
        self.sysfs.disk("loop0", "virtual/block")
        self.sysfs.scsi("sr0", "pci0000:00/0000:00:1f.2/ata3/host3/target3:0:0/3:0:0:0", b"QEMU", b"DVD", kind=b"5")
        (self.sysfs.disk("nodev0", "pci0000:00/0000:00:1f.3/nodev") / "dev").unlink()
        program = subprocess.run([ORDER_PROGRAM, str(self.sysfs.root)], capture_output=True, text=True,
                                 check=True).stdout.split()
        self.assertEqual(len(program), 14)
        self.assertEqual([row["device"] for row in self.listed()], program)

    def test_a_list_longer_than_the_collection_takes(self):
        longest = b"V" * disks.FIELD_BYTES
        self.sysfs.scsi("sda", "pci0000:00/0000:00:10.0/host0/target0:0:0/0:0:0:0", b"V", b"M", longest)
        self.sysfs.scsi("sdb", "pci0000:00/0000:00:10.0/host0/target0:0:1/0:0:1:0", b"V", b"M", longest + b"L")
        self.sysfs.virtio("vda", "pci0000:00/0000:00:06.0/virtio1", longest * 2)
        self.assertEqual(self.listed(), [
            disks.disk("virtio", "sysfs", reason="its serial number is longer than 64 bytes: not stored", device="vda"),
            disks.disk("scsi", "sysfs", "V", "M", longest.decode(), device="sda"),
            disks.disk("scsi", "sysfs", reason="its serial number is longer than 64 bytes: not stored", device="sdb"),
        ])
        # 65 SAS disks more, as a small JBOD has: every one.
        for n in range(65):
            self.sysfs.scsi(f"sdx{n}", f"pci0000:00/0000:02:00.0/host9/port-9:{n}/end_device-9:{n}/target9:0:{n}/"
                            f"9:0:{n}:0", b"SEAGATE", b"ST4000NM0023", f"Z{n:07d}".encode())
        listed = self.listed()
        self.assertEqual([row["device"] for row in listed[3:]], [f"sdx{n}" for n in range(65)])
        self.assertEqual(listed[-1]["serial"], "Z0000064")
        # Past the bytes the host may send: those that fit, and how many
        # more there are; the bound is the controller's.
        lines = self.script(self.base)["disk"]
        cost = sum(len(f"hddid-disk {line}\n") for line in lines)
        self.assertEqual(len(self.listed(listing=cost)), 68)
        fewer = self.listed(listing=cost - 1)
        self.assertEqual(fewer[-1], disks.disk("", "sysfs", reason="1 more disk not stored: a host's list of disks "
                                                                   "is bounded to 1048576 bytes"))
        self.assertEqual(len(fewer), 68)
        half = self.listed(listing=cost // 2)
        self.assertLess(len(half), 40)
        self.assertEqual(half[-1]["reason"], f"{68 - (len(half) - 1)} more disks not stored: a host's list of disks "
                                             f"is bounded to 1048576 bytes")

    def test_a_program_that_ends_with_status_1_but_wrote_its_file_refused_drives(self):
        self.sysfs.scsi("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", b"ATA", b"M", b"S")
        self.sysfs.scsi("sdb", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", b"ATA", b"M", b"T")
        refusing = b"#!/bin/sh\nprintf 'M\\r\\nS\\r\\n' > HddID.txt\necho 'drive 1 was refused' >&2\nexit 1\n"
        outcome = collect.read_answer(self.script(self.base, program=refusing), hashlib.sha256(refusing).hexdigest())
        reason = "HddID exited with status 1: drive 1 was refused"
        self.assertEqual({key: outcome[key] for key in ("failed", "status", "msg", "refusal", "id_file")},
                         {"failed": True, "status": "refused", "msg": reason, "refusal": reason,
                          "id_file": b"M\r\nS\r\n"})
        drives, rows = disks.paired(id_file.drives(outcome["id_file"]), outcome["disks"], outcome["refusal"])
        self.assertEqual(drives, [{"position": 1, "model": "M", "serial": "S", "device": "sda"}])
        self.assertEqual(rows, [disks.disk("ata", "sysfs", "ATA", "M", "T", reason, "sdb")])
        # Without its file, or with another status, nothing is listed.
        for program in (refusing.replace(b"printf 'M\\r\\nS\\r\\n' > HddID.txt", b"true"),
                        refusing.replace(b"exit 1", b"exit 2")):
            with self.subTest(program):
                fields = self.script(self.base, program=program)
                self.assertNotIn("disk", fields)
                self.assertEqual(collect.read_answer(fields, "")["status"], "failed")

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
            ("the host ended the session", "Connection to 10.0.0.1 closed by remote host.",
             "unreachable: Connection to 10.0.0.1 closed by remote host while HddID's command ran on it (the host "
             "went down or restarted, or something on it ended the SSH session); nothing was stored, and its last "
             "good drives stay"),
            ("a login refused", "Failed to connect to the host via ssh: root@h: Permission denied (publickey).",
             "unreachable: Failed to connect to the host via ssh: root@h: Permission denied (publickey)."),
        ]
        for name, message, reason in cases:
            with self.subTest(name):
                self.assertEqual(collect.unreachable_reason(AnsibleConnectionFailure(message)), reason)

    def test_lines_are_read_through_a_terminal_too(self):
        self.assertEqual(collect.parse_answer("noise\r\nhddid-status 0\r\nhddid-end\r\n"),
                         {"status": "0", "end": ""})
