"""The collection on the controller: each host's last good ID file, its
history and its last try, stored as each host's result arrives.

    COLLECTION/
      fleet.csv                     the table over all stored hosts
      <host>/HddID.txt              the last good ID file, byte for byte
      <host>/history/HddID.<time>.txt   each ID file that differed from the
                                    one before, named by when it was collected
      <host>/state.json             the last try and the last good drives
      .refused/<hash>.json          the last try of a name that has no folder
      .hddid.lock                   held while anything here changes

Everything is opened from the collection's own folder descriptor and never
through a link: a link planted in the collection is refused, not followed.
The folder must be the running user's and writable by no one else.
"""

import contextlib
import datetime
import errno
import fcntl
import hashlib
import json
import os
import secrets
import stat
import time

from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files
from ansible_collections.hddid.fleet.plugins.module_utils import names

CURRENT = "HddID.txt"
# What the second version moved a failed host's file to.
MOVED_ASIDE = "HddID.old.txt"
STATE = "state.json"
HISTORY = "history"
REFUSED = ".refused"
LOCK = ".hddid.lock"
# A state is a few hundred bytes, or some 7 MB with the largest list of
# disks a host may send; this only keeps a planted file from costing more.
STATE_LIMIT = 16 << 20
LOCK_SECONDS = 120

