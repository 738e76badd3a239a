"""The controller's own steps of a run, without a play: each host's settings
templated as its own tasks would see them, however many hosts share a
template's values, and the run's summary read from the tries the run
stored."""

import pathlib
import tempfile
import unittest

import yaml
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

COLLECTION = pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible"
# Ansible's own loader, as a play has it, over the checkout's collections/.
_AnsibleCollectionFinder(paths=[str(COLLECTION / "collections")])._install()
from ansible.parsing.dataloader import DataLoader  # noqa: E402
from ansible.template import Templar  # noqa: E402
from ansible_collections.hddid.fleet.plugins.action import hddid_settings, hddid_table  # noqa: E402
from ansible_collections.hddid.fleet.plugins.module_utils import store  # noqa: E402

DEFAULTS = yaml.safe_load((COLLECTION / "roles/hddid/defaults/main.yml").read_text())
T1, T2 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z"

# A value, and each host's own variables beside it.
TEMPLATES = [
    ("the role's rule for a Windows host", DEFAULTS["hddid_windows"],
     [{}, {"ansible_connection": "winrm"}, {"ansible_shell_type": "powershell"}, {}, {"ansible_connection": "ssh"}]),
    ("the host's own name", "{{ inventory_hostname }}/x", [{}, {}, {}]),
    ("a variable that is a template itself", "{{ base }}/x",
     [{"base": "{{ inventory_hostname }}"}, {"base": "{{ inventory_hostname }}"}, {"base": "/same"}]),
    ("a lookup of a variable by name", "{{ lookup('vars', 'folder') }}", [{"folder": "/a"}, {"folder": "/b"}]),
    ("a list with templates in it", ["{{ inventory_hostname }}", "/tmp"], [{}, {}]),
    ("a folder beside the playbook", DEFAULTS["hddid_collect_dir"], [{}, {}, {"playbook_dir": "/other"}]),
    ("no template", "/var/tmp", [{}, {}]),
]


class HostTemplarTest(unittest.TestCase):
    def test_each_host_gets_what_templating_it_alone_gives(self):
        loader = DataLoader()
        for name, value, hosts in TEMPLATES:
            with self.subTest(name):
                templar = hddid_settings.HostTemplar(loader)
                for number, own in enumerate(hosts):
                    variables = dict({"inventory_hostname": f"host{number}", "playbook_dir": "/play"}, **own)
                    alone = Templar(loader=loader, variables=variables).template(value)
                    self.assertEqual(templar.template(value, variables), alone, f"host{number}")

    def test_hosts_that_give_a_template_the_same_values_share_one_templating(self):
        templar = hddid_settings.HostTemplar(DataLoader())
        calls = []
        template = templar.templar.template
        templar.templar.template = lambda value: calls.append(value) or template(value)
        for number in range(100):
            variables = {"inventory_hostname": f"host{number}", "ansible_connection": "winrm" if number % 10 else "ssh"}
            templar.template(DEFAULTS["hddid_windows"], variables)
        # Templating a template also templates each variable it reads.
        self.assertEqual(calls.count(DEFAULTS["hddid_windows"]), 2)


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


if __name__ == "__main__":
    unittest.main()
