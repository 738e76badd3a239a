"""The collection folder on the controller: the fleet's files, each written
from the record (record.py) after the record took what it holds.

    COLLECTION/
      fleet.sqlite (-wal, -shm)         the record, where hddid_store is empty
      fleet.csv                         the table over every host in the fleet
      <host>/HddID.txt                  the host's last good ID file, byte for byte
      <host>/history/HddID.<time>.txt   each ID file that differed from the one
                                        before, named by when it first came
      .hddid.folder                     this folder's name in the record
      .hddid.program.<SHA-256>.gz       the program as hosts get it, packed once
      .hddid.lock                       held while files here are written

The folder is the running user's and writable by no one else, its path
follows a link only where nobody but root and that user could have chosen
where it leads, and everything in it is opened from its folder descriptor,
never through a link. A file is replaced through a new one renamed over it,
under the lock; what a run cut off leaves, the next write removes.
"""

import contextlib
import datetime
import errno
import fcntl
import gzip
import json
import os
import re
import secrets
import stat
import time

from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files
from ansible_collections.hddid.fleet.plugins.module_utils import names, record, table

CURRENT = "HddID.txt"
HISTORY = "history"
# A history entry's name: HddID.<time, as compact() gives it>.txt.
HISTORY_NAME = re.compile(r"HddID\.(\d{8}T\d{6}Z)\.txt")
LOCK = ".hddid.lock"
TOKEN = ".hddid.folder"
# The program as hosts get it, packed once: .hddid.program.<SHA-256>.gz.
PACKED_PREFIX = ".hddid.program."
PACKED_LIMIT = 256 << 20
# How long a packed program no run asked for is kept: a run that is still
# going may send it yet.
PACKED_KEPT_SECONDS = 24 * 3600
NEW_PREFIX, NEW_SUFFIX = ".hddid.", ".new"
# The third version's files, taken into the record: each host's last try,
# the tries of names without a folder, and what the second version moved
# a failed host's file to.
STATE, REFUSED, MOVED_ASIDE = "state.json", ".refused", "HddID.old.txt"
# A state is a few hundred bytes, or some 7 MB with the largest list of
# disks a host may send; this only keeps a planted file from costing more.
STATE_LIMIT = 16 << 20
LOCK_SECONDS = 120
# How many links a path may pass, as the kernel allows.
LINK_LIMIT = 40

_DIRECTORY = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# O_NONBLOCK: a FIFO planted in a file's place is not waited on.
_READ = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class CollectionError(Exception):
    """The collection itself cannot be used: every host's result depends on it."""


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def compact(when):
    """A time as a file name carries it: 20260102T030405Z."""
    return when.replace("-", "").replace(":", "")


def history_name(when):
    """The name of the history entry of an ID file first collected WHEN."""
    return f"HddID.{compact(when)}.txt"


def default_folder(environment=None):
    """The user's own data folder for the fleet, outside any collection."""
    environment = os.environ if environment is None else environment
    data = environment.get("XDG_DATA_HOME", "")
    if not os.path.isabs(data):
        data = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "hddid", "fleet")


def folder_path(given):
    """Where hddid_collect_dir GIVEN puts the collection: the user's data
    folder where it is empty, the working folder's (where ansible-playbook
    was started) where it is relative."""
    return os.path.abspath(given) if given else default_folder()


def placement_problem(path):
    """Why PATH may not hold the collection, or '': a folder inside an
    installed collection goes when the collection is installed again."""
    for way in (path, os.path.realpath(path)):
        if "ansible_collections" in way.split(os.sep):
            return (f"the collection folder {path} is refused: it is inside an installed Ansible collection "
                    f"(an ansible_collections folder is on its way), which a reinstall removes; set "
                    f"hddid_collect_dir to a folder of your own, or leave it empty for {default_folder()}")
    return ""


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


def _mtime(folder, name):
    when = datetime.datetime.fromtimestamp(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mtime,
                                           datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def replace_file(folder, name, content):
    """Puts CONTENT in place of NAME in the folder descriptor FOLDER through
    a new file renamed over it, so that a reader never sees half a file and
    a failure leaves the old one. The new file takes the umask's mode; a
    link at NAME is replaced, not followed. Called under the lock, so the
    new file's name is the target's own."""
    temporary = f"{NEW_PREFIX}{name}{NEW_SUFFIX}"
    with contextlib.suppress(FileNotFoundError):
        os.unlink(temporary, dir_fd=folder)
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666,
                         dir_fd=folder)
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


