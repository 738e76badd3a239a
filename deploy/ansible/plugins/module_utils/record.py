"""The fleet's record: every host, each of its tries and each change of its
drives and disks, in a database. SQLite (Python's own sqlite3, one file in
the collection folder, write-ahead log) where hddid_store is empty,
PostgreSQL (psycopg) where it is a libpq URI (postgresql://...): the same
schema and the same statements, but for the few words the two spell apart.

    hosts        host, retired (when, or ''), since (when its rows became
                 what they are), last_try, collection (its last good one)
    tries        id, host, run, tried, status (ok, refused, failed,
                 unreachable), reason
    collections  id, host, collected (when these drives and disks were
                 first collected), id_file (its bytes): a row per change
    drives       collection, position (from 1), model, serial: the ID
                 file's bytes of each value; device, the disk it was read
                 from (empty where that is not sure)
    disks        collection, n, kind, source, vendor, model, serial (each
                 value's UTF-8), reason, device
    folders      token: each collection folder whose earlier files were
                 taken in
    schema_version  version

Each host's result is one transaction; a run's tries carry the run's name.
"""

import contextlib
import os
import sqlite3
import time

# Imported here, where Ansible loads the actions once, and not in each
# host's worker: importing psycopg costs some 60 ms of CPU.
try:
    import psycopg
except ImportError:  # SQLite alone needs none
    psycopg = None

from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files

SCHEMA_VERSION = 1
SQLITE_FILE = "fleet.sqlite"
BUSY_SECONDS = 120
POSTGRESQL_PREFIXES = ("postgresql://", "postgres://")

SCHEMA = """
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS hosts (
  host TEXT PRIMARY KEY, retired TEXT NOT NULL DEFAULT '', since TEXT NOT NULL DEFAULT '',
  last_try BIGINT, collection BIGINT);
CREATE INDEX IF NOT EXISTS hosts_by_folded_name ON hosts (lower(host));
CREATE TABLE IF NOT EXISTS tries (
  id {id}, host TEXT NOT NULL, run TEXT NOT NULL, tried TEXT NOT NULL, status TEXT NOT NULL,
  reason TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS tries_by_run ON tries (run, host);
CREATE INDEX IF NOT EXISTS tries_by_host ON tries (host, id);
CREATE TABLE IF NOT EXISTS collections (
  id {id}, host TEXT NOT NULL, collected TEXT NOT NULL, id_file {blob} NOT NULL);
CREATE INDEX IF NOT EXISTS collections_by_host ON collections (host, id);
CREATE TABLE IF NOT EXISTS drives (
  collection BIGINT NOT NULL, position INTEGER NOT NULL, model {blob} NOT NULL, serial {blob} NOT NULL,
  device {blob} NOT NULL, PRIMARY KEY (collection, position));
CREATE INDEX IF NOT EXISTS drives_by_serial ON drives (serial);
CREATE TABLE IF NOT EXISTS disks (
  collection BIGINT NOT NULL, n INTEGER NOT NULL, kind TEXT NOT NULL, source TEXT NOT NULL,
  vendor {blob} NOT NULL, model {blob} NOT NULL, serial {blob} NOT NULL, reason TEXT NOT NULL,
  device {blob} NOT NULL, PRIMARY KEY (collection, n));
CREATE INDEX IF NOT EXISTS disks_by_serial ON disks (serial);
CREATE TABLE IF NOT EXISTS folders (token TEXT PRIMARY KEY, taken TEXT NOT NULL);
"""

DISK_VALUES = ("vendor", "model", "serial")
# The statuses of a try that gave its ID file.
GAVE_ID_FILE = ("ok", "refused")


class RecordError(Exception):
    """The record cannot be used: every host's result depends on it."""


def is_postgresql(store):
    return store.startswith(POSTGRESQL_PREFIXES)


def describe(store, folder):
    """Where the record is, as a run names it (a URI without its password)."""
    if not store:
        return f"{folder}/{SQLITE_FILE}"
    scheme, _, rest = store.partition("://")
    if "@" in rest.split("/", 1)[0]:
        credentials, _, rest = rest.partition("@")
        rest = credentials.split(":", 1)[0] + "@" + rest
    return f"{scheme}://{rest.split('?', 1)[0]}"


