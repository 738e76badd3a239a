"""Action hddid_store: a Windows host's last step, on the controller: stores
the ID file its tasks read back, or why it gave none, in the collection,
as the Linux hosts' one task does.

Options: collect_dir and store (as hddid_collect's), id_file (base64; empty when the host gave none),
disks (what the host's storage query gave of each disk, as
disks.from_storage_query reads it) or disks_error (why it gave nothing),
reason (why it gave no ID file), refusal (the program's reason where it
refused drives but wrote its ID file), unreachable (bool), run (as
hddid_collect's). Returns what hddid_collect returns.
"""

import base64
import binascii

from ansible.plugins.action import ActionBase

from ansible_collections.hddid.fleet.plugins.module_utils import disks as disk_lists
from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files
from ansible_collections.hddid.fleet.plugins.module_utils import results, store
from ansible_collections.hddid.fleet.plugins.module_utils.results import failed

ARGUMENT_SPEC = {
    "collect_dir": {"type": "str", "default": ""},
    "store": {"type": "str", "default": "", "no_log": True},
    "id_file": {"type": "str", "default": ""},
    # Whatever the host sent: disks.from_storage_query tells a list of
    # disks from anything else.
    "disks": {"type": "raw", "default": []},
    "disks_error": {"type": "str", "default": ""},
    "reason": {"type": "str", "default": ""},
    "refusal": {"type": "str", "default": ""},
    "unreachable": {"type": "bool", "default": False},
    "run": {"type": "str", "default": ""},
}


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = False
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        host, tried = task_vars["inventory_hostname"], store.now()
        content, disks = None, []
        if args["reason"]:
            outcome = failed(id_files.host_text(args["reason"]), "unreachable" if args["unreachable"] else "failed")
        else:
            try:
                content = base64.b64decode(args["id_file"], validate=True)
                id_files.drives(content)
                outcome = {"status": "ok", "msg": "HddID.exe ran"}
                if args["refusal"]:
                    refusal = " ".join(id_files.host_text(args["refusal"]).split())[:2000]
                    outcome.update(failed(refusal, "refused"), refusal=refusal)
                if args["disks_error"]:
                    error = " ".join(id_files.host_text(args["disks_error"]).split())[:2000]
                    disks = disk_lists.listing_problem(disk_lists.STORAGE_QUERY, f"the storage query failed: {error}")
                else:
                    disks = disk_lists.from_storage_query(args["disks"])
            except (binascii.Error, ValueError) as error:
                content = None
                outcome = failed(f"the host's ID file is unusable: {error}: nothing stored")
        collection, problem = results.open_collection(store.folder_path(args["collect_dir"]), args["store"])
        if problem:
            result.update(problem)
            return result
        with collection:
            run = results.run_name(args["run"], self._task)
            try:
                result.update(results.refused(collection, host, list(task_vars["groups"]["all"]), tried, run)
                              or results.stored(collection, host, tried, outcome, content, run, disks,
                                                task_vars.get("ansible_play_batch", ())))
            except store.CollectionError as error:
                result.update(failed(str(error)))
        return result
