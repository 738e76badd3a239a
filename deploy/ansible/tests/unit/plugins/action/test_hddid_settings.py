"""The settings check's templating of every host's settings, without a
play: each host gets what templating it alone gives, however many hosts
share a template's values."""

import os
import unittest

import yaml
from ansible.parsing.dataloader import DataLoader
from ansible.template import Templar

from ansible_collections.hddid.fleet.plugins.action import hddid_settings
from ansible_collections.hddid.fleet.plugins.module_utils import settings

with open(os.path.join(settings.COLLECTION_ROOT, "roles/hddid/defaults/main.yml"), encoding="utf-8") as defaults:
    DEFAULTS = yaml.safe_load(defaults)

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
