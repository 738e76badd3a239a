"""Action hddid_retire: retires hosts from the fleet, on the controller:
their rows leave fleet.csv and their folders go, while the record keeps
their tries and collections, marked retired. A retired host that is tried
again is in the fleet again.

Options: collect_dir and store (as hddid_collect's), hosts (names to
retire) and before (a date, 2026-01-31, or a UTC time,
2026-01-31T12:00:00Z: every host whose last try came before it). Returns
retired, the hosts retired; changed where there were any.
"""

import re

from ansible.plugins.action import ActionBase

from ansible_collections.hddid.fleet.plugins.module_utils import store

ARGUMENT_SPEC = {"collect_dir": {"type": "str", "default": ""}, "store": {"type": "str", "default": "", "no_log": True},
                 "hosts": {"type": "list", "elements": "str", "default": []}, "before": {"type": "str", "default": ""}}
MOMENT = re.compile(r"\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}:\d{2}Z)?")


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = False
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        before = args["before"]
        if before and not MOMENT.fullmatch(before):
            result.update(failed=True, msg=f"before must be a date (2026-01-31) or a UTC time "
                                           f"(2026-01-31T12:00:00Z), not {before!r}: nothing retired")
            return result
        if len(before) == len("2026-01-31"):
            before += "T00:00:00Z"
        if not args["hosts"] and not before:
            result.update(failed=True, msg="name the hosts to retire (hosts) or a time (before): nothing retired")
            return result
        path = store.folder_path(args["collect_dir"])
        try:
            with store.Collection(path, args["store"]) as collection:
                retired = collection.retire(args["hosts"], before, store.now())
                where = collection.where
        except (store.CollectionError, OSError) as error:
            result.update(failed=True, msg=f"nothing retired: {error}")
            return result
        unknown = sorted(set(args["hosts"]) - set(retired))
        text = f"retired {len(retired)} hosts from the fleet of {where}" + (": " + ", ".join(retired) if retired else "")
        if unknown:
            text += "; not in the fleet (never tried, or retired already): " + ", ".join(unknown)
        result.update(changed=bool(retired), retired=retired, msg=text)
        return result
