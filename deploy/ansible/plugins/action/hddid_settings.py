"""Action hddid_settings: the role's settings of every host of the play,
checked once on the controller before any host is contacted: the program
each host would get, where its private folder may go, its timeout and the
collection folder. Fails with one message for them all, naming the hosts,
so that a typo on the command line or in the inventory stops the play
before anything is run or stored. (The variables' types are checked
before, per host, by the role's argument_specs.)

Options: none; it reads the hosts' variables, as each host's tasks would
see them with the role's defaults.
"""

import os

from ansible.plugins.action import ActionBase
from ansible.template import Templar
from ansible.utils.vars import combine_vars

from ansible_collections.hddid.fleet.plugins.module_utils import settings, store

SETTINGS = ("hddid_program", "hddid_windows_program", "hddid_windows", "hddid_remote_dir", "hddid_remote_dirs",
            "hddid_timeout", "hddid_collect_dir")


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset()

    def host_settings(self, host, defaults, task_vars):
        """HOST's settings as its own tasks template them."""
        variables = combine_vars(defaults, task_vars["hostvars"].raw_get(host))
        templar = Templar(loader=self._loader, variables=variables)
        return {name: templar.template(variables.get(name)) for name in SETTINGS}

    def problems_of(self, values):
        if values["hddid_windows"] in (True, "True", "true"):
            program = settings.program_path(values["hddid_windows_program"] or "", "windows")
            return [settings.program_problem(program)]
        folders = [values["hddid_remote_dir"]] if values["hddid_remote_dir"] else []
        remote_dirs = values["hddid_remote_dirs"]
        folders += [remote_dirs] if isinstance(remote_dirs, str) else list(remote_dirs or [])
        try:
            timeout = settings.timeout_problem(int(values["hddid_timeout"]))
        except (TypeError, ValueError):
            timeout = f"hddid_timeout must be a whole number of seconds, not {values['hddid_timeout']!r}"
        return [settings.program_problem(settings.program_path(values["hddid_program"] or "", "linux")),
                settings.folders_problem([str(folder) for folder in folders]), timeout]

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        defaults = self._task._role.get_default_vars() if self._task._role else {}
        problems, collections = {}, set()
        for host in task_vars["ansible_play_hosts_all"]:
            values = self.host_settings(host, defaults, task_vars)
            collections.add(values["hddid_collect_dir"])
            for problem in filter(None, self.problems_of(values)):
                problems.setdefault(problem, []).append(host)
        for path in sorted(self._loader.path_dwim(path) for path in collections):
            if not os.path.lexists(path):
                continue
            try:
                store.Collection(path).close()
            except store.CollectionError as error:
                problems.setdefault(str(error), []).extend(task_vars["ansible_play_hosts_all"])
        if problems:
            hosts = len(task_vars["ansible_play_hosts_all"])
            lines = [f"{problem} ({'all ' + str(hosts) + ' hosts' if len(names) == hosts else ', '.join(names)})"
                     for problem, names in problems.items()]
            result.update(failed=True, msg="nothing was run or stored: " + "; ".join(lines))
            return result
        result.update(changed=False, msg="the settings of every host are usable")
        return result