def remove_leftovers(folder, entries):
    """Removes the new files a cut-off run left among ENTRIES of FOLDER."""
    for name in entries:
        if name.startswith(NEW_PREFIX) and name.endswith(NEW_SUFFIX):
            with contextlib.suppress(OSError):
                os.unlink(name, dir_fd=folder)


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


def _ours(uid):
    return uid in (0, os.geteuid())


def _entry_guarded(folder, entry):
    """Whether nobody but root and the running user may replace the entry of
    stat ENTRY in the folder of stat FOLDER: the folder is theirs and
    writable by no one else, or sticky and the entry theirs."""
    if not _ours(folder.st_uid):
        return False
    if not folder.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return True
    return bool(folder.st_mode & stat.S_ISVTX) and _ours(entry.st_uid)


def open_trusted(path, create=True):
    """A descriptor of the folder PATH (absolute), its missing folders made
    where CREATE. A link on the way is followed only where nobody but root
    and the running user could have chosen where it leads: the link is
    theirs, and every entry on the way to it and from it on (its target's
    way included) is one only they may replace. Raises CollectionError for
    any other link, OSError where the path cannot be walked."""
    parts = [part for part in path.split("/") if part]
    descriptor = os.open("/", _DIRECTORY)
    way, links, guarded_so_far, followed = "", 0, True, False
    try:
        while parts:
            part = parts.pop(0)
            if part == ".":
                continue
            try:
                info = os.stat(part, dir_fd=descriptor, follow_symlinks=False)
            except FileNotFoundError:
                if not create:
                    raise
                with contextlib.suppress(FileExistsError):
                    os.mkdir(part, 0o777, dir_fd=descriptor)
                info = os.stat(part, dir_fd=descriptor, follow_symlinks=False)
            guarded = _entry_guarded(os.fstat(descriptor), info)
            guarded_so_far = guarded_so_far and guarded
            where = f"{way}/{part}"
            if stat.S_ISLNK(info.st_mode):
                links += 1
                if links > LINK_LIMIT:
                    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)
                if not (_ours(info.st_uid) and guarded_so_far):
                    raise CollectionError(
                        f"the collection folder {path} is refused: its way passes the link {where}, which someone "
                        f"other than root and you could have chosen where it leads (the link and every folder on "
                        f"the way must be root's or yours, each writable by no one else, or sticky and the entry "
                        f"yours)")
                followed = True
                target = os.readlink(part, dir_fd=descriptor)
                parts = [each for each in target.split("/") if each] + parts
                if target.startswith("/"):
                    os.close(descriptor)
                    descriptor, way = os.open("/", _DIRECTORY), ""
                continue
            if followed and not guarded:
                raise CollectionError(
                    f"the collection folder {path} is refused: the way of a link on it passes {where}, which "
                    f"someone other than root and you may replace")
            following = os.open(part, _DIRECTORY, dir_fd=descriptor)
            os.close(descriptor)
            descriptor, way = following, where
        return descriptor
    except BaseException:
        os.close(descriptor)
        raise


def folder_names(path):
    """The names of the entries of the collection folder PATH, where it
    exists and may be used, changing nothing (check mode's)."""
    try:
        descriptor = open_trusted(path, create=False)
    except (OSError, CollectionError):
        return []
    try:
        return [name for name in os.listdir(descriptor) if not names.name_problem(name)]
    finally:
        os.close(descriptor)


def _safety_problem(info):
    if info.st_uid != os.geteuid():
        return f"it belongs to user {info.st_uid}, not to the user running the play ({os.geteuid()})"
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return f"others may write to it (mode {stat.S_IMODE(info.st_mode):o})"
    return ""


