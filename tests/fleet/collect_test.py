"""A Linux host's collection without Ansible's connection: files/run_hddid.sh
run with sh in a scratch folder, as the action runs it on a host (as root:
the test gives a folder away and mounts a noexec tmpfs in a namespace of its
own), and the action's reading of what a host answers
(action_plugins/hddid_collect.py), compromised hosts' answers included."""

import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROLE = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/roles/hddid"
SCRIPT = ROLE / "files/run_hddid.sh"
sys.path.insert(0, str(ROLE / "action_plugins"))
import hddid_collect as collect  # noqa: E402

# Stands in for HddID: writes its ID file beside itself, says where it ran.
PROGRAM = b"""#!/bin/sh
printf 'M\\r\\nS\\r\\n' > "$(dirname "$0")/HddID.txt"
echo "ran in $(dirname "$0")" >&2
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
        self.stage = self.root / "home/.ansible/tmp/hddid-stage.abc"
        self.stage.mkdir(parents=True)
        (self.stage / "HddID").write_bytes(PROGRAM)
        self.base = self.root / "base"
        self.base.mkdir()

    def run_script(self, checksum, *folders):
        output = subprocess.run(["sh", "-c", SCRIPT.read_text(), "hddid", str(self.stage), checksum]
                                + [str(folder) for folder in folders], capture_output=True, text=True, check=True)
        return collect.parse_answer(output.stdout)

    def test_runs_the_program_in_a_private_folder_and_removes_everything(self):
        fields = self.run_script(SUM, self.root / "missing", self.base)
        self.assertEqual(fields["status"], f"0 {self.base}")
        self.assertEqual(bytes.fromhex(fields["file"]), b"M\r\nS\r\n")
        stderr = bytes.fromhex(fields["stderr"]).decode()
        self.assertRegex(stderr, rf"^ran in {self.base}/\.hddid-run\.\d+\.\w+\n$")
        self.assertIn("end", fields)
        self.assertEqual(os.listdir(self.base), [])
        self.assertFalse(self.stage.exists())

    def test_a_copy_that_differs_from_the_program_sent_is_not_run(self):
        fields = self.run_script("0" * 64, self.base)
        self.assertEqual(fields, {"mismatch": SUM, "end": ""})
        self.assertEqual(os.listdir(self.base), [])
        self.assertFalse(self.stage.exists())

    def test_the_next_folder_where_one_may_not_start_the_program(self):
        # A noexec tmpfs in a mount namespace of the test's own.
        refusing = self.root / "refusing"
        refusing.mkdir()
        command = 'mount -t tmpfs -o noexec tmpfs "$1" && shift && exec sh -c "$@"'
        answer = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", command, "sh",
                                 str(refusing), SCRIPT.read_text(), "hddid", str(self.stage), SUM, str(refusing),
                                 str(self.root / "missing"), str(self.base)],
                                capture_output=True, text=True, check=True).stdout
        fields = collect.parse_answer(answer)
        self.assertEqual(fields["status"], f"0 {self.base}")
        self.assertEqual(bytes.fromhex(fields["file"]), b"M\r\nS\r\n")
        # Where no folder lets it start, each one's reason.
        self.stage.mkdir()
        (self.stage / "HddID").write_bytes(PROGRAM)
        answer = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", command, "sh",
                                 str(refusing), SCRIPT.read_text(), "hddid", str(self.stage), SUM, str(refusing),
                                 str(self.root / "missing")], capture_output=True, text=True, check=True).stdout
        self.assertEqual(collect.parse_answer(answer),
                         {"unstartable": f"{refusing}: Permission denied; {self.root}/missing: no such folder",
                          "end": ""})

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
        old_stage = self.stage.parent / "hddid-stage.old"
        old_stage.mkdir()
        os.utime(old_stage, (0, 0))
        young_stage = self.stage.parent / "hddid-stage.young"
        young_stage.mkdir()

        fields = self.run_script(SUM, self.base)
        self.assertEqual(fields["status"], f"0 {self.base}")
        self.assertEqual(sorted(os.listdir(self.base)),
                         sorted([running.name, foreign.name, f".hddid-run.{dead}.link", other_name.name]))
        self.assertEqual(os.listdir(outside), ["keep"])
        self.assertEqual(os.listdir(self.stage.parent), ["hddid-stage.young"])


class ReadAnswerTest(unittest.TestCase):
    def test_answers(self):
        big = (b"M" * 40 + b"\r\n" + b"S" * 20 + b"\r\n") * 8
        cases = [
            ("an ID file", {"status": "0 /root", "file": b"M\r\nS\r\n".hex(), "stderr": ""},
             {"changed": False, "folder": "/root", "id_file": "TQ0KUw0K"}),
            ("an empty ID file", {"status": "0 /root", "file": "", "stderr": ""},
             {"changed": False, "folder": "/root", "id_file": ""}),
            ("the most an ID file holds", {"status": "0 /root", "file": big.hex(), "stderr": ""},
             {"changed": False, "folder": "/root", "id_file": collect.base64.b64encode(big).decode()}),
            ("one byte more", {"status": "0 /root", "file": (big + b"x").hex(), "stderr": ""},
             {"failed": True, "msg": "the host sent an ID file of more than 512 bytes, more than eight drives' "
                                     "models and serial numbers take: nothing stored"}),
            ("a failing program", {"status": "1 /root", "stderr": b"x: cannot be replaced\n".hex()},
             {"failed": True, "msg": "HddID exited with status 1: x: cannot be replaced"}),
            ("no ID file", {"status": "0 /root", "stderr": ""},
             {"failed": True, "msg": "HddID exited with status 0 but wrote no ID file"}),
            ("garbled hex", {"status": "0 /root", "file": "zz", "stderr": ""},
             {"failed": True, "msg": "the host's answer is garbled"}),
            ("not started", {"unstartable": "/tmp: Permission denied"},
             {"failed": True, "msg": "the program could not be started on the host: /tmp: Permission denied"}),
            ("a changed copy", {"mismatch": "ab"},
             {"failed": True, "msg": "the program copied to the host is not the one sent: its SHA-256 is ab, not cd"}),
        ]
        for name, fields, result in cases:
            with self.subTest(name):
                self.assertEqual(collect.read_answer(fields, "cd"), result)

    def test_lines_are_read_through_a_terminal_too(self):
        self.assertEqual(collect.parse_answer("noise\r\nhddid-status 0 /x\r\nhddid-end\r\n"),
                         {"status": "0 /x", "end": ""})


if __name__ == "__main__":
    unittest.main()
