# The documentation of the action plugin plugins/action/hddid_retire.py,
# which runs on the controller: ansible-doc reads it here.

DOCUMENTATION = r"""
module: hddid_retire
short_description: Retire hosts from the fleet's table, keeping their history in the record
description:
  - Their rows leave fleet.csv and their folders go; the record keeps their tries and collections, marked retired.
    A retired host that is tried again is in the fleet again.
version_added: 2.0.0
author: the HddID authors
extends_documentation_fragment:
  - hddid.fleet.record
options:
  hosts:
    description: The hosts to retire.
    type: list
    elements: str
    default: []
  before:
    description: A date (2026-01-31) or UTC time (2026-01-31T12:00:00Z); every host last tried before it is retired.
    type: str
    default: ""
notes:
  - An action plugin, run on the controller; the collection's playbook hddid.fleet.retire calls it.
"""

EXAMPLES = r"""
- name: Retire two hosts and every host not tried this year
  hddid.fleet.hddid_retire:
    hosts: [db1, db2]
    before: "2027-01-01"
"""

RETURN = r"""
retired:
  description: The hosts retired.
  returned: success
  type: list
  elements: str
"""
