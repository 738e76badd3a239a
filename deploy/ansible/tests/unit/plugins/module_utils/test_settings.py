"""The settings as the controller checks them: the program to send where
none is named, and how long it may run on a host."""

import pathlib
import tempfile
import unittest
import unittest.mock

from ansible_collections.hddid.fleet.plugins.module_utils import settings


class SettingsTest(unittest.TestCase):
    def test_a_program_not_named_says_what_to_set(self):
        with tempfile.TemporaryDirectory() as checkout:
            (pathlib.Path(checkout) / "src/platform").mkdir(parents=True)
            unbuilt = f"{checkout}/build/release/src/platform/linux/HddID"
            cases = [
                # An installed collection holds no build to fall back on.
                (None, "", "linux", "no program to send is named: set hddid_program to the HddID program for the "
                                    "hosts (an installed collection holds none)"),
                (None, "", "windows", "no program to send is named: set hddid_windows_program to the HddID program "
                                      "for the hosts (an installed collection holds none)"),
                # A checkout names its build, and how to make it.
                (checkout, "", "linux", f"the checkout's build of the program, {unbuilt}, is not there: build it "
                                        f"(cmake --preset release && cmake --build --preset release) or set "
                                        f"hddid_program"),
                (checkout, "/nonexistent/HddID", "linux", "the program to send cannot be read on the controller: "
                                                          "/nonexistent/HddID: No such file or directory"),
            ]
            for root, given, system, problem in cases:
                with self.subTest(f"{root} {given!r} {system}"), unittest.mock.patch.object(
                        settings, "CHECKOUT", root or checkout + "/none"):
                    if root:
                        (pathlib.Path(root) / "CMakeLists.txt").touch()
                    self.assertEqual(settings.program_problem(settings.program_path(given, system), system), problem)

    def test_the_program_is_stopped_on_the_host_in_time_for_its_answer(self):
        # The task's seconds and the program's: a tenth less, or 5 s less.
        for task, program in [(2, 1), (6, 1), (8, 3), (49, 44), (50, 45), (300, 270)]:
            with self.subTest(task):
                self.assertEqual(settings.program_seconds(task), program)
