"""Filter hddid_name_problem: why an inventory name cannot name the host's
folder on the controller, or an empty string. The rule is fleet_csv.py's,
which stores the files; the play asks before it contacts the host."""

import pathlib
import runpy

_name_problem = runpy.run_path(
    str(pathlib.Path(__file__).resolve().parent.parent / "files" / "fleet_csv.py"))["name_problem"]


class FilterModule:
    def filters(self):
        return {"hddid_name_problem": lambda name: _name_problem(str(name))}
