"""The Windows hosts' tasks cannot be run here, and ansible-lint cannot check
the options of PowerShell modules: this checks that every module those tasks
name ships with the Ansible installed here and takes the options given."""

import json
import pathlib
import subprocess
import unittest

import yaml

from ansible_collections.hddid.fleet.plugins.module_utils import settings

TASKS = pathlib.Path(settings.COLLECTION_ROOT) / "roles/hddid/tasks/windows.yml"
# Keys of a task that are Ansible's own, not a module's.
TASK_KEYWORDS = {"name", "when", "register", "ignore_unreachable", "changed_when", "failed_when", "vars", "become", "timeout",
                 "block", "rescue", "always", "delegate_to", "run_once", "notify", "tags", "loop", "loop_control"}
# Modules whose options are the names of the variables they set.
FREE_FORM = {"ansible.builtin.set_fact"}
# The collection's own actions, whose options their own code checks.
OWN = "hddid.fleet."


def tasks_of(entries):
    for entry in entries:
        if "block" in entry:
            for section in ("block", "rescue", "always"):
                yield from tasks_of(entry.get(section, []))
        else:
            yield entry


def module_calls(entries):
    """(task name, module, its options) of every task."""
    for task in tasks_of(entries):
        modules = [key for key in task if key not in TASK_KEYWORDS]
        assert len(modules) == 1, f"{task.get('name')}: not one module in {modules}"
        yield task["name"], modules[0], task[modules[0]]


class WindowsModulesTest(unittest.TestCase):
    def test_every_module_exists_and_takes_the_options_given(self):
        calls = list(module_calls(yaml.safe_load(TASKS.read_text())))
        self.assertTrue(any(module.startswith("ansible.windows.") for _, module, _ in calls))
        modules = sorted({module for _, module, _ in calls if not module.startswith(OWN)})
        documented = json.loads(subprocess.run(["ansible-doc", "-j", "-t", "module"] + modules, check=True,
                                               capture_output=True, text=True).stdout)
        for name, module, options in calls:
            if module in FREE_FORM or module.startswith(OWN):
                continue
            with self.subTest(name):
                self.assertIn(module, documented, "no such module in this Ansible")
                known = documented[module]["doc"].get("options", {})
                names = set(known) | {alias for option in known.values() for alias in option.get("aliases", [])}
                self.assertLessEqual(set(options), names, f"{module} takes only {sorted(names)}")
