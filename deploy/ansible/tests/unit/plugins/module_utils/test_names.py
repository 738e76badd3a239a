"""Which inventory names may name a host's folder in the collection."""

import unittest

from ansible_collections.hddid.fleet.plugins.module_utils import names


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