def _text(value):
    """Text a database's text column takes (PostgreSQL's takes no NUL)."""
    return value.replace("\0", "\ufffd")


def _bytes(value):
    return bytes(value) if value is not None else b""


def _disk(kind, source, vendor, model, serial, reason, device):
    """A disk as disks.disk gives it."""
    return {"kind": kind, "source": source, "vendor": _bytes(vendor).decode("utf-8"),
            "model": _bytes(model).decode("utf-8"), "serial": _bytes(serial).decode("utf-8"), "reason": reason,
            "device": _bytes(device).decode("utf-8")}


def _drive(position, model, serial, device):
    """A drive as disks.paired gives it."""
    return {"position": position, "model": _bytes(model).decode("iso-8859-1"),
            "serial": _bytes(serial).decode("iso-8859-1"), "device": _bytes(device).decode("utf-8")}


def _as_stored(disk):
    """DISK as the record gives it back: text columns without NUL."""
    return dict(disk, **{name: _text(disk.get(name, "")) for name in ("kind", "source", "reason")},
                device=disk.get("device", ""))


class Record:
    """An open record; CONNECTION is a DB-API connection in autocommit mode,
    each of Record's transactions begun and ended by itself."""

    def __init__(self, connection, dialect):
        self.connection = connection
        self.dialect = dialect
        postgresql = dialect == "postgresql"
        self._marker = "%s" if postgresql else "?"
        self._begin = "BEGIN" if postgresql else "BEGIN IMMEDIATE"
        self._for_update = " FOR UPDATE OF h" if postgresql else ""
        self._create_schema()

    def close(self):
        with contextlib.suppress(Exception):
            self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    # What both databases share: statements written with ? for a value.

    def _execute(self, cursor, statement, values=()):
        if self._marker != "?":
            statement = statement.replace("?", self._marker)
        cursor.execute(statement, values)
        return cursor

    @contextlib.contextmanager
    def _transaction(self):
        cursor = self.connection.cursor()
        try:
            cursor.execute(self._begin)
            yield cursor
            cursor.execute("COMMIT")
        except BaseException:
            with contextlib.suppress(Exception):
                cursor.execute("ROLLBACK")
            raise
        finally:
            cursor.close()

    def _version(self):
        """The record's schema version, or None where it has no schema yet."""
        cursor = self.connection.cursor()
        try:
            rows = self._execute(cursor, "SELECT version FROM schema_version").fetchall()
            return rows[0][0] if rows else None
        except Exception:  # pylint: disable=broad-except
            # No such table: each database has an exception of its own.
            if self.dialect == "postgresql":
                self.connection.rollback()
            return None
        finally:
            cursor.close()

    def _create_schema(self):
        version = self._version()
        if version is not None and version > SCHEMA_VERSION:
            raise RecordError(f"its schema is version {version}, newer than this collection's "
                              f"({SCHEMA_VERSION}): use the collection that wrote it")
        if version == SCHEMA_VERSION:
            return
        postgresql = self.dialect == "postgresql"
        words = {"id": "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" if postgresql else "INTEGER PRIMARY KEY",
                 "blob": "BYTEA" if postgresql else "BLOB"}
        with self._transaction() as cursor:
            if postgresql:
                # One run at a time makes the tables; the others wait and find them.
                cursor.execute("SELECT pg_advisory_xact_lock(4851792657)")
            for statement in SCHEMA.format(**words).split(";"):
                if statement.strip():
                    cursor.execute(statement)
            rows = self._execute(cursor, "SELECT version FROM schema_version").fetchall()
            if not rows:
                self._execute(cursor, "INSERT INTO schema_version (version) VALUES (?)", (SCHEMA_VERSION,))
            elif rows[0][0] > SCHEMA_VERSION:
                raise RecordError(f"its schema is version {rows[0][0]}, newer than this collection's "
                                  f"({SCHEMA_VERSION}): use the collection that wrote it")

    # A host's state, as the table and a host's task read it: host, run,
    # tried (when its rows became what they are), status, reason,
    # collected (or ''), drives and disks (as disks.paired gives them),
    # retired.

    def _collection(self, cursor, collection):
        drives = [_drive(*row) for row in self._execute(
            cursor, "SELECT position, model, serial, device FROM drives WHERE collection = ? ORDER BY position",
            (collection,)).fetchall()]
        disks = [_disk(kind, source, vendor, model, serial, reason, device)
                 for kind, source, vendor, model, serial, reason, device in self._execute(
                     cursor, "SELECT kind, source, vendor, model, serial, reason, device FROM disks "
                     "WHERE collection = ? ORDER BY n", (collection,)).fetchall()]
        return drives, disks

    def _state(self, cursor, host):
        row = self._execute(cursor, "SELECT h.since, h.retired, h.collection, t.run, t.status, t.reason, c.collected "
                            "FROM hosts h LEFT JOIN tries t ON t.id = h.last_try "
                            "LEFT JOIN collections c ON c.id = h.collection WHERE h.host = ?" + self._for_update,
                            (host,)).fetchone()
        if row is None:
            return None
        since, retired, collection, run, status, reason, collected = row
        drives, disks = self._collection(cursor, collection) if collection is not None else ([], [])
        return {"host": host, "run": run or "", "tried": since, "status": status or "", "reason": reason or "",
                "collected": collected or "", "drives": drives, "disks": disks, "retired": retired,
                "collection": collection}

    def _add_collection(self, cursor, host, collected, id_file, disks, drives=None):
        collection = self._execute(cursor, "INSERT INTO collections (host, collected, id_file) VALUES (?, ?, ?) "
                                   "RETURNING id", (host, collected, id_file)).fetchone()[0]
        for drive in id_files.drives(id_file) if drives is None else drives:
            self._execute(cursor, "INSERT INTO drives (collection, position, model, serial, device) "
                          "VALUES (?, ?, ?, ?, ?)",
                          (collection, drive["position"], drive["model"].encode("iso-8859-1"),
                           drive["serial"].encode("iso-8859-1"), drive.get("device", "").encode("utf-8")))
        for n, disk in enumerate(disks, 1):
            values = [disk.get(name, "").encode("utf-8") for name in (*DISK_VALUES, "device")]
            self._execute(cursor, "INSERT INTO disks (collection, n, kind, source, vendor, model, serial, reason, "
                          "device) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          (collection, n, _text(disk["kind"]), _text(disk["source"]), *values[:3],
                           _text(disk["reason"]), values[3]))
        return collection

    def _add_try(self, cursor, host, run, tried, status, reason):
        return self._execute(cursor, "INSERT INTO tries (host, run, tried, status, reason) VALUES (?, ?, ?, ?, ?) "
                             "RETURNING id", (host, run, tried, status, _text(reason))).fetchone()[0]

    def record(self, host, run, tried, status, reason="", id_file=None, disks=(), drives=None):
        """Stores a try of HOST in one transaction: where it gave its ID
        file (ID_FILE, bytes; STATUS ok, or refused where the program
        refused drives), the file, its DRIVES (by default the file's) and
        its other DISKS, a new collection where they differ from its last
        good one; else the REASON beside its last good drives and disks,
        which stay. A retired host tried again is in the fleet again.
        Returns its state before (None for a host never tried) and after."""
        disks = [_as_stored(disk) for disk in disks]
        if id_file is not None:
            drives = [dict(drive, device=drive.get("device", ""))
                      for drive in (id_files.drives(id_file) if drives is None else drives)]
        with self._transaction() as cursor:
            self._execute(cursor, "INSERT INTO hosts (host) VALUES (?) ON CONFLICT (host) DO NOTHING", (host,))
            before = self._state(cursor, host)
            collection, changed = before["collection"], False
            if id_file is not None and (collection is None or (before["drives"], before["disks"]) != (
                    drives, disks)):
                collection, changed = self._add_collection(cursor, host, tried, id_file, disks, drives), True
            last_try = self._add_try(cursor, host, run, tried, status, reason)
            # The host's rows change with its drives, disks, status or reason.
            same = (before["tried"] and not changed and not before["retired"] and before["status"] == status
                    and before["reason"] == _text(reason))
            since = before["tried"] if same else tried
            self._execute(cursor, "UPDATE hosts SET retired = '', since = ?, last_try = ?, collection = ? "
                          "WHERE host = ?", (since, last_try, collection, host))
        after = dict(before, run=run, tried=since, status=status, reason=_text(reason), retired="",
                     collection=collection)
        if changed:
            after.update(collected=tried, drives=drives, disks=disks)
        return (before if before["status"] else None), after

    def states(self):
        """Every host in the fleet (not retired), by name."""
        cursor = self.connection.cursor()
        try:
            hosts = [row[0] for row in self._execute(
                cursor, "SELECT host FROM hosts WHERE retired = '' ORDER BY host").fetchall()]
            return self._states(cursor, hosts)
        finally:
            cursor.close()

    def _states(self, cursor, hosts):
        """The states of HOSTS in three reads, however many they are."""
        wanted = set(hosts)
        rows = {row[0]: row for row in self._execute(
            cursor, "SELECT h.host, h.since, h.retired, h.collection, t.run, t.status, t.reason, c.collected "
            "FROM hosts h LEFT JOIN tries t ON t.id = h.last_try LEFT JOIN collections c ON c.id = h.collection"
        ).fetchall() if row[0] in wanted}
        drives, disks = {}, {}
        for collection, *drive in self._execute(
                cursor, "SELECT d.collection, d.position, d.model, d.serial, d.device FROM drives d "
                "JOIN hosts h ON h.collection = d.collection ORDER BY d.collection, d.position").fetchall():
            drives.setdefault(collection, []).append(_drive(*drive))
        for collection, kind, source, vendor, model, serial, reason, device in self._execute(
                cursor, "SELECT d.collection, d.kind, d.source, d.vendor, d.model, d.serial, d.reason, d.device "
                "FROM disks d JOIN hosts h ON h.collection = d.collection ORDER BY d.collection, d.n").fetchall():
            disks.setdefault(collection, []).append(_disk(kind, source, vendor, model, serial, reason, device))
        states = []
        for host in hosts:
            if host not in rows:
                continue
            _, since, retired, collection, run, status, reason, collected = rows[host]
            states.append({"host": host, "run": run or "", "tried": since, "status": status or "",
                           "reason": reason or "", "collected": collected or "",
                           "drives": drives.get(collection, []), "disks": disks.get(collection, []),
                           "retired": retired, "collection": collection})
        return states

    def run_tries(self, run):
        """RUN's last try of each host it tried: {host: {status, msg,
        drives (how many)}}, as the run's summary reads them."""
        cursor = self.connection.cursor()
        try:
            rows = self._execute(cursor, "SELECT t.host, t.status, t.reason, t.id FROM tries t WHERE t.run = ? "
                                 "ORDER BY t.id", (run,)).fetchall()
            last = {host: {"status": status, "msg": reason} for host, status, reason, _ in rows}
            counts = dict(self._execute(
                cursor, "SELECT t.host, COUNT(d.position) FROM tries t JOIN hosts h ON h.host = t.host "
                "LEFT JOIN drives d ON d.collection = h.collection WHERE t.run = ? GROUP BY t.host",
                (run,)).fetchall())
        finally:
            cursor.close()
        for host, answer in last.items():
            answer["drives"] = counts.get(host, 0) if answer["status"] in GAVE_ID_FILE else 0
        return last

    def id_files(self, host=None):
        """The ID files of HOST (or of every host in the fleet) in the order
        they came: {host: (current, [(collected, id_file), ...])}, for the
        host folders."""
        cursor = self.connection.cursor()
        try:
            statement = ("SELECT c.host, c.id, c.collected, c.id_file, h.collection FROM collections c "
                         "JOIN hosts h ON h.host = c.host WHERE h.retired = ''")
            values = ()
            if host is not None:
                statement, values = statement + " AND c.host = ?", (host,)
            files = {}
            for name, collection, collected, content, current in self._execute(
                    cursor, statement + " ORDER BY c.id", values).fetchall():
                entry = files.setdefault(name, [b"", []])
                entry[1].append((collected, _bytes(content)))
                if collection == current:
                    entry[0] = _bytes(content)
        finally:
            cursor.close()
        return {name: (current, entries) for name, (current, entries) in files.items()}

    def retire(self, hosts, before, when):
        """Retires HOSTS, and every host whose last try came before the
        time BEFORE (or none, where it is empty): they leave the fleet's
        table, their tries and collections stay. Returns the hosts retired."""
        with self._transaction() as cursor:
            rows = self._execute(cursor, "SELECT h.host, t.tried FROM hosts h LEFT JOIN tries t ON t.id = h.last_try "
                                 "WHERE h.retired = ''").fetchall()
            chosen = sorted(host for host, tried in rows if host in hosts or (before and (tried or "") < before))
            for host in chosen:
                self._execute(cursor, "UPDATE hosts SET retired = ? WHERE host = ?", (when, host))
        return chosen

    def take_in(self, token, when, hosts):
        """Takes in the files of an earlier version's collection folder, once
        per folder (TOKEN): HOSTS is a list of {host, tries: [(run, tried,
        status, reason)], collections: [(collected, id_file, disks)]}, each
        in the order it came. Returns whether they were taken (False where
        this folder's were already)."""
        with self._transaction() as cursor:
            if self._execute(cursor, "SELECT 1 FROM folders WHERE token = ?", (token,)).fetchone():
                return False
            self._execute(cursor, "INSERT INTO folders (token, taken) VALUES (?, ?)", (token, when))
            for host in hosts:
                name = host["host"]
                self._execute(cursor, "INSERT INTO hosts (host) VALUES (?) ON CONFLICT (host) DO NOTHING", (name,))
                state = self._state(cursor, name)
                if state["status"]:
                    continue  # the record knows it already, from another folder
                collection = None
                for collected, content, disks in host["collections"]:
                    collection = self._add_collection(cursor, name, collected, content, disks)
                last_try, since = None, ""
                for run, tried, status, reason in host["tries"]:
                    last_try = self._add_try(cursor, name, run, tried, status, reason)
                    since = tried
                self._execute(cursor, "UPDATE hosts SET since = ?, last_try = ?, collection = ? WHERE host = ?",
                              (since, last_try, collection, name))
        return True

    def host_names_like(self, host):
        """The hosts in the fleet whose names differ from HOST at most in case."""
        cursor = self.connection.cursor()
        try:
            return [row[0] for row in self._execute(
                cursor, "SELECT host FROM hosts WHERE retired = '' AND lower(host) = lower(?)", (host,)).fetchall()]
        finally:
            cursor.close()

    def folder_taken(self, token):
        cursor = self.connection.cursor()
        try:
            return self._execute(cursor, "SELECT 1 FROM folders WHERE token = ?", (token,)).fetchone() is not None
        finally:
            cursor.close()


