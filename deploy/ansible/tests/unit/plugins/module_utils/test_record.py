"""The fleet's record and the collection folder written from it, without a
play: the third version's files taken in, runs cut off at chosen points
and a clean run after them, runs at once into one SQLite file and slices
at once into one PostgreSQL server of the test's own (Debian's
postgresql, initdb and pg_ctl in a scratch folder, a Unix socket and no
port), hosts retired, and the collection folder's own path (where it goes,
the links on its way)."""

import contextlib
import hashlib
import json
import os
import pathlib
import grp
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from ansible_collections.hddid.fleet.plugins.module_utils import disks, names, store, table
from ansible_collections.hddid.fleet.tests.unit.plugins.module_utils.collection_path import IMPORT_PATH

T1, T2, T3 = "2026-01-02T03:04:05Z", "2026-02-03T04:05:06Z", "2026-03-04T05:06:07Z"
POSTGRESQL_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")

# One run of the collection as a host's tasks and the table's step make it,
# in a process of its own: the tries of HOSTS ([host, tried, ID file as hex
# or null, reason]: a reason beside an ID file is a program's refusal),
# each with an ATA disk per drive and an NVMe disk, then every file, then
# the run's own tries as JSON.
RUN = f"""
import json, sys
sys.path.insert(0, {IMPORT_PATH!r})
from ansible_collections.hddid.fleet.plugins.module_utils import disks, id_file, results, store
path, record_store, run, hosts = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
nvme = disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1")
with store.Collection(path, record_store) as collection:
    for host, tried, content, reason in hosts:
        if content is None:
            results.stored(collection, host, tried, results.failed(reason), None, run)
        else:
            drives = id_file.drives(bytes.fromhex(content))
            listing = [disks.Listed(disks.disk("ata", "sysfs", "ATA", drive["model"], drive["serial"],
                                               device=f"sd{{drive['position']}}"), n, True)
                       for n, drive in enumerate(drives)] + [disks.Listed(nvme, len(drives), False)]
            outcome = dict(results.failed(reason, "refused"), refusal=reason) if reason else {{"status": "ok"}}
            results.stored(collection, host, tried, outcome, bytes.fromhex(content), run, listing)
    collection.write_files()
    print(json.dumps(collection.record.run_tries(run)))
"""


def id_file(*serials):
    return b"".join(b"MODEL " + serial.encode() + b"\r\n" + serial.encode() + b"\r\n" for serial in serials)


def tries(hosts, tried, serial="S", failing=(), refusing=()):
    return [[host, tried, None, "HddID exited with status 1"] if host in failing else
            [host, tried, id_file(serial, host).hex(), "HddID exited with status 1: drive 2" if host in refusing else ""]
            for host in hosts]


