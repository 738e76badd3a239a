"""Action hddid_table: writes the collection folder's files from the record
(fleet.csv over every host in the fleet, each host's folder where it
differs, what cut-off runs left removed) and sums up this run, on the
controller, once per batch of hosts.

Every host's result was stored as it came, so the table is whole whatever
the strategy, the batch or a host lost on the way. The summary is this
run's own: each host's last try of the run, as the record holds it (or in
check mode, or with no run named, each host's registered hddid_answer,
which costs all of a host's variables to read), over the hosts of the
batches so far; it is also the run's statistic hddid (set_stats), for AWX
and ansible-runner's artifacts.

Options: collect_dir and store (as hddid_collect's), or folders (the
settings check's: each folder with a host whose hddid_store names its
record), hosts (those the
summary is over; by default the play's), run (what the settings check
named this run, as each host's try was stored with). Changed when
fleet.csv's bytes changed: a host's drives, disks, status or reason did
(Ansible credits a run-once task to the first host still in the play, so
never to one found unreachable). In check mode it writes nothing.
"""

from ansible.plugins.action import ActionBase
from ansible.template import Templar

from ansible_collections.hddid.fleet.plugins.module_utils import settings, store, table

ARGUMENT_SPEC = {"collect_dir": {"type": "str", "default": ""}, "store": {"type": "str", "default": "", "no_log": True},
                 "folders": {"type": "list", "elements": "list"}, "hosts": {"type": "list", "elements": "str"},
                 "run": {"type": "str"}}


def summary(hosts, answers, check_mode):
    """The run's summary over HOSTS, each with its answer ({status, msg,
    drives: a list or how many}): a host whose program refused drives gave
    its ID file all the same."""
    gave = [host for host in hosts if (answers.get(host) or {}).get("status") in ("ok", "refused")]
    nothing = {host: answers[host]["msg"] for host in hosts
               if (answers.get(host) or {}).get("status") in ("failed", "unreachable")}
    unreached = [host for host in hosts if host not in gave and host not in nothing]
    drives = 0
    for host in gave:
        counted = answers[host].get("drives") or 0
        drives += counted if isinstance(counted, int) else len(counted)
    if check_mode:
        text = f"check mode: {len(gave)} of {len(hosts)} hosts would run HddID; nothing was run or stored"
    else:
        text = f"{len(gave)} of {len(hosts)} hosts gave an ID file, {drives} identified drives in all"
    stats = {"hosts": len(hosts), "gave": gave, "gave_nothing": nothing, "not_reached": unreached,
             "drives": drives, "refused": [host for host in gave if answers[host]["status"] == "refused"]}
    return text, nothing, unreached, stats


def later_batches(hosts, play_hosts, batch, tried):
    """The HOSTS of later batches than BATCH, in the play's PLAY_HOSTS order,
    that the run has not TRIED yet (under serial, the batches to come)."""
    places = [play_hosts.index(host) for host in batch if host in play_hosts]
    if not places:
        return []
    later = set(play_hosts[max(places) + 1:])
    return [host for host in hosts if host in later and host not in tried]


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        hosts = args["hosts"] if args["hosts"] is not None else list(task_vars["ansible_play_hosts_all"])
        if args["folders"]:
            # The settings check's: each folder, and a host whose hddid_store
            # names its record, as that host's tasks see it (its play's vars
            # too, which hostvars lacks).
            stores = {host: Templar(loader=self._loader, variables=variables).template(variables.get("hddid_store", ""))
                      for host, variables in settings.task_variables(self._task, {host for _, host in args["folders"]})}
            folders = [(path, stores[host] or "") for path, host in args["folders"]]
        else:
            folders = [(store.folder_path(args["collect_dir"]), args["store"])]
        changed, problems, answers, written = False, {}, None, []
        if not self._task.check_mode:
            answers = {} if args["run"] else None
            for path, record_store in folders:
                try:
                    with store.Collection(path, record_store) as collection:
                        wrote, _, failures = collection.write_files()
                        changed, problems = changed or wrote, dict(problems, **failures)
                        if args["run"]:
                            answers.update(collection.record.run_tries(args["run"]))
                        written.append(f"{path}/{table.TABLE}, the record {collection.where}")
                except (store.CollectionError, OSError) as error:
                    result.update(failed=True, msg=f"{path}/{table.TABLE} cannot be written: {error}")
                    return result
        if answers is None:
            answers = {host: task_vars["hostvars"][host].get("hddid_answer") for host in hosts}
        later = later_batches(hosts, list(task_vars.get("ansible_play_hosts_all", [])),
                              list(task_vars.get("ansible_play_batch", [])), answers)
        hosts = [host for host in hosts if host not in later]
        text, nothing, unreached, stats = summary(hosts, answers, self._task.check_mode)
        if written:
            text += ": " + "; ".join(written)
        if stats["refused"]:
            text += "; drives refused on " + ", ".join(stats["refused"])
        if nothing:
            text += ("; would give nothing: " if self._task.check_mode else "; no ID file from ") + ", ".join(nothing)
        if unreached:
            text += "; not reached in this run: " + ", ".join(unreached)
        if later:
            text += f"; {len(later)} hosts of later batches to come"
        if problems:
            text += "; host folders that could not be written: " + ", ".join(
                f"{host} ({reason})" for host, reason in sorted(problems.items()))
        tables = [f"{path}/{table.TABLE}" for path, _ in folders]
        stats.update(table=tables[0] if len(tables) == 1 else tables, table_changed=changed)
        result.update(changed=changed, msg=text,
                      ansible_stats={"data": {"hddid": stats}, "per_host": False, "aggregate": False})
        return result
