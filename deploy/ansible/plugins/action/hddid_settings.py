"""Action hddid_settings: the role's settings of every host of the play,
checked once on the controller before any host is contacted: their types
against the role's argument_specs, then the program each host would get,
where its private folder may go, its timeout and the collection folder.
Fails with one message for them all, naming the hosts, so that a typo on
the command line or in the inventory stops the play before anything is
run or stored. The settings are the options of the argument_specs' entry
point main, and each host's are judged by the validator Ansible's own
check uses, over the variables Ansible gives that host's task: so the
play may turn that check off (rolespec_validate: false), which would cost
a task on each host; where it is on, it comes first.

Options: none; it reads the hosts' variables, as each host's tasks see
them (the role's defaults, the inventory, the play's and the task's vars,
extra vars).

Returns hosts (the play's), windows (those of them worked with the
Windows modules, which the collection's playbook gives a play of their
own), run, this run's name, which each host's try is stored with, and
folders, each collection folder with a host whose hddid_store names its
record, and programs, each Linux program's SHA-256 by its hddid_program,
packed for the run.
Outside check mode it makes the collection folder and its record, where
missing, and takes an earlier version's files into the record.
"""

import hashlib
import os
import uuid

from jinja2 import meta, nodes
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.plugins.action import ActionBase
from ansible.template import Templar

from ansible_collections.hddid.fleet.plugins.module_utils import settings, store

MISSING = object()
ARGUMENT_SPECS = os.path.join(settings.COLLECTION_ROOT, "roles", "hddid", "meta", "argument_specs.yml")


class HostTemplar:
    """Templates the settings of one host after another. Most hosts give a
    template the same values of the variables it names (the role's
    defaults name a few of the connection's), so each template's result is
    kept for those values: compiling a template costs a millisecond, a
    hundred hosts a tenth of a second."""

    def __init__(self, loader):
        self.templar = Templar(loader=loader)
        self.names, self.results = {}, {}

    def named(self, template):
        """The variables TEMPLATE names, or None where its result may
        depend on more: it calls a function (a lookup, now()) or does not
        parse (templating it says why)."""
        if template not in self.names:
            try:
                # Jinja's own parser of Templar's environment: 2.14 names no template's variables otherwise.
                tree = self.templar.environment.parse(template)
                calls = any(True for _ in tree.find_all(nodes.Call))
                self.names[template] = None if calls else sorted(meta.find_undeclared_variables(tree))
            except Exception:  # pylint: disable=broad-except
                self.names[template] = None
        return self.names[template]

    def template(self, value, variables):
        """VALUE templated with VARIABLES, one host's."""
        if isinstance(value, str) and not self.templar.is_possibly_template(value):
            return value
        names = self.named(value) if isinstance(value, str) else None
        given = tuple(variables.get(name, MISSING) for name in names or ())
        # Only plain values make a key: a template that names a variable
        # that is a container or a template itself is templated anew.
        plain = names is not None and all(
            each is MISSING or isinstance(each, (int, float, bool, type(None)))
            or isinstance(each, str) and not self.templar.is_possibly_template(each) for each in given)
        if plain and (value, given) in self.results:
            return self.results[value, given]
        self.templar.available_variables = variables
        result = self.templar.template(value)
        if plain:
            self.results[value, given] = result
        return result


def problems_of(values):
    """What is wrong with one host's checked VALUES."""
    if values["hddid_windows"]:
        return [settings.program_problem(settings.program_path(values["hddid_windows_program"], "windows"),
                                         "windows"), settings.store_problem(values["hddid_store"])]
    folders = ([values["hddid_remote_dir"]] if values["hddid_remote_dir"] else []) + (values["hddid_remote_dirs"] or [])
    seconds = values["hddid_timeout"]
    return [settings.program_problem(settings.program_path(values["hddid_program"], "linux")),
            settings.folders_problem(folders),
            settings.timeout_problem(seconds) if isinstance(seconds, int)
            else f"hddid_timeout must be a whole number of seconds, not {seconds!r}",
            settings.store_problem(values["hddid_store"])]


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset()

    def role_options(self):
        """The options of the role's entry point main, as its argument_specs
        give them: the role's settings."""
        specs = self._loader.load_from_file(ARGUMENT_SPECS) or {}
        return specs["argument_specs"]["main"]["options"]

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        options = self.role_options()
        validator = ArgumentSpecValidator(options)
        hosts = list(task_vars["ansible_play_hosts_all"])
        templar = HostTemplar(self._loader)
        problems, collections, windows, judged = {}, {}, [], {}
        for host, variables in settings.task_variables(self._task, hosts):
            values = {name: templar.template(variables.get(name), variables) for name in options}
            # Most hosts have the same values: each set is judged once.
            key = repr(values)
            if key not in judged:
                checked = validator.validate(values, validate_role_argument_spec=True)
                valid = not checked.error_messages
                judged[key] = (valid, problems_of(checked.validated_parameters) if valid else checked.error_messages,
                               checked.validated_parameters)
            valid, found, values = judged[key]
            if valid:
                if values["hddid_windows"]:
                    windows.append(host)
                if not any(found):
                    folder = collections.setdefault(
                        (store.folder_path(values["hddid_collect_dir"]), values["hddid_store"] or ""),
                        {"host": host, "programs": set()})
                    if not values["hddid_windows"]:
                        folder["programs"].add(values["hddid_program"])
            for problem in filter(None, found):
                problems.setdefault(problem, []).append(host)
        used, folders, sums = [], [], {}
        for (path, record_store), folder in sorted(collections.items()):
            folders.append([path, folder["host"]])
            # The folder, its path and its record: made and opened here, so
            # that no host is contacted where a result could not be stored.
            if self._task.check_mode:
                problem = store.check_folder(path)
                where = path
            else:
                try:
                    with store.Collection(path, record_store) as collection:
                        problem, where = "", collection.where
                        # Each program packed once, here, for all hosts.
                        for given in sorted(folder["programs"]):
                            with open(settings.program_path(given, "linux"), "rb") as file:
                                content = file.read()
                            sums[given] = hashlib.sha256(content).hexdigest()
                            collection.packed_program(content, sums[given])
                except (store.CollectionError, OSError) as error:
                    problem, where = str(error), path
            if problem:
                problems.setdefault(problem, []).extend(hosts)
            used.append(where)
        if problems:
            lines = [f"{problem} ({'all ' + str(len(hosts)) + ' hosts' if len(names) == len(hosts) else ', '.join(names)})"
                     for problem, names in problems.items()]
            result.update(failed=True, msg="nothing was run or stored: " + "; ".join(lines))
            return result
        result.update(changed=False, msg="the settings of every host are usable; the record: " + ", ".join(used),
                      hosts=hosts, windows=windows, run=uuid.uuid4().hex, folders=folders, programs=sums)
        return result