def open_sqlite(folder_descriptor):
    """The SQLite record in the collection folder held open as
    FOLDER_DESCRIPTOR: reached through that descriptor, so that no link on
    the folder's path is followed again, and refused where the file or its
    journals are anything but regular files (the folder is the user's
    alone, so nobody else can plant one later)."""
    for name in (SQLITE_FILE, SQLITE_FILE + "-wal", SQLITE_FILE + "-shm"):
        try:
            info = os.stat(name, dir_fd=folder_descriptor, follow_symlinks=False)
        except FileNotFoundError:
            continue
        if not os.path.stat.S_ISREG(info.st_mode):
            raise RecordError(f"{name} is not a regular file")
    try:
        connection = sqlite3.connect(f"/proc/self/fd/{folder_descriptor}/{SQLITE_FILE}", timeout=BUSY_SECONDS,
                                     isolation_level=None, check_same_thread=False)
        # The log is the file's own once set; setting it may find another
        # run's connection making the file, which SQLite does not wait for.
        deadline = time.monotonic() + BUSY_SECONDS
        while connection.execute("PRAGMA journal_mode").fetchone()[0] != "wal":
            try:
                connection.execute("PRAGMA journal_mode=WAL")
            except sqlite3.OperationalError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        # Each host's result survives the controller's loss of power too.
        connection.execute("PRAGMA synchronous=FULL")
        return Record(connection, "sqlite")
    except sqlite3.Error as error:
        raise RecordError(str(error)) from error


def open_postgresql(uri):
    """The PostgreSQL record at URI (libpq's form)."""
    if psycopg is None:
        raise RecordError("PostgreSQL needs Python's psycopg on the controller (Debian's python3-psycopg)")
    try:
        connection = psycopg.connect(uri, autocommit=True, connect_timeout=30)
        return Record(connection, "postgresql")
    except psycopg.Error as error:
        raise RecordError(" ".join(str(error).split())) from error


def database_errors():
    """The exceptions a database raises for what it refuses or cannot do."""
    return (sqlite3.Error, RecordError) + ((psycopg.Error,) if psycopg is not None else ())
