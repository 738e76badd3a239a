# The documentation of the action plugin plugins/action/hddid_settings.py,
# which runs on the controller: ansible-doc reads it here.

DOCUMENTATION = r"""
module: hddid_settings
short_description: Check the fleet role's settings of every host before any host is contacted
description:
  - Checks every host's variables against the role's argument_specs, then the program each host would get, its
    folders, its timeout, the collection folder and the record, and fails with one message naming the hosts.
  - Outside check mode it makes the collection folder and its record where missing.
version_added: 1.0.0
author: the HddID authors
options: {}
attributes:
  check_mode:
    support: full
notes:
  - An action plugin, run on the controller; the collection's role calls it once, on the controller.
"""

EXAMPLES = r"""
- name: Check the settings of every host before any is contacted
  hddid.fleet.hddid_settings:
  run_once: true
  delegate_to: localhost
"""

RETURN = r"""
hosts:
  description: The play's hosts.
  returned: success
  type: list
  elements: str
windows:
  description: Those of them worked with the Windows modules.
  returned: success
  type: list
  elements: str
run:
  description: The run's name, which each host's try is stored with.
  returned: success
  type: str
"""
