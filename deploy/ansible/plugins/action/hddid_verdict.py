"""Action hddid_verdict: the host's line in the play's recap, once the
table is written: failed with the reason for a host that gave no ID file,
unreachable for one that did not answer, so that the play ends with
Ansible's usual status.

Options: reason, unreachable (bool). Runs nothing on the host.
"""

from ansible.plugins.action import ActionBase

ARGUMENT_SPEC = {"reason": {"type": "str", "required": True}, "unreachable": {"type": "bool", "default": False}}


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        result.update(changed=False, msg=args["reason"])
        result["unreachable" if args["unreachable"] else "failed"] = True
        return result