def check_folder(path):
    """Why the collection folder PATH cannot be used, or '', without making
    anything: the settings check's, before any host is contacted."""
    problem = placement_problem(path)
    if problem:
        return problem
    try:
        descriptor = open_trusted(path, create=False)
    except FileNotFoundError:
        return ""
    except CollectionError as error:
        return str(error)
    except OSError as error:
        return f"the collection folder {path} cannot be used: {error.strerror}"
    try:
        problem = _safety_problem(os.fstat(descriptor))
    finally:
        os.close(descriptor)
    return f"the collection folder {path} is refused: {problem}" if problem else ""


class Collection:
    """The collection folder at PATH (absolute), made if missing, held open,
    with its record: STORE names it (empty: SQLite in the folder)."""

    def __init__(self, path, store=""):
        self.path, self.store = path, store
        problem = placement_problem(path)
        if problem:
            raise CollectionError(problem)
        try:
            self.root = open_trusted(path)
        except OSError as error:
            raise CollectionError(f"the collection folder {path} cannot be used: {error.strerror}") from error
        problem = _safety_problem(os.fstat(self.root))
        if problem:
            os.close(self.root)
            raise CollectionError(f"the collection folder {path} is refused: {problem}")
        self.where = record.describe(store, path)
        try:
            self.record = (record.open_postgresql(store) if record.is_postgresql(store)
                           else record.open_sqlite(self.root))
            self._take_in_earlier_files()
        except record.database_errors() as error:
            os.close(self.root)
            raise CollectionError(f"the record {self.where} cannot be used: {error}") from error
        except BaseException:
            os.close(self.root)
            raise

    def close(self):
        if self.root is not None:
            self.record.close()
            os.close(self.root)
            self.root = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    @contextlib.contextmanager
    def locked(self):
        """Held while files here are written, so that each is written from
        what the record holds at that moment, by whichever run writes last."""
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
                    time.sleep(0.01)
            yield
        finally:
            os.close(descriptor)

    def packed(self, digest):
        """The packed program of SHA-256 DIGEST (64 hex digits), as
        packed_program left it here, or None."""
        if not re.fullmatch(r"[0-9a-f]{64}", digest):
            return None
        packed = read_file(self.root, f"{PACKED_PREFIX}{digest}.gz", PACKED_LIMIT)
        return (packed, os.path.join(self.path, f"{PACKED_PREFIX}{digest}.gz")) if packed else None

    def packed_program(self, content, digest):
        """The program CONTENT (its SHA-256 DIGEST) packed by gzip, as hosts
        get it, and the file here that holds it: packed once, by the first
        that needs it, and kept for the runs after; those of other programs
        go once no run has asked for them for PACKED_KEPT_SECONDS, so that
        the hosts of a run (or of runs at once) with several programs each
        find their own."""
        name = f"{PACKED_PREFIX}{digest}.gz"
        limit = len(content) + (len(content) >> 6) + 1024
        packed = read_file(self.root, name, limit)
        if packed is None:
            with self.locked():
                packed = read_file(self.root, name, limit)
                if packed is None:
                    packed = gzip.compress(content, compresslevel=9, mtime=0)
                    replace_file(self.root, name, packed)
        else:
            with contextlib.suppress(OSError):
                os.utime(name, dir_fd=self.root, follow_symlinks=False)
        kept = time.time() - PACKED_KEPT_SECONDS
        for old in os.listdir(self.root):
            if old.startswith(PACKED_PREFIX) and old != name:
                with contextlib.suppress(OSError):
                    if os.stat(old, dir_fd=self.root, follow_symlinks=False).st_mtime < kept:
                        os.unlink(old, dir_fd=self.root)
        return packed, os.path.join(self.path, name)

    def refusal(self, host, inventory):
        """Why HOST gets no folder here, or ''."""
        return names.name_problem(host) or names.case_problem(host, self.record.host_names_like(host), inventory)

    def record_try(self, host, run, tried, status, reason="", id_file=None, disks=(), drives=None):
        """Stores a try of HOST in the record (as record.Record.record) and,
        where its drives or disks changed, writes its folder from it.
        Returns its state before (or None) and after. Raises OSError or
        ValueError for what stops its result being stored, CollectionError
        for the record."""
        try:
            before, after = self.record.record(host, run, tried, status, reason, id_file, disks, drives)
        except record.database_errors() as error:
            raise CollectionError(f"the record {self.where} cannot take the try: {error}") from error
        if not names.name_problem(host) and (before or {}).get("collection") != after["collection"]:
            with self.locked():
                self._write_host(host, self.record.id_files(host).get(host))
        return before, after

    def _write_host(self, host, files):
        """Writes HOST's folder from FILES, (current, [(collected, id_file)])."""
        if files is None:
            return
        current, entries = files
        folder = open_folder(self.root, host, create=True)
        try:
            remove_leftovers(folder, os.listdir(folder))
            history = open_folder(folder, HISTORY, create=True)
            try:
                present = os.listdir(history)
                remove_leftovers(history, present)
                previous = None
                for collected, content in entries:
                    name = history_name(collected)
                    if content != previous and (name not in present or read_file(
                            history, name, id_files.ID_FILE_LIMIT) != content):
                        replace_file(history, name, content)
                    previous = content
            finally:
                os.close(history)
            if read_file(folder, CURRENT, id_files.ID_FILE_LIMIT) != current:
                replace_file(folder, CURRENT, current)
        finally:
            os.close(folder)

    def write_files(self):
        """Writes every file of the folder from the record, under the lock:
        each host's folder where it differs, fleet.csv, and what cut-off
        runs left removed. Returns whether fleet.csv's bytes changed, the
        states it was written from and the hosts whose folder could not be
        written, with why."""
        with self.locked():
            remove_leftovers(self.root, os.listdir(self.root))
            states = self.record.states()
            problems = {}
            for host, files in self.record.id_files().items():
                if names.name_problem(host):
                    continue
                try:
                    self._write_host(host, files)
                except OSError as error:
                    problems[host] = error.strerror or str(error)
            content = table.render(table.rows_of(states))
            changed = read_file(self.root, table.TABLE, table.TABLE_LIMIT) != content
            if changed:
                replace_file(self.root, table.TABLE, content)
        return changed, states, problems

    def retire(self, hosts, before, when):
        """Retires HOSTS and the hosts last tried before BEFORE: their
        folders go (the record keeps their history) and fleet.csv is
        written without them. Returns those retired."""
        retired = self.record.retire(set(hosts), before, when)
        with self.locked():
            for host in retired:
                if not names.name_problem(host):
                    self._remove_host(host)
        self.write_files()
        return retired

    def _remove_host(self, host):
        """Removes the files this collection wrote in HOST's folder, and the
        folder where nothing else is left in it."""
        try:
            folder = open_folder(self.root, host, create=False)
        except OSError:
            return
        try:
            with contextlib.suppress(OSError):
                history = open_folder(folder, HISTORY, create=False)
                try:
                    for name in os.listdir(history):
                        if HISTORY_NAME.fullmatch(name):
                            os.unlink(name, dir_fd=history)
                finally:
                    os.close(history)
                os.rmdir(HISTORY, dir_fd=folder)
            with contextlib.suppress(FileNotFoundError):
                os.unlink(CURRENT, dir_fd=folder)
        finally:
            os.close(folder)
        with contextlib.suppress(OSError):
            os.rmdir(host, dir_fd=self.root)

    # The third version's files, taken into the record once per folder.

    def _token(self):
        content = read_file(self.root, TOKEN, 64)
        if content:
            return content.decode("ascii", "replace").strip()
        token = secrets.token_hex(16)
        replace_file(self.root, TOKEN, token.encode("ascii") + b"\n")
        return token

    def _take_in_earlier_files(self):
        token = read_file(self.root, TOKEN, 64)
        if token and self.record.folder_taken(token.decode("ascii", "replace").strip()):
            return
        with self.locked():
            token = self._token()
            if not self.record.folder_taken(token):
                self.record.take_in(token, now(), self._earlier_hosts())
            for host in os.listdir(self.root):
                if not names.name_problem(host):
                    with contextlib.suppress(OSError):
                        folder = open_folder(self.root, host, create=False)
                        try:
                            for name in (STATE, MOVED_ASIDE):
                                with contextlib.suppress(FileNotFoundError):
                                    os.unlink(name, dir_fd=folder)
                        finally:
                            os.close(folder)
            with contextlib.suppress(OSError):
                folder = open_folder(self.root, REFUSED, create=False)
                try:
                    for name in os.listdir(folder):
                        os.unlink(name, dir_fd=folder)
                finally:
                    os.close(folder)
                os.rmdir(REFUSED, dir_fd=self.root)

    def _earlier_hosts(self):
        """What an earlier version's folder holds, as record.take_in takes it."""
        hosts = {}
        for name in sorted(os.listdir(self.root)):
            if names.name_problem(name):
                continue
            try:
                folder = open_folder(self.root, name, create=False)
            except OSError:
                continue
            try:
                entry = _earlier_host(folder, name)
            finally:
                os.close(folder)
            if entry:
                hosts[name] = entry
        with contextlib.suppress(OSError):
            folder = open_folder(self.root, REFUSED, create=False)
            try:
                for name in sorted(os.listdir(folder)):
                    with contextlib.suppress(ValueError, OSError):
                        state = json.loads(read_file(folder, name, STATE_LIMIT) or b"null")
                        if isinstance(state, dict) and isinstance(state.get("host"), str):
                            hosts.setdefault(state["host"], {"host": state["host"], "collections": [], "tries": [
                                (str(state.get("run", "")), str(state.get("tried", "")), "failed",
                                 str(state.get("reason", "")))]})
            finally:
                os.close(folder)
        try:
            old = read_file(self.root, table.TABLE, table.TABLE_LIMIT)
            if old is not None and len(old) > table.TABLE_LIMIT:
                raise ValueError(f"it is larger than {table.TABLE_LIMIT} bytes")
            earlier = table.earlier_rows(old or b"")
        except (OSError, ValueError):
            aside = f".{table.TABLE}.unreadable.{compact(now())}"
            with contextlib.suppress(OSError):
                os.rename(table.TABLE, aside, src_dir_fd=self.root, dst_dir_fd=self.root)
            earlier = {}
        for host, rows in earlier.items():
            if host not in hosts:
                entry = table.host_of_rows(host, rows)
                if entry:
                    hosts[host] = entry
        return [hosts[host] for host in sorted(hosts)]


