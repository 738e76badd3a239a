"""The role's settings as the controller checks them before any host is
contacted, and as each host's action reads them."""

import errno
import os

from ansible_collections.hddid.fleet.plugins.module_utils import record

# The programs of the checkout the collection lives in, when the play names
# none: the release build's and the Windows build's.
DEFAULT_PROGRAMS = {
    "linux": "build/release/src/platform/linux/HddID",
    "windows": "build/windows/src/platform/windows/HddID.exe",
}
SETTING_NAMES = {"linux": "hddid_program", "windows": "hddid_windows_program"}
COLLECTION_ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
# What marks the collection's folder as deploy/ansible of a checkout.
CHECKOUT = os.path.normpath(os.path.join(COLLECTION_ROOT, "..", ".."))


def task_variables(task, hosts):
    """Each of HOSTS' variables, as (host, variables), as Ansible gives them
    to TASK (an action's) of its play for that host: the role's defaults,
    the inventory's, the play's and the task's vars, extra vars."""
    manager = task.get_variable_manager()
    for host in hosts:
        # 2.14 gives an action a host's object (which its variables need) nowhere else.
        found = manager._inventory.get_host(host)  # pylint: disable=protected-access
        yield host, manager.get_vars(play=task.play, host=found, task=task, include_hostvars=False,
                                     include_delegate_to=False)


def in_checkout():
    return os.path.isfile(os.path.join(CHECKOUT, "CMakeLists.txt")) and os.path.isdir(
        os.path.join(CHECKOUT, "src", "platform"))


def program_path(given, system):
    """The program to send to a host of SYSTEM (linux or windows): GIVEN,
    or where it is empty, the build of the checkout that holds the
    collection (deploy/ansible in the repository), or '' for an installed
    collection, which holds none."""
    if given:
        return given
    if not in_checkout():
        return ""
    return os.path.join(CHECKOUT, DEFAULT_PROGRAMS[system])


def program_problem(path, system="linux"):
    """Why the program at PATH cannot be sent, or ''."""
    setting = SETTING_NAMES[system]
    if not path:
        return (f"no program to send is named: set {setting} to the HddID program for the hosts (an installed "
                f"collection holds none)")
    try:
        if not os.path.isfile(path):
            os.stat(path)
            return f"the program to send, {path}, is not a file"
        with open(path, "rb") as file:
            file.read(1)
    except OSError as error:
        if path == program_path("", system) and error.errno == errno.ENOENT:
            return (f"the checkout's build of the program, {path}, is not there: build it (cmake --preset "
                    f"{'windows' if system == 'windows' else 'release'} && cmake --build --preset "
                    f"{'windows' if system == 'windows' else 'release'}) or set {setting}")
        return f"the program to send cannot be read on the controller: {path}: {error.strerror}"
    return ""


def store_problem(store):
    """Why hddid_store STORE names no record, or ''."""
    if not store or record.is_postgresql(store):
        return ""
    return (f"hddid_store must be empty (SQLite in the collection folder) or a PostgreSQL URI "
            f"(postgresql://...), not one that begins {store.split(':', 1)[0][:20]!r}")


def folders_problem(folders):
    """Why FOLDERS (where a host's run folder may go) cannot be used, or ''."""
    if not folders:
        return "no folder is given where the program may run on a host (hddid_remote_dir, hddid_remote_dirs)"
    for folder in folders:
        if folder != "~" and not folder.startswith("/"):
            return (f"a folder where the program may run on a host must be ~ or an absolute path, "
                    f"not {folder!r} (hddid_remote_dir, hddid_remote_dirs)")
        if "\n" in folder or "\0" in folder:
            return f"a folder where the program may run on a host has a line break or NUL: {folder!r}"
    return ""


def timeout_problem(seconds):
    if seconds < 2:
        return f"hddid_timeout must be at least 2 seconds, not {seconds}"
    return ""


# What a host's task needs besides the program's run (the connection, the
# program's transfer and check, the answer back), which does not grow with
# the timeout.
ANSWER_SECONDS = 5


def program_seconds(task_seconds):
    """How long the program may run on a host: the task's time less a tenth
    of it, or less ANSWER_SECONDS where that is more, so the host ends it
    and says so before the controller gives up."""
    return max(1, task_seconds - max(ANSWER_SECONDS, task_seconds // 10))
