"""fleet_csv.py on its own, as the role runs it: this run's hosts and their
answers as JSON on standard input, the collection in a scratch folder, fleet.csv and the
stored ID files read back as bytes."""

import base64
import csv
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/roles/hddid/files/fleet_csv.py"
HEADER = b"host,position,model,serial,reason,collected\r\n"
T1, T2 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z"

# An ID file's bytes and the rows of fleet.csv after the header, as bytes;
# None for the rows means the file is refused and not stored.
ID_FILES = [
    ("two drives", b"MODEL A\r\nSERIAL A\r\nMODEL B\r\nSERIAL B\r\n",
     f"h,1,MODEL A,SERIAL A,,{T1}\r\nh,2,MODEL B,SERIAL B,,{T1}\r\n".encode()),
    # ISO-8859-1 in, UTF-8 out: the byte 0xC9 is the character É.
    ("bytes beyond ASCII", b"\xc9T\xc9 \xff\r\nS\xe9R\r\n", f"h,1,ÉTÉ ÿ,SéR,,{T1}\r\n".encode("utf-8")),
    ("quoting as the csv module does", b'A, "B"\r\n"S"\r\n', f'h,1,"A, ""B""","""S""",,{T1}\r\n'.encode()),
    ("a lone LF or CR and a NUL inside values", b"MO\nDEL\r\nS\rN\x00\r\n",
     f'h,1,"MO\nDEL","S\rN\x00",,{T1}\r\n'.encode()),
    # What a spreadsheet would run as a formula gets a quote in front; the
    # stored file keeps the drive's bytes.
    ("cells that start as formulas", b"=1+2\r\n+SUM(A1)\r\n-2\r\n@x\r\n\tTAB\r\n\rCR\r\n",
     f"h,1,'=1+2,'+SUM(A1),,{T1}\r\nh,2,'-2,'@x,,{T1}\r\nh,3,'\tTAB,\"'\rCR\",,{T1}\r\n".encode()),
    ("a formula sign inside a value", b"A=1\r\nB-2\r\n", f"h,1,A=1,B-2,,{T1}\r\n".encode()),
    ("values trimmed to nothing", b"\r\n\r\n", f"h,1,,,,{T1}\r\n".encode()),
    ("no identified drive", b"", f"h,,,,no identified drive,{T1}\r\n".encode()),
    ("the most an ID file holds", (b"M" * 40 + b"\r\n" + b"S" * 20 + b"\r\n") * 8,
     "".join(f"h,{n},{'M' * 40},{'S' * 20},,{T1}\r\n" for n in range(1, 9)).encode()),
    ("no CR LF at the end", b"MODEL\r\nSERIAL", None),
    ("a model without a serial number", b"MODEL\r\nSERIAL\r\nMODEL\r\n", None),
    ("nine drives", b"M\r\nS\r\n" * 9, None),
    ("a model of 41 bytes", b"M" * 41 + b"\r\nS\r\n", None),
    ("a serial number of 21 bytes", b"M\r\n" + b"S" * 21 + b"\r\n", None),
]
REFUSED = {
    "no CR LF at the end": "the ID file does not end in CR LF",
    "a model without a serial number": "the ID file holds a model without a serial number",
    "nine drives": "the ID file holds 9 drives; at most 8 fit",
    "a model of 41 bytes": "the ID file holds a model longer than 40 bytes or a serial number longer than 20",
    "a serial number of 21 bytes": "the ID file holds a model longer than 40 bytes or a serial number longer than 20",
}
NAME_REASON = ("the inventory name is not a safe folder name (letters, digits, '_' and ':', then also '.' and '-'; "
               "not fleet.csv): nothing collected")


def sent(host, content, collected=T1):
    return host, {"id_file": base64.b64encode(content).decode(), "collected": collected, "changed": False}


def failed(host, reason, collected=T1):
    return host, {"failed": True, "msg": reason, "collected": collected}


def run_input(*answers):
    return json.dumps({"hosts": [host for host, _ in answers], "answers": [answer for _, answer in answers]})


class FleetCsvTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        self.collect = self.root / "nest" / "collected"
        self.table = self.collect / "fleet.csv"

    def run_script(self, *answers):
        answer = subprocess.run([sys.executable, str(SCRIPT), str(self.collect)], input=run_input(*answers),
                                capture_output=True, text=True, check=True).stdout
        return json.loads(answer)

    def rows(self):
        return list(csv.reader(io.StringIO(self.table.read_text(encoding="utf-8"), newline="")))[1:]

    def test_each_kind_of_id_file(self):
        for name, content, rows in ID_FILES:
            with self.subTest(name):
                stored = self.collect / "h" / "HddID.txt"
                shutil.rmtree(stored.parent, ignore_errors=True)
                answer = self.run_script(sent("h", content))
                if rows is None:
                    reason = f"the host's ID file is unusable: {REFUSED[name]}: nothing stored"
                    self.assertEqual(self.table.read_bytes(), HEADER + f"h,,,,{reason},{T1}\r\n".encode())
                    self.assertEqual(answer["gave_nothing"], {"h": reason})
                    self.assertFalse(stored.exists())
                else:
                    self.assertEqual(self.table.read_bytes(), HEADER + rows)
                    self.assertEqual(answer["gave_nothing"], {})
                    self.assertEqual(stored.read_bytes(), content)

    def test_hosts_in_order_with_their_reasons_and_a_summary(self):
        answer = self.run_script(
            sent("b", b"M1\r\nS1\r\nM2\r\nS2\r\n"),
            ("off", {"unreachable": True, "msg": "Connection refused", "changed": False}),
            sent("empty", b""),
            failed("bad", '-HddID exited with status 1: "x", y'),
            ("lost", {}),
            sent("a", b"M\r\nS\r\n"),
        )
        rows = self.rows()
        # A host that did not answer or left the play has no time of its
        # own: the run's.
        for row in rows[2], rows[5]:
            self.assertRegex(row[5], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            row[5] = "now"
        self.assertEqual(rows, [
            ["b", "1", "M1", "S1", "", T1],
            ["b", "2", "M2", "S2", "", T1],
            ["off", "", "", "", "unreachable: Connection refused", "now"],
            ["empty", "", "", "", "no identified drive", T1],
            ["bad", "", "", "", "'-HddID exited with status 1: \"x\", y", T1],
            ["lost", "", "", "", "unreachable during the collection", "now"],
            ["a", "1", "M", "S", "", T1],
        ])
        self.assertEqual(answer["summary"], f"3 of 6 hosts gave an ID file, 3 identified drives in all: {self.table}; "
                                            "no ID file from off, bad, lost")
        self.assertEqual(answer["gave_nothing"], {"off": "unreachable: Connection refused",
                                                  "bad": '-HddID exited with status 1: "x", y',
                                                  "lost": "unreachable during the collection"})
        self.assertEqual(answer["unreachable"], ["off", "lost"])

    def test_names_that_are_no_single_folder_store_nothing(self):
        names = ["../x", "..", ".", "", "a/b", "/etc", ".hidden", "-rf", "=1+2", "fleet.csv", "a b", "x\ny", "é", "h" * 256]
        answer = self.run_script(*[sent(name, b"M\r\nS\r\n") for name in names],
                                 sent("db1.example.org", b""), sent("192.0.2.17", b""), sent("h_2:22", b""))
        self.assertEqual(answer["gave_nothing"], {name: NAME_REASON for name in names})
        self.assertEqual([row[0] for row in self.rows()], ["../x", "..", ".", "", "a/b", "/etc", ".hidden", "'-rf",
                                                           "'=1+2", "fleet.csv", "a b", "x\ny", "é", "h" * 256,
                                                           "db1.example.org", "192.0.2.17", "h_2:22"])
        self.assertTrue(self.table.is_file())
        stored = sorted(str(path.relative_to(self.root)) for path in self.root.rglob("*"))
        self.assertEqual(stored, ["nest", "nest/collected", "nest/collected/192.0.2.17",
                                  "nest/collected/192.0.2.17/HddID.txt", "nest/collected/db1.example.org",
                                  "nest/collected/db1.example.org/HddID.txt", "nest/collected/fleet.csv",
                                  "nest/collected/h_2:22", "nest/collected/h_2:22/HddID.txt"])

    def test_keeps_the_rows_of_hosts_not_in_the_run(self):
        self.run_script(sent("a", b"MA\r\nSA\r\n"), failed("b", "unreachable"), sent("c", b"MC\r\nSC\r\n"))
        self.run_script(sent("b", b"MB\r\nSB\r\nMB2\r\nSB2\r\n", T2), sent("d", b"", T2))
        self.assertEqual(self.rows(), [
            ["a", "1", "MA", "SA", "", T1],
            ["b", "1", "MB", "SB", "", T2],
            ["b", "2", "MB2", "SB2", "", T2],
            ["c", "1", "MC", "SC", "", T1],
            ["d", "", "", "", "no identified drive", T2],
        ])

    def test_a_table_from_before_the_collected_column(self):
        self.collect.mkdir(parents=True)
        self.table.write_bytes(b"host,position,model,serial,reason\r\nold,1,M,S,\r\ngone,,,,unreachable\r\n")
        self.run_script(failed("gone", "unreachable", T2))
        self.assertEqual(self.rows(), [["old", "1", "M", "S", "", ""], ["gone", "", "", "", "unreachable", T2]])

    def test_a_host_that_gives_nothing_has_its_old_file_moved_aside(self):
        old = b"M\r\nS\r\n"
        self.run_script(sent("h", old))
        folder = self.collect / "h"
        os.utime(folder / "HddID.txt", (1767323045, 1767323045))
        for attempt in ("unreachable", "unreachable again"):
            with self.subTest(attempt):
                self.run_script(failed("h", attempt, T2))
                self.assertEqual(self.rows(), [
                    ["h", "", "", "", f"{attempt}; its ID file of 2026-01-02T03:04:05Z is now h/HddID.old.txt", T2]])
                self.assertEqual(sorted(os.listdir(folder)), ["HddID.old.txt"])
                self.assertEqual((folder / "HddID.old.txt").read_bytes(), old)
        self.run_script(sent("h", b"", T2))
        self.assertEqual(sorted(os.listdir(folder)), ["HddID.txt"])

    def test_replaces_the_table_whole_and_leaves_nothing_else(self):
        self.collect.mkdir(parents=True)
        self.table.write_bytes(HEADER + b"h,1,M,S,,\r\n" * 1000)
        old_umask = os.umask(0o027)
        try:
            self.run_script(failed("h", "unreachable"))
        finally:
            os.umask(old_umask)
        self.assertEqual(self.table.read_bytes(), HEADER + f"h,,,,unreachable,{T1}\r\n".encode())
        self.assertEqual(os.listdir(self.collect), ["fleet.csv"])
        self.assertEqual(self.table.stat().st_mode & 0o777, 0o640)

    def test_a_table_that_cannot_be_put_in_place_leaves_no_temporary_file(self):
        # A folder where the table should go makes the final rename fail.
        self.table.mkdir(parents=True)
        result = subprocess.run([sys.executable, str(SCRIPT), str(self.collect)], input=run_input(failed("h", "r")),
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(os.listdir(self.collect), ["fleet.csv"])
        self.assertEqual(os.listdir(self.table), [])


if __name__ == "__main__":
    unittest.main()
