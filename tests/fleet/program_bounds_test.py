"""The fleet's bounds of a host's ID file against the program's: the
largest ID file the program can write (its own Load over drives that all
fill their model and serial fields, widest_id_file) must hold exactly as
many drives, as long a model and serial number and as many bytes as
plugins/module_utils/id_file.py allows, so that the collection takes every
file the program writes and nothing larger.
    program_bounds_test.py WIDEST_ID_FILE_PROGRAM"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

COLLECTIONS = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/collections"
sys.path.insert(0, str(COLLECTIONS))
from ansible_collections.hddid.fleet.plugins.module_utils import id_file  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None


class ProgramBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if PROGRAM is None:
            raise unittest.SkipTest("usage: program_bounds_test.py WIDEST_ID_FILE_PROGRAM")
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([PROGRAM, folder], check=True)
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


if __name__ == "__main__":
    unittest.main()
