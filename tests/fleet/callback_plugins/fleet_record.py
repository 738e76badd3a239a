"""What the fleet test needs to know of a playbook run, as JSON in the file
named by FLEET_RECORD: the plays' wall time (from the first play's start),
each host's own time (the sum, over its tasks, of the time from the task's
start on that host to its result)."""

import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "fleet_record"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self, display=None):
        super().__init__(display)
        self.play_started = None
        self.task_started = {}
        self.host_seconds = {}

    def v2_playbook_on_play_start(self, play):
        if self.play_started is None:
            self.play_started = time.monotonic()

    def v2_runner_on_start(self, host, task):
        self.task_started[(host.get_name(), task._uuid)] = time.monotonic()

    def _task_ended(self, result, **_):
        host = result._host.get_name()
        started = self.task_started.pop((host, result._task._uuid), None)
        if started is not None:
            self.host_seconds[host] = self.host_seconds.get(host, 0.0) + time.monotonic() - started

    v2_runner_on_ok = _task_ended
    v2_runner_on_failed = _task_ended
    v2_runner_on_unreachable = _task_ended
    v2_runner_on_skipped = _task_ended

    def v2_playbook_on_stats(self, stats):
        record = {
            "play_seconds": time.monotonic() - self.play_started,
            "host_seconds": self.host_seconds,
        }
        with open(os.environ["FLEET_RECORD"], "w", encoding="utf-8") as file:
            json.dump(record, file, indent=1)
