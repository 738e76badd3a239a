"""The run's summary, read from the tries the run stored, without a play."""

import tempfile
import unittest

from ansible_collections.hddid.fleet.plugins.action import hddid_table
from ansible_collections.hddid.fleet.plugins.module_utils import store

T1, T2 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z"


class SummaryTest(unittest.TestCase):
    def test_a_run_s_summary_is_its_own_tries_whatever_another_run_stored_since(self):
        with tempfile.TemporaryDirectory() as folder, store.Collection(folder) as collection:
            collection.record_try("ok", "this", T2, "ok", "", b"M\r\nS\r\nN\r\nT\r\n")
            collection.record_try("refused", "this", T2, "refused", "HddID exited with status 1: drive 1", b"M\r\nS\r\n")
            collection.record_try("failed", "this", T2, "failed", "HddID exited with status 1")
            collection.record_try("down", "this", T2, "unreachable", "unreachable: refused")
            collection.record_try("earlier", "before", T1, "ok", "", b"")
            collection.record_try("../x", "this", T2, "failed", "the name may not name a folder")
            # Another run at once, over some of the same hosts, after this one.
            collection.record_try("ok", "other", T2, "unreachable", "unreachable: refused")
            collection.record_try("failed", "other", T2, "ok", "", b"")
            answers = collection.record.run_tries("this")
        hosts = ["ok", "refused", "failed", "down", "earlier", "../x", "never"]
        text, nothing, unreached, stats = hddid_table.summary(hosts, answers, False)
        # A host whose program refused drives gave the file of the others.
        self.assertEqual(text, "2 of 7 hosts gave an ID file, 3 identified drives in all")
        self.assertEqual(nothing, {"failed": "HddID exited with status 1", "down": "unreachable: refused",
                                   "../x": "the name may not name a folder"})
        self.assertEqual(unreached, ["earlier", "never"])
        self.assertEqual((stats["gave"], stats["refused"]), (["ok", "refused"], ["refused"]))

    def test_under_serial_a_batch_s_summary_leaves_later_batches_to_come(self):
        play = ["a", "b", "c", "d", "e"]
        cases = [
            # batch, hosts the run has tried, the later ones not yet tried
            (["a", "b"], {"a", "b"}, ["c", "d", "e"]),
            (["c", "d"], {"a", "b", "c"}, ["e"]),  # d failed on the way: it is this batch's
            (["e"], {"a", "b", "c", "d", "e"}, []),
            ([], set(), []),
        ]
        for batch, tried, later in cases:
            with self.subTest(batch):
                self.assertEqual(hddid_table.later_batches(play, play, batch, tried), later)
