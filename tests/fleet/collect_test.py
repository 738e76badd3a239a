"""A Linux host's collection without Ansible's connection: files/run_hddid.sh
run with sh in a scratch folder, as the action runs it on a host (as root:
the test gives folders away and mounts a noexec tmpfs in a namespace of its
own), and the action's reading of what a host answers
(plugins/action/hddid_collect.py), compromised hosts' answers included."""

import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

COLLECTION = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible"
SCRIPT = COLLECTION / "roles/hddid/files/run_hddid.sh"
# Ansible's own loader, as a play has it, over the checkout's collections/.
_AnsibleCollectionFinder(paths=[str(COLLECTION / "collections")])._install()
from ansible_collections.hddid.fleet.plugins.action import hddid_collect as collect  # noqa: E402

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


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        os.chmod(self.root, 0o755)
        self.base = self.root / "base"
        self.base.mkdir()

    def script(self, *folders, program=PROGRAM, seconds=30, wrap=(), checksum=None):
        checksum = checksum or hashlib.sha256(program).hexdigest()
        arguments = [checksum, len(program), seconds, 513, "-"] + [str(folder) for folder in folders]
        answer = subprocess.run([*wrap, "sh", "-c", SCRIPT.read_text(), "hddid", *map(str, arguments)],
                                input=program, capture_output=True, check=True).stdout
        return collect.parse_answer(answer.decode())

    def test_runs_the_program_in_a_private_folder_and_removes_everything(self):
        fields = self.script(self.root / "missing", self.base)
        self.assertEqual(collect.read_answer(fields, SUM),
                         {"status": "ok", "msg": f"HddID ran in {self.base}", "id_file": b"M\r\nS\r\n",
                          "folder": str(self.base)})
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

    def test_a_program_that_runs_too_long_is_stopped(self):
        fields = self.script(self.base, program=b"#!/bin/sh\nsleep 30\n", seconds=1)
        self.assertEqual(collect.read_answer(fields, "")["msg"], "HddID did not end within 1 s on the host and was "
                                                                 "stopped")

    def test_check_mode_names_the_folder_and_changes_nothing(self):
        answer = subprocess.run(["sh", "-c", SCRIPT.read_text(), "hddid", "check", str(self.root / "missing"),
                                 str(self.base)], capture_output=True, text=True, check=True).stdout
        self.assertEqual(collect.parse_answer(answer), {"would-run": str(self.base).encode().hex(), "end": ""})
        self.assertEqual(os.listdir(self.base), [])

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
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": b"M\r\nS\r\n"}),
            ("an empty ID file", {"status": "0", "folder": root, "file": "", "stderr": ""},
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": b""}),
            ("the most an ID file holds", {"status": "0", "folder": root, "file": big.hex(), "stderr": ""},
             {"status": "ok", "msg": "HddID ran in /root", "folder": "/root", "id_file": big}),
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
            ("a changed copy", {"mismatch": "ab"},
             {"failed": True, "status": "failed",
              "msg": "the program copied to the host is not the one sent: its SHA-256 is ab, not cd"}),
        ]
        for name, fields, result in cases:
            with self.subTest(name):
                self.assertEqual(collect.read_answer(fields, "cd"), result)

    def test_lines_are_read_through_a_terminal_too(self):
        self.assertEqual(collect.parse_answer("noise\r\nhddid-status 0\r\nhddid-end\r\n"),
                         {"status": "0", "end": ""})


if __name__ == "__main__":
    unittest.main()
