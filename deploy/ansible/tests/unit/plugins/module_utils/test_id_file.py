"""The ID file's rule: what a host's HddID.txt may hold, read byte for byte."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

from ansible_collections.hddid.fleet.plugins.module_utils import id_file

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


# The largest ID file the program can write (its own Load over drives that
# all fill their model and serial fields), a program of the checkout's
# build (tests/fleet/widest_id_file.cpp) on the PATH.
WIDEST_ID_FILE = shutil.which("widest_id_file")


@unittest.skipUnless(WIDEST_ID_FILE, "needs widest_id_file of the checkout's build on the PATH")
class ProgramBoundsTest(unittest.TestCase):
    """The fleet's bounds of a host's ID file against the program's: its
    largest file must hold exactly as many drives, as long a model and
    serial number and as many bytes as id_file allows, so that the
    collection takes every file the program writes and nothing larger."""

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([WIDEST_ID_FILE, folder], check=True)
            cls.widest = (pathlib.Path(folder) / "HddID.txt").read_bytes()
        # Read without the fleet's code: model, CR LF, serial, CR LF a drive.
        values = cls.widest.split(b"\r\n")
        assert values.pop() == b"", "the ID file does not end in CR LF"
        cls.models, cls.serials = values[0::2], values[1::2]

    def test_the_fleet_allows_as_many_drives_as_the_program_lists(self):
        self.assertEqual(len(self.models), id_file.DRIVE_COUNT)
        self.assertEqual(len(self.serials), id_file.DRIVE_COUNT)

    def test_the_fleet_allows_models_and_serial_numbers_as_wide_as_the_program_writes(self):
        self.assertEqual({len(model) for model in self.models}, {id_file.MODEL_BYTES})
        self.assertEqual({len(serial) for serial in self.serials}, {id_file.SERIAL_BYTES})

    def test_the_largest_id_file_is_the_fleet_s_limit_and_is_taken(self):
        self.assertEqual(len(self.widest), id_file.ID_FILE_LIMIT)
        self.assertEqual(len(id_file.drives(self.widest)), id_file.DRIVE_COUNT)