def start_run(path, record_store, run, hosts, wrap=()):
    return subprocess.Popen([*wrap, sys.executable, "-B", "-c", RUN, str(path), record_store, run, json.dumps(hosts)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process):
    out, err = process.communicate(timeout=300)
    if process.returncode != 0:
        raise AssertionError(f"a run ended with status {process.returncode}: {err}")
    return json.loads(out)


def leftovers(path):
    return sorted(str(entry.relative_to(path)) for entry in path.rglob("*")
                  if entry.name.startswith(".hddid.") and entry.name.endswith(".new"))


class RecordCase(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = pathlib.Path(scratch.name)
        self.path = self.root / "collected"

    def collection(self, path=None, record_store=""):
        collection = store.Collection(str(path or self.path), record_store)
        self.addCleanup(collection.close)
        return collection

    def assert_files_agree(self, path, record_store=""):
        """Every file of the folder at PATH is what its record gives: each
        host's current ID file and history, and fleet.csv over the fleet."""
        with store.Collection(str(path), record_store) as collection:
            states = collection.record.states()
            files = collection.record.id_files()
        for host, (current, entries) in files.items():
            if names.name_problem(host):
                continue
            self.assertEqual((path / host / "HddID.txt").read_bytes(), current, host)
            expected, previous = {}, None
            for collected, content in entries:
                if content != previous:
                    expected[f"HddID.{store.compact(collected)}.txt"] = content
                previous = content
            present = {entry.name: entry.read_bytes() for entry in (path / host / "history").iterdir()}
            self.assertEqual(present, expected, host)
        self.assertEqual((path / "fleet.csv").read_bytes(), table.render(table.rows_of(states)))
        self.assertEqual(leftovers(path), [])
        return states


class TakeInTest(RecordCase):
    def test_the_third_version_s_files_are_taken_in_once_and_written_from_the_record(self):
        path = self.path
        (path / "a/history").mkdir(parents=True)
        (path / "b").mkdir()
        (path / ".refused").mkdir()
        (path / "a/history/HddID.20260102T030405Z.txt").write_bytes(id_file("OLD"))
        (path / "a/history/HddID.20260203T040506Z.txt").write_bytes(id_file("NEW"))
        (path / "a/HddID.txt").write_bytes(id_file("NEW"))
        nvme = disks.disk("nvme", "sysfs", "", "QEMU NVMe Ctrl", "N-1")
        (path / "a/state.json").write_text(json.dumps({
            "host": "a", "run": "r", "tried": T3, "status": "unreachable", "reason": "unreachable: refused",
            "collected": T2, "drives": [], "disks": [nvme]}))
        # The second version's: a failed host's file moved aside.
        (path / "b/HddID.old.txt").write_bytes(id_file("B"))
        os.utime(path / "b/HddID.old.txt", (1767323045, 1767323045))
        # The third version named it by its name's SHA-256.
        (path / ".refused" / (hashlib.sha256(b"../x").hexdigest()[:32] + ".json")).write_text(json.dumps({
            "host": "../x", "run": "r", "tried": T3, "status": "failed", "reason": names.name_problem("../x")}))
        (path / "fleet.csv").write_bytes(b"host,position,model,serial,reason,collected,tried,status\r\n"
                                         b"gone,1,M,'=S,,2025-12-01T00:00:00Z,2025-12-02T00:00:00Z,ok\r\n")
        # What cut-off runs of the third version left.
        for folder in (path, path / "a", path / "a/history"):
            (folder / ".hddid.0123456789abcdef.new").write_bytes(b"half")
        for _ in range(2):
            self.collection().write_files()
        states = self.assert_files_agree(path)
        self.assertEqual([(s["host"], s["status"], s["collected"], s["tried"], [d["serial"] for d in s["drives"]],
                           s["disks"]) for s in states], [
            ("../x", "failed", "", T3, [], []),
            ("a", "unreachable", T2, T3, ["NEW"], [nvme]),
            ("b", "ok", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z", ["B"], []),
            ("gone", "ok", "2025-12-01T00:00:00Z", "2025-12-02T00:00:00Z", ["=S"], []),
        ])
        with self.collection() as collection:
            self.assertEqual(collection.record.connection.execute("SELECT COUNT(*) FROM tries").fetchone()[0], 4)
        self.assertEqual(sorted(os.listdir(path / "a/history")),
                         ["HddID.20260102T030405Z.txt", "HddID.20260203T040506Z.txt"])
        self.assertEqual(sorted(os.listdir(path / "b")), ["HddID.txt", "history"])
        for gone in ("a/state.json", ".refused", "b/HddID.old.txt"):
            self.assertFalse((path / gone).exists(), gone)


class InterruptTest(RecordCase):
    # The calls that change a file: every place a cut-off run can stop at.
    CALLS = "write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,ftruncate"

    def test_a_clean_run_after_runs_cut_off_anywhere_leaves_the_files_and_the_record_agreeing(self):
        hosts = [f"n{n:02}" for n in range(6)]
        finish(start_run(self.path, "", "first", tries(hosts, T1)))
        counted = self.root / "calls"
        finish(start_run(self.path, "", "counted", tries(hosts, T2, "X"),
                         wrap=["strace", "-qq", "-o", str(counted), "-e", f"trace={self.CALLS}"]))
        # Each call of the run's process (not of the programs it starts,
        # which strace counts apart) that changes a file, as (name, its
        # number among the calls of that name): a point it can be killed at.
        seen, places = {}, []
        for line in counted.read_text().splitlines():
            found = re.match(r"(\w+)\(", line)
            if found:
                seen[found.group(1)] = seen.get(found.group(1), 0) + 1
                places.append((found.group(1), seen[found.group(1)]))
        # Points chosen by a fixed seed among all of them: the same on every machine.
        points = random.Random(29).sample(places, 12)
        for number, (call, count) in enumerate(points):
            with self.subTest(call=call, count=count):
                killed = start_run(self.path, "", f"cut{number}",
                                   tries(hosts, f"2026-04-{number + 1:02}T00:00:00Z", f"C{number}"),
                                   wrap=["strace", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e",
                                         f"inject={call}:signal=SIGKILL:when={count}"])
                killed.communicate()
                self.assertEqual(killed.returncode, -9)
                answers = finish(start_run(self.path, "", f"clean{number}", tries(hosts, T3, f"K{number}")))
                self.assertEqual(sorted(answers), hosts)
                states = self.assert_files_agree(self.path)
                self.assertEqual({state["drives"][0]["serial"] for state in states}, {f"K{number}"})
                with self.collection() as collection:
                    self.assertEqual(collection.record.connection.execute("PRAGMA integrity_check").fetchone()[0],
                                     "ok")


class ConcurrentRunsTest(RecordCase):
    def test_runs_at_once_each_tell_their_own_tries_and_lose_nothing(self):
        # Disjoint --limit runs and the whole inventory, on one folder.
        everyone = [f"n{n:02}" for n in range(20)]
        cases = [("two runs", [everyone[:10], everyone]),
                 ("three runs", [everyone[:10], everyone[10:], everyone])]
        for name, runs in cases:
            with self.subTest(name):
                path = self.root / name.replace(" ", "_")
                processes = [start_run(path, "", f"run{n}", tries(hosts, T1, failing=everyone[::7]))
                             for n, hosts in enumerate(runs)]
                answers = [finish(process) for process in processes]
                for hosts, answer in zip(runs, answers):
                    self.assertEqual(sorted(answer), hosts)
                    self.assertEqual({host: answer[host]["status"] for host in hosts},
                                     {host: "failed" if host in everyone[::7] else "ok" for host in hosts})
                with store.Collection(str(path)) as collection:
                    count = collection.record.connection.execute("SELECT COUNT(*) FROM tries").fetchone()[0]
                    collections = collection.record.connection.execute(
                        "SELECT host, COUNT(*) FROM collections GROUP BY host").fetchall()
                    collection.write_files()
                self.assertEqual(count, sum(len(hosts) for hosts in runs))
                self.assertEqual(sorted(collections), [(host, 1) for host in everyone if host not in everyone[::7]])
                self.assertEqual([state["host"] for state in self.assert_files_agree(path)], everyone)


def free_id():
    """An id that no account and no group of this machine has."""
    number = 4242
    while True:
        try:
            pwd.getpwuid(number)
        except KeyError:
            try:
                grp.getgrgid(number)
            except KeyError:
                return number
        number += 1


@contextlib.contextmanager
def postgresql_server(folder):
    """A PostgreSQL server of the test's own in FOLDER, on a Unix socket
    there and no port, as the postgres user (initdb refuses root); its URI."""
    folder.mkdir()
    shutil.chown(folder, "postgres", "postgres")
    as_postgres = ["runuser", "-u", "postgres", "--"]
    data = folder / "data"
    subprocess.run([*as_postgres, POSTGRESQL_BIN / "initdb", "-D", data, "-U", "postgres", "--auth=trust",
                    "--no-sync"], check=True, capture_output=True)
    subprocess.run([*as_postgres, POSTGRESQL_BIN / "pg_ctl", "-D", data, "-l", folder / "log", "-w", "-o",
                    f"-k {folder} -c listen_addresses='' -c fsync=off", "start"], check=True, capture_output=True)
    try:
        yield f"postgresql:///postgres?host={folder}&user=postgres"
    finally:
        subprocess.run([*as_postgres, POSTGRESQL_BIN / "pg_ctl", "-D", data, "-m", "immediate", "-w", "stop"],
                       check=False, capture_output=True)


@unittest.skipUnless((POSTGRESQL_BIN / "initdb").exists(), "needs Debian's postgresql")
class PostgresqlTest(RecordCase):
    def test_slices_at_once_into_one_server_lose_and_double_nothing(self):
        os.chmod(self.root, 0o755)
        everyone = [f"h{n:03}" for n in range(100)]
        # Four controllers, each with a folder of its own, one slice each;
        # two of them also try a host of another slice, with its drives.
        slices = [everyone[n::4] + ([everyone[1]] if n in (0, 2) else []) for n in range(4)]
        refusing = everyone[::9]
        with postgresql_server(self.root / "postgresql") as uri:
            processes = [start_run(self.root / f"controller{n}", uri, f"slice{n}", tries(hosts, T1, refusing=refusing))
                         for n, hosts in enumerate(slices)]
            answers = [finish(process) for process in processes]
            for hosts, answer in zip(slices, answers):
                self.assertEqual(sorted(answer), sorted(hosts))
                self.assertEqual({host: (answer[host]["status"], answer[host]["drives"]) for host in hosts},
                                 {host: ("refused" if host in refusing else "ok", 2) for host in hosts})
            # Any run's table, once they all are done, covers every host the record holds.
            with store.Collection(str(self.root / "controller3"), uri) as collection:
                collection.write_files()
            states = self.assert_files_agree(self.root / "controller3", uri)
            self.assertEqual([state["host"] for state in states], everyone)
            # Each drive with the disk it was read from; a refusal on the disk the file lacks.
            self.assertEqual({(state["status"], tuple(drive["device"] for drive in state["drives"]),
                               tuple((disk["device"], disk["reason"]) for disk in state["disks"])) for state in states},
                             {("ok", ("sd1", "sd2"), (("", ""),)),
                              ("refused", ("sd1", "sd2"), (("", "HddID exited with status 1: drive 2"),))})
            with store.Collection(str(self.root / "controller0"), uri) as collection:
                cursor = collection.record.connection.cursor()
                cursor.execute("SELECT host, COUNT(*) FROM collections GROUP BY host HAVING COUNT(*) > 1")
                self.assertEqual(cursor.fetchall(), [])
                cursor.execute("SELECT COUNT(*) FROM tries")
                self.assertEqual(cursor.fetchone()[0], 102)
            # The same tries into SQLite give the same fleet.
            for n, hosts in enumerate(slices):
                finish(start_run(self.path, "", f"slice{n}", tries(hosts, T1, refusing=refusing)))
            self.assertEqual((self.path / "fleet.csv").read_bytes(),
                             (self.root / "controller3" / "fleet.csv").read_bytes())
            with self.assertRaisesRegex(store.CollectionError, "cannot be used"):
                store.Collection(str(self.path), uri.replace("host=", "host=/nonexistent"))


class RetireTest(RecordCase):
    def test_retired_hosts_leave_the_table_and_their_history_stays(self):
        collection = self.collection()
        for host, tried in (("old", T1), ("gone", T2), ("kept", T3)):
            collection.record_try(host, "run", tried, "ok", "", id_file(host))
        collection.write_files()
        self.assertEqual(collection.retire(["gone"], "2026-01-31T00:00:00Z", T3), ["gone", "old"])
        self.assertEqual([row.split(",")[0] for row in (self.path / "fleet.csv").read_text().splitlines()[1:]],
                         ["kept"])
        self.assertEqual(sorted(entry.name for entry in self.path.iterdir() if entry.is_dir()), ["kept"])
        self.assertEqual(collection.record.connection.execute(
            "SELECT host, retired FROM hosts ORDER BY host").fetchall(), [("gone", T3), ("kept", ""), ("old", T3)])
        self.assertEqual(collection.record.connection.execute("SELECT COUNT(*) FROM collections").fetchone()[0], 3)
        # Tried again, a retired host is back, with its history.
        collection.record_try("old", "run", T3, "ok", "", id_file("old2"))
        collection.write_files()
        self.assertEqual(sorted(os.listdir(self.path / "old/history")),
                         ["HddID.20260102T030405Z.txt", "HddID.20260304T050607Z.txt"])
        self.assert_files_agree(self.path)


class FolderPathTest(RecordCase):
    def test_where_the_collection_goes(self):
        self.assertEqual(store.default_folder({"XDG_DATA_HOME": "/data", "HOME": "/h"}), "/data/hddid/fleet")
        self.assertEqual(store.default_folder({"XDG_DATA_HOME": "relative"}),
                         os.path.expanduser("~/.local/share/hddid/fleet"))
        previous = os.getcwd()
        os.chdir(self.root)
        try:
            self.assertEqual(store.folder_path("records/fleet"), f"{self.root}/records/fleet")
        finally:
            os.chdir(previous)
        inside = self.root / "installed/ansible_collections/hddid/fleet/collected"
        for path in (inside, self.root / "link/collected"):
            (self.root / "link").symlink_to(self.root / "installed/ansible_collections/hddid/fleet")
            with self.subTest(str(path)):
                self.assertIn("inside an installed Ansible collection", store.check_folder(str(path)))
                with self.assertRaisesRegex(store.CollectionError, "a reinstall removes"):
                    store.Collection(str(path))
            (self.root / "link").unlink()
        self.assertFalse((self.root / "installed").exists())

    def test_a_link_on_the_way_is_followed_only_where_nobody_else_could_have_chosen_it(self):
        stranger = free_id()
        os.chmod(self.root, 0o755)
        target = self.root / "target"
        target.mkdir(mode=0o755)

        def folder(name, mode, owner=0):
            made = self.root / name
            made.mkdir()
            os.chmod(made, mode)
            os.chown(made, owner, owner)
            return made

        def link(at, owner=0, to=target):
            at.symlink_to(to)
            os.lchown(at, owner, owner)
            return at

        shared, own, open_folder, theirs = (folder("shared", 0o1777), folder("own", 0o755),
                                            folder("open", 0o777), folder("theirs", 0o755, stranger))
        cases = [
            ("no link", target, ""),
            ("root's link in root's folder", link(own / "coll"), ""),
            ("root's link in a sticky shared folder", link(shared / "root_coll"), ""),
            ("another user's link in a sticky shared folder", link(shared / "coll", stranger), "the link"),
            ("root's link in a folder anyone may write", link(open_folder / "coll"), "the link"),
            ("root's link in another user's folder", link(theirs / "coll"), "the link"),
            ("a link to a way through a folder anyone may write", link(own / "via", to=open_folder / "sub"),
             "may replace"),
            ("a link on the way to a link", link(own / "chain", to=shared / "coll"), "the link"),
        ]
        (open_folder / "sub").mkdir()
        for name, path, problem in cases:
            with self.subTest(name):
                found = store.check_folder(str(path))
                if problem:
                    self.assertIn(problem, found)
                    with self.assertRaisesRegex(store.CollectionError, "is refused"):
                        store.Collection(str(path))
                else:
                    self.assertEqual(found, "")
                    with store.Collection(str(path)):
                        pass
        self.assertEqual(sorted(os.listdir(open_folder / "sub")), [])
