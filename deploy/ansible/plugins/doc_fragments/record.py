# The options of every action that reaches the fleet's record, documented
# once: each action's page takes them (extends_documentation_fragment).


class ModuleDocFragment:
    DOCUMENTATION = r"""
options:
  collect_dir:
    description: The collection folder; empty for the user's data folder, a relative one from the working folder.
    type: str
    default: ""
  store:
    description: The record; empty for SQLite in the collection folder, or a PostgreSQL URI.
    type: str
    default: ""
"""
