"""Filter hddid_name_problem: why an inventory name cannot name the host's
folder on the controller, or an empty string. The rule is fleet_csv.py's,
which stores the files; the play asks before it contacts the host."""

import importlib.util
import pathlib

_spec = importlib.util.spec_from_file_location(
    "hddid_fleet_csv", pathlib.Path(__file__).resolve().parent.parent / "files" / "fleet_csv.py")
_fleet_csv = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fleet_csv)


class FilterModule:
    def filters(self):
        return {"hddid_name_problem": lambda name: _fleet_csv.name_problem(str(name))}
