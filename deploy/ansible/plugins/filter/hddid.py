"""Filters for the role's Windows tasks, whose steps are modules of their
own: hddid_name_problem (why an inventory name gets no folder in the
collection, or ''), hddid_id_file_limit (the most bytes an ID file holds,
whatever the input) and hddid_program (the program to send: the given
path, or for an empty one the checkout's build, for linux or windows)."""

from ansible_collections.hddid.fleet.plugins.module_utils import id_file, names, settings


class FilterModule:
    def filters(self):
        return {
            "hddid_name_problem": lambda name: names.name_problem(str(name)),
            "hddid_id_file_limit": lambda _: id_file.ID_FILE_LIMIT,
            "hddid_program": lambda path, system: settings.program_path(str(path or ""), system),
        }
