# The documentation of the action plugin plugins/action/hddid_store.py,
# which runs on the controller: ansible-doc reads it here.

DOCUMENTATION = r"""
module: hddid_store
short_description: Store a Windows host's ID file, or why it gave none, in the fleet's record
description:
  - The last step of a Windows host's tasks, as the Linux host's one task stores its result.
version_added: 1.0.0
author: the HddID authors
extends_documentation_fragment:
  - hddid.fleet.record
options:
  id_file:
    description: The ID file's bytes in base64; empty where the host gave none.
    type: str
    default: ""
  disks:
    description: What the host's storage query gave of each disk.
    type: raw
    default: []
  disks_error:
    description: Why the storage query gave nothing.
    type: str
    default: ""
  reason:
    description: Why the host gave no ID file.
    type: str
    default: ""
  refusal:
    description: The program's reason where it refused drives but wrote its ID file.
    type: str
    default: ""
  unreachable:
    description: Whether the host was found unreachable.
    type: bool
    default: false
  run:
    description: The name the try is stored with.
    type: str
    default: ""
notes:
  - An action plugin, run on the controller; the collection's role calls it.
"""

EXAMPLES = r"""
- name: Store why the host gave no ID file
  hddid.fleet.hddid_store:
    reason: the program could not be copied
"""

RETURN = r"""
status:
  description: ok, refused, failed or unreachable, as M(hddid.fleet.hddid_collect) returns it.
  returned: always
  type: str
"""
