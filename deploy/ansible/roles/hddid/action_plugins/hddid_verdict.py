"""Action hddid_verdict: the host's line in the play's recap once fleet.csv
is written. Ok for a host that gave an ID file (or was left alone in check
mode), failed with the reason for one that did not, and unreachable for one
that did not answer, so that the play ends with Ansible's usual status.

Options: reason (empty when the host gave its file), unreachable (bool).
Runs nothing on the host.
"""

from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("reason", "unreachable"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        reason = self._task.args.get("reason") or ""
        result["changed"] = False
        if not reason:
            result["msg"] = "gave an ID file"
        elif boolean(self._task.args.get("unreachable", False)):
            result.update(unreachable=True, msg=reason)
        else:
            result.update(failed=True, msg=reason)
        return result
