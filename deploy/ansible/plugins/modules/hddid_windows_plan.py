# The documentation of the action plugin plugins/action/hddid_windows_plan.py,
# which runs on the controller: ansible-doc reads it here.

DOCUMENTATION = r"""
module: hddid_windows_plan
short_description: Check a Windows host's name and find the program to send, before the host is contacted
version_added: 1.0.0
author: the HddID authors
options:
  program:
    description: The program on the controller; empty for the Windows build of the checkout.
    type: str
    default: ""
notes:
  - An action plugin, run on the controller; the collection's role calls it.
"""

EXAMPLES = r"""
- name: Check the host's name and find the program to send
  hddid.fleet.hddid_windows_plan:
"""

RETURN = r"""
program:
  description: The program to send.
  returned: success
  type: str
id_file_limit:
  description: The most bytes an ID file holds.
  returned: success
  type: int
disk_limit:
  description: How many disks to list at most.
  returned: success
  type: int
"""
