# The documentation of the action plugin plugins/action/hddid_table.py,
# which runs on the controller: ansible-doc reads it here.

DOCUMENTATION = r"""
module: hddid_table
short_description: Write fleet.csv and the host folders from the fleet's record and sum up the run
description:
  - Writes the collection folder's files from the record (fleet.csv over every host in the fleet, each host's
    folder where it differs) and gives the run's summary, from the run's own tries, also as the run's statistic
    C(hddid) (set_stats).
  - Changed where fleet.csv's bytes changed, that is where a host's drives, disks, status or reason did.
version_added: 1.0.0
author: the HddID authors
extends_documentation_fragment:
  - hddid.fleet.record
options:
  folders:
    description: The settings check's folders, each a path and a host whose C(hddid_store) names its record.
    type: list
    elements: list
  hosts:
    description: The hosts the summary is over; by default the play's.
    type: list
    elements: str
  run:
    description: The run whose tries the summary is made of.
    type: str
attributes:
  check_mode:
    support: full
notes:
  - An action plugin, run on the controller; the collection's role calls it.
"""

EXAMPLES = r"""
- name: Write fleet.csv over every host in the fleet
  hddid.fleet.hddid_table:
    collect_dir: /srv/hddid
  run_once: true
"""

RETURN = r"""
msg:
  description: The run's summary.
  returned: always
  type: str
"""