def _earlier_host(folder, host):
    """A third (or second) version's host folder as record.take_in takes it,
    or None where it holds nothing of ours."""
    state = None
    with contextlib.suppress(ValueError, OSError):
        state = json.loads(read_file(folder, STATE, STATE_LIMIT) or b"null")
    if not (isinstance(state, dict) and isinstance(state.get("drives"), list)):
        state = None
    current, collected = None, ""
    for name in (CURRENT, MOVED_ASIDE):
        with contextlib.suppress(ValueError, OSError):
            content = read_file(folder, name, id_files.ID_FILE_LIMIT)
            if content is not None:
                id_files.drives(content)
                current, collected = content, _mtime(folder, name)
                break
    entries = []
    with contextlib.suppress(OSError):
        history = open_folder(folder, HISTORY, create=False)
        try:
            for name in sorted(os.listdir(history)):
                found = HISTORY_NAME.fullmatch(name)
                with contextlib.suppress(ValueError, OSError):
                    if not found:
                        continue
                    moment = datetime.datetime.strptime(found[1], "%Y%m%dT%H%M%SZ").strftime("%Y-%m-%dT%H:%M:%SZ")
                    content = read_file(history, name, id_files.ID_FILE_LIMIT)
                    id_files.drives(content)
                    if not entries or entries[-1][1] != content:
                        entries.append([moment, content, []])
        finally:
            os.close(history)
    if state is not None and state.get("collected"):
        collected = str(state["collected"])
    if current is not None and (not entries or entries[-1][1] != current):
        entries.append([collected, current, []])
    if entries and state is not None and isinstance(state.get("disks"), list):
        entries[-1][2] = [disk for disk in state["disks"] if isinstance(disk, dict)]
    if state is not None:
        tries = [(str(state.get("run", "")), str(state.get("tried", "")), str(state.get("status", "failed")),
                  str(state.get("reason", "")))]
    elif current is not None:
        tries = [("", collected, "ok", "")]
    else:
        return None
    return {"host": host, "collections": [tuple(entry) for entry in entries], "tries": tries}