_DIRECTORY = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# O_NONBLOCK: a FIFO planted in a file's place is not waited on.
_READ = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class CollectionError(Exception):
    """The collection itself cannot be used: every host's result depends on it."""


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _mtime(descriptor):
    when = datetime.datetime.fromtimestamp(os.fstat(descriptor).st_mtime, datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def read_file(folder, name, limit):
    """The bytes of the regular file NAME in the folder descriptor FOLDER
    (at most LIMIT + 1 of them), or None if there is none. Raises OSError
    for a link or anything else that is not a regular file."""
    try:
        descriptor = os.open(name, _READ, dir_fd=folder)
    except FileNotFoundError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", name)
        chunks, left = [], limit + 1
        while left > 0:
            chunk = os.read(descriptor, min(left, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)
    finally:
        os.close(descriptor)


def replace_file(folder, name, content):
    """Puts CONTENT in place of NAME in the folder descriptor FOLDER through
    a new file renamed over it, so that a reader never sees half a file and
    a failure leaves the old one. The new file takes the umask's mode; a
    link at NAME is replaced, not followed."""
    for _ in range(100):
        temporary = f".hddid.{secrets.token_hex(8)}.new"
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                                 0o666, dir_fd=folder)
            break
        except FileExistsError:
            continue
    else:
        raise OSError(errno.EEXIST, "no free name for a new file", name)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(content)
            file.flush()
            os.fsync(file.fileno())
        os.rename(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary, dir_fd=folder)
        raise


def open_folder(parent, name, create):
    """A descriptor of the folder NAME in PARENT, made if CREATE; never
    through a link."""
    try:
        return os.open(name, _DIRECTORY, dir_fd=parent)
    except FileNotFoundError:
        if not create:
            raise
    with contextlib.suppress(FileExistsError):
        os.mkdir(name, 0o777, dir_fd=parent)
    return os.open(name, _DIRECTORY, dir_fd=parent)


def _refused_name(host):
    return hashlib.sha256(host.encode("utf-8", "surrogatepass")).hexdigest()[:32] + ".json"


def _safety_problem(info):
    if info.st_uid != os.geteuid():
        return f"it belongs to user {info.st_uid}, not to the user running the play ({os.geteuid()})"
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return f"others may write to it (mode {stat.S_IMODE(info.st_mode):o})"
    return ""


class Collection:
    """The collection folder at PATH, made if missing, held open."""

    def __init__(self, path):
        self.path = path
        try:
            os.makedirs(path, exist_ok=True)
            self.root = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise CollectionError(f"the collection folder {path} cannot be used: {error.strerror}") from error
        problem = _safety_problem(os.fstat(self.root))
        if problem:
            os.close(self.root)
            raise CollectionError(f"the collection folder {path} is refused: {problem}")

    def close(self):
        os.close(self.root)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    @contextlib.contextmanager
    def locked(self):
        """Held while a host's result or the table is put in place, so that
        the table is always written from whole results, by whichever run
        writes it last."""
        descriptor = os.open(LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666, dir_fd=self.root)
        try:
            deadline = time.monotonic() + LOCK_SECONDS
            while True:
                try:
                    fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        raise CollectionError(f"the collection folder {self.path} stayed locked for "
                                              f"{LOCK_SECONDS} s by another run") from None
                    time.sleep(0.02)
            yield
        finally:
            os.close(descriptor)

    def host_names(self):
        """The names of the hosts with a folder, as the file system keeps them."""
        return [name for name in os.listdir(self.root) if not names.name_problem(name)]

    def refusal(self, host, inventory):
        """Why HOST gets no folder here, or ''."""
        return names.name_problem(host) or names.case_problem(host, self.host_names(), inventory)

    # A host's state: host, tried, status (ok, refused, failed or
    # unreachable), reason, collected (when the last good ID file came, or
    # ''), drives (its drives, as disks.paired gives them) and disks (its
    # other disks from the same collection, as disks.paired gives them).

    def _load(self, folder, host):
        """The host's state in FOLDER, or one made from its ID file where it
        has none yet (a collection of the second version), or None."""
        with contextlib.suppress(ValueError, OSError):
            state = json.loads(read_file(folder, STATE, STATE_LIMIT) or b"null")
            if isinstance(state, dict) and isinstance(state.get("drives"), list) and isinstance(
                    state.get("disks", []), list):
                return state
        for name in (CURRENT, MOVED_ASIDE):
            with contextlib.suppress(ValueError, OSError):
                content = read_file(folder, name, id_files.ID_FILE_LIMIT)
                if content is None:
                    continue
                descriptor = os.open(name, _READ, dir_fd=folder)
                try:
                    collected = _mtime(descriptor)
                finally:
                    os.close(descriptor)
                if name == MOVED_ASIDE and read_file(folder, CURRENT, 0) is None:
                    os.rename(MOVED_ASIDE, CURRENT, src_dir_fd=folder, dst_dir_fd=folder)
                return {"host": host, "tried": collected, "status": "ok", "reason": "", "collected": collected,
                        "drives": id_files.drives(content)}
        return None

    def record(self, host, tried, status, reason="", id_file=None, run="", disks=(), drives=None):
        """Stores a try of HOST: its ID file's bytes (and DRIVES, by default
        the file's) and its other DISKS where it gave the file, else the
        REASON beside its last good drives and disks, which stay. RUN names
        the task that tried.
        Returns the state before (or None) and after. Raises OSError or
        ValueError for what stops this host's result being stored."""
        with self.locked():
            folder = open_folder(self.root, host, create=True)
            try:
                before = self._load(folder, host)
                after = {"host": host, "run": run, "tried": tried, "status": status, "reason": reason,
                         "collected": (before or {}).get("collected", ""), "drives": (before or {}).get("drives", []),
                         "disks": (before or {}).get("disks", [])}
                if id_file is not None:
                    after.update(collected=tried, drives=id_files.drives(id_file) if drives is None else drives,
                                 disks=list(disks))
                    if read_file(folder, CURRENT, id_files.ID_FILE_LIMIT) != id_file:
                        history = open_folder(folder, HISTORY, create=True)
                        try:
                            replace_file(history, f"HddID.{tried.replace('-', '').replace(':', '')}.txt", id_file)
                        finally:
                            os.close(history)
                        replace_file(folder, CURRENT, id_file)
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(MOVED_ASIDE, dir_fd=folder)
                replace_file(folder, STATE, json.dumps(after, indent=1).encode("utf-8") + b"\n")
            finally:
                os.close(folder)
            # A try that could not be stored in the folder before.
            with contextlib.suppress(OSError):
                os.unlink(f"{REFUSED}/{_refused_name(host)}", dir_fd=self.root)
        return before, after

    def record_refused(self, host, tried, reason, run=""):
        """Stores a try of a name that has no folder here, or whose folder
        cannot take it."""
        with self.locked():
            folder = open_folder(self.root, REFUSED, create=True)
            try:
                state = {"host": host, "run": run, "tried": tried, "status": "failed", "reason": reason,
                         "collected": "", "drives": [], "disks": []}
                replace_file(folder, _refused_name(host), json.dumps(state, indent=1).encode("utf-8") + b"\n")
            finally:
                os.close(folder)

    def run_of(self, host):
        """The run that stored HOST's last try, or ''."""
        with contextlib.suppress(OSError, ValueError, TypeError, AttributeError):
            if names.name_problem(host):
                folder, name = open_folder(self.root, REFUSED, create=False), _refused_name(host)
            else:
                folder, name = open_folder(self.root, host, create=False), STATE
            try:
                return json.loads(read_file(folder, name, STATE_LIMIT) or b"{}").get("run", "")
            finally:
                os.close(folder)
        return ""

    def states(self):
        """Every stored host's state (hosts whose folder cannot be read are
        left out), and the names of host folders that have none."""
        states, without = [], []
        for host in sorted(self.host_names()):
            try:
                folder = open_folder(self.root, host, create=False)
            except OSError:
                without.append(host)
                continue
            try:
                state = self._load(folder, host)
            finally:
                os.close(folder)
            if state is None:
                without.append(host)
            else:
                states.append(state)
        with contextlib.suppress(OSError):
            folder = open_folder(self.root, REFUSED, create=False)
            try:
                for name in sorted(os.listdir(folder)):
                    with contextlib.suppress(ValueError, OSError):
                        state = json.loads(read_file(folder, name, STATE_LIMIT) or b"null")
                        if isinstance(state, dict) and isinstance(state.get("host"), str):
                            states.append(state)
            finally:
                os.close(folder)
        return states, without

    def read(self, name, limit):
        return read_file(self.root, name, limit)

    def replace(self, name, content):
        replace_file(self.root, name, content)

    def set_aside(self, name, new_name):
        os.rename(name, new_name, src_dir_fd=self.root, dst_dir_fd=self.root)
