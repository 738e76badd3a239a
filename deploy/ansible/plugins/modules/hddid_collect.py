# The documentation of the action plugin plugins/action/hddid_collect.py,
# which runs on the controller: ansible-doc reads it here, as collections
# document their action plugins.

DOCUMENTATION = r"""
module: hddid_collect
short_description: Run HddID on a Linux host in one command and store its drives in the fleet's record
description:
  - Sends the program on the command's standard input; the host, as root through become, puts it in a private
    folder, checks its SHA-256, runs it, sends back its ID file and what sysfs and udev's database hold of each
    whole disk, and removes the folder. No Python is needed on the host.
  - Each of the program's drives is paired with the disk it was read from by the program's order of disks.
    A host whose program refused drives (it ended with status 1 but wrote its ID file) is stored as one that
    gave its file, its status C(refused), and its task fails with the program's reason.
  - The host's result is stored in the record as it comes, one transaction, and its folder in the collection
    folder is written from it.
  - In check mode it only logs in as root and says which folder the program would run in.
version_added: 1.0.0
author: the HddID authors
extends_documentation_fragment:
  - hddid.fleet.record
options:
  program:
    description: The program on the controller; empty for the release build of the checkout the collection is in.
    type: str
    default: ""
  remote_dir:
    description: A folder of the host to try first for the program's private folder.
    type: str
    default: ""
  remote_dirs:
    description: The folders tried next, in order; C(~) is the home of the user the program runs as.
    type: list
    elements: str
    default: []
  timeout:
    description: The task's seconds; the program is stopped on the host a tenth earlier, or 5 s where that is more.
    type: int
    required: true
  run:
    description: The name the try is stored with (the settings check's for the run).
    type: str
    default: ""
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
notes:
  - An action plugin, run on the controller; the collection's role calls it.
"""

EXAMPLES = r"""
- name: Run HddID as root in a private folder, store its ID file and disks
  hddid.fleet.hddid_collect:
    collect_dir: /srv/hddid
    timeout: 300
  become: true
"""

RETURN = r"""
status:
  description: ok, refused, failed or unreachable.
  returned: always
  type: str
tried:
  description: When the host was tried (UTC, ISO 8601).
  returned: always
  type: str
drives:
  description: The program's drives (position, model, serial, device).
  returned: when the host gave its ID file
  type: list
  elements: dict
disks:
  description: The host's other disks (kind, source, vendor, model, serial, reason, device).
  returned: when the host gave its ID file
  type: list
  elements: dict
"""
