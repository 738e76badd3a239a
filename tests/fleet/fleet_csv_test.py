"""fleet_csv.py on its own, as the role runs it: ID files in a scratch
folder, each host's outcome one JSON argument, fleet.csv read back as bytes."""

import csv
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/roles/hddid/files/fleet_csv.py"
HEADER = b"host,position,model,serial,reason\r\n"

# An ID file's bytes and the rows of fleet.csv after the header, as bytes.
ID_FILES = [
    ("two drives", b"MODEL A\r\nSERIAL A\r\nMODEL B\r\nSERIAL B\r\n",
     b"h,1,MODEL A,SERIAL A,\r\nh,2,MODEL B,SERIAL B,\r\n"),
    # ISO-8859-1 in, UTF-8 out: the byte 0xC9 is the character É.
    ("bytes beyond ASCII", b"\xc9T\xc9 \xff\r\nS\xe9R\r\n",
     "h,1,ÉTÉ ÿ,SéR,\r\n".encode("utf-8")),
    ("quoting as the csv module does", b'A, "B"\r\n"S"\r\n',
     b'h,1,"A, ""B""","""S""",\r\n'),
    ("a lone LF or CR and a NUL inside values", b"MO\nDEL\r\nS\rN\x00\r\n",
     b'h,1,"MO\nDEL","S\rN\x00",\r\n'),
    ("values trimmed to nothing", b"\r\n\r\n", b"h,1,,,\r\n"),
    ("no identified drive", b"", b"h,,,,no identified drive\r\n"),
    ("no CR LF at the end", b"MODEL\r\nSERIAL",
     b"h,,,,the collected ID file is unusable: the ID file does not end in CR LF\r\n"),
    ("a model without a serial number", b"MODEL\r\nSERIAL\r\nMODEL\r\n",
     b"h,,,,the collected ID file is unusable: the ID file holds a model without a serial number\r\n"),
]


class FleetCsvTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = pathlib.Path(scratch.name)
        self.table = self.folder / "collected" / "fleet.csv"

    def id_file(self, host, content):
        path = self.folder / "collected" / host / "HddID.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return str(path)

    def run_script(self, *outcomes):
        return subprocess.run([sys.executable, str(SCRIPT), str(self.table)] + [json.dumps(o) for o in outcomes],
                              capture_output=True, text=True, check=True).stdout

    def test_each_kind_of_id_file(self):
        for name, content, rows in ID_FILES:
            with self.subTest(name):
                self.run_script({"host": "h", "file": self.id_file("h", content)})
                self.assertEqual(self.table.read_bytes(), HEADER + rows)

    def test_hosts_in_the_given_order_with_their_reasons_and_a_count(self):
        summary = self.run_script(
            {"host": "b", "file": self.id_file("b", b"M1\r\nS1\r\nM2\r\nS2\r\n")},
            {"host": "off", "reason": "unreachable: Connection refused"},
            {"host": "empty", "file": self.id_file("empty", b"")},
            {"host": "bad", "reason": 'HddID exited with status 1: "x", y'},
            {"host": "gone", "file": str(self.folder / "never-fetched" / "HddID.txt")},
            {"host": "a", "file": self.id_file("a", b"M\r\nS\r\n")},
        )
        rows = list(csv.reader(io.StringIO(self.table.read_text(encoding="utf-8"), newline="")))
        self.assertEqual(rows[1:], [
            ["b", "1", "M1", "S1", ""],
            ["b", "2", "M2", "S2", ""],
            ["off", "", "", "", "unreachable: Connection refused"],
            ["empty", "", "", "", "no identified drive"],
            ["bad", "", "", "", 'HddID exited with status 1: "x", y'],
            ["gone", "", "", "",
             f"the collected ID file is unusable: [Errno 2] No such file or directory: '{self.folder}/never-fetched/HddID.txt'"],
            ["a", "1", "M", "S", ""],
        ])
        self.assertEqual(summary, f"3 of 6 hosts gave an ID file, 3 identified drives in all: {self.table}\n")

    def test_replaces_the_table_whole_and_leaves_nothing_else(self):
        self.table.parent.mkdir(parents=True)
        self.table.write_bytes(b"an older table\r\n" * 1000)
        old_umask = os.umask(0o027)
        try:
            self.run_script({"host": "h", "reason": "unreachable"})
        finally:
            os.umask(old_umask)
        self.assertEqual(self.table.read_bytes(), HEADER + b"h,,,,unreachable\r\n")
        self.assertEqual(os.listdir(self.table.parent), ["fleet.csv"])
        self.assertEqual(self.table.stat().st_mode & 0o777, 0o640)

    def test_a_table_that_cannot_be_put_in_place_leaves_no_temporary_file(self):
        # A folder where the table should go makes the final rename fail.
        self.table.mkdir(parents=True)
        result = subprocess.run([sys.executable, str(SCRIPT), str(self.table), '{"host": "h", "reason": "r"}'],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(os.listdir(self.table.parent), ["fleet.csv"])
        self.assertEqual(os.listdir(self.table), [])

if __name__ == "__main__":
    unittest.main()
