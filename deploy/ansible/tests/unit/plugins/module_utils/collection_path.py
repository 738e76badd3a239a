"""Where a test's own Python process finds the collection: the folder that
holds ansible_collections/, as this run imported it."""

import pathlib

from ansible_collections.hddid.fleet.plugins.module_utils import store

# plugins/module_utils/store.py, three folders below ansible_collections/.
IMPORT_PATH = str(pathlib.Path(store.__file__).parents[5])
