"""Action hddid_windows_plan: a Windows host's first step, on the controller,
before the host is contacted: refuses an inventory name that may not name
its folder in the collection, and gives the program to send (the given
path, or the checkout's Windows build where it is empty), the most bytes
an ID file holds and how many disks to list at most (more than the bytes
of a host's list of disks can hold), for the steps after it.

Options: program. Returns program, id_file_limit and disk_limit.
"""

from ansible.plugins.action import ActionBase

from ansible_collections.hddid.fleet.plugins.module_utils import disks, id_file, names, settings

ARGUMENT_SPEC = {"program": {"type": "str", "default": ""}}


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        problem = names.name_problem(task_vars["inventory_hostname"])
        if problem:
            result.update(failed=True, msg=problem)
            return result
        result.update(changed=False, program=settings.program_path(args["program"], "windows"),
                      id_file_limit=id_file.ID_FILE_LIMIT, disk_limit=disks.LISTING_BYTES // 64)
        return result
