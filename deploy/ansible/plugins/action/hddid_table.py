"""Action hddid_table: writes fleet.csv from what the collection holds and
sums up this run, on the controller, once per batch of hosts.

Every host's result was stored as it came, so the table is whole whatever
the strategy, the batch or a host lost on the way: each write takes every
stored host, and the last one has the whole truth. The summary is this
run's: each host's try as the run stored it (the states the table is
written from, those of the run named), or in check mode, or with no run
named, each host's registered hddid_answer (which costs all of a host's
variables to read); it is also the run's statistic hddid (set_stats), for
AWX and ansible-runner's artifacts.

Options: collect_dir, hosts (those the summary is over; by default the
play's, the collection's playbook gives those of its first play), run
(what the settings check named this run, as each host's try was stored
with). Changed when the table's bytes changed (Ansible credits a run-once
task to the first host still in the play, so never to one found
unreachable). In check mode it writes nothing.
"""

from ansible.plugins.action import ActionBase

from ansible_collections.hddid.fleet.plugins.module_utils import store, table

ARGUMENT_SPEC = {"collect_dir": {"type": "str", "required": True}, "hosts": {"type": "list", "elements": "str"},
                 "run": {"type": "str"}}


def stored_answers(states, run):
    """The tries RUN stored, by host, as summary() reads an answer."""
    return {state["host"]: {"status": state.get("status"), "msg": state.get("reason", ""),
                            "drives": state.get("drives", [])} for state in states if state.get("run") == run}


def summary(hosts, answers, check_mode):
    """The run's summary over HOSTS, each with its registered answer."""
    gave = [host for host in hosts if (answers.get(host) or {}).get("status") in ("ok", "refused")]
    nothing = {host: answers[host]["msg"] for host in hosts
               if (answers.get(host) or {}).get("status") in ("failed", "unreachable")}
    unreached = [host for host in hosts if host not in gave and host not in nothing]
    drives = sum(len(answers[host].get("drives", [])) for host in gave)
    if check_mode:
        text = f"check mode: {len(gave)} of {len(hosts)} hosts would run HddID; nothing was run or stored"
    else:
        text = f"{len(gave)} of {len(hosts)} hosts gave an ID file, {drives} identified drives in all"
    stats = {"hosts": len(hosts), "gave": gave, "gave_nothing": nothing, "not_reached": unreached,
             "drives": drives, "refused": [host for host in gave if answers[host]["status"] == "refused"]}
    return text, nothing, unreached, stats


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        hosts = args["hosts"] if args["hosts"] is not None else list(task_vars["ansible_play_hosts_all"])
        path = self._loader.path_dwim(args["collect_dir"])
        changed, aside, states = False, "", None
        if not self._task.check_mode:
            try:
                with store.Collection(path) as collection:
                    changed, aside, states = table.rewrite(collection, store.now())
            except (store.CollectionError, OSError) as error:
                result.update(failed=True, msg=f"{path}/{table.TABLE} cannot be written: {error}")
                return result
        if states is not None and args["run"]:
            answers = stored_answers(states, args["run"])
        else:
            answers = {host: task_vars["hostvars"][host].get("hddid_answer") for host in hosts}
        text, nothing, unreached, stats = summary(hosts, answers, self._task.check_mode)
        if states is not None:
            text += f": {path}/{table.TABLE}"
        if stats["refused"]:
            text += "; drives refused on " + ", ".join(stats["refused"])
        if nothing:
            text += ("; would give nothing: " if self._task.check_mode else "; no ID file from ") + ", ".join(nothing)
        if unreached:
            text += "; not reached in this run: " + ", ".join(unreached)
        if aside:
            text += f"; the earlier {table.TABLE} could not be read and is kept as {aside}"
        stats.update(table=f"{path}/{table.TABLE}", table_changed=changed)
        result.update(changed=changed, msg=text,
                      ansible_stats={"data": {"hddid": stats}, "per_host": False, "aggregate": False})
        return result
