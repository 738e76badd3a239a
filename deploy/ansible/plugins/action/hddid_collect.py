"""Action hddid_collect: runs HddID on a Linux host in one command, bounded,
without Python on the host, and stores the host's result in the collection
on the controller as soon as it comes.

The program goes to the host on the command's standard input, as Ansible's
pipelining sends a module, packed by gzip once a run (the command's SSH
connection does not compress it again), and files/run_hddid.sh, under
become, does the rest: clears what earlier runs left, puts the program into a private folder
on a file system that lets it start, checks its SHA-256, runs it, prints
the result and removes the folder. Where become is su, which needs a
terminal for its password and so takes no standard input, the program is
first put in a staging folder with the connection's file transfer; the
host's command removes that folder once it has the program, and where su
refused to start it, one more command as the login user does.

Options: program (the file on the controller; empty for the checkout's
release build), remote_dir and remote_dirs (where the private folder may
go, in order; ~ is the home of the user the program runs as),
collect_dir (the collection folder: empty for the user's data folder, a
relative one the working folder's), store (the record: empty for SQLite in
the collection folder, or a PostgreSQL URI), timeout (the task's, in
seconds), run (the name the host's try is stored with: the settings
check's for the run, else this task's), program_sum (the program's SHA-256
as the settings check packed it for the run, so that no host's task
reads and hashes it again).

The same command lists what the system holds of each of the host's disks
(sysfs and udev's database), stored beside the ID file, which stays the
program's alone.

Returns status (ok, refused, failed or unreachable), tried (UTC, ISO
8601), msg, drives (the program's), disks (the others) and the fact
hddid_drives (all of them) for a host that gave its ID file; changed when
they differ from the last good collection, with the old and new ones as
the diff. A host whose program refused drives (it ended with status 1 but
wrote its ID file) is stored as one that gave its file, its status
refused, and fails with the program's reason. In check mode it only logs
in, as root, and says which folder the program would run in.
"""

import contextlib
import hashlib
import os
import re
import shlex
import signal

from ansible import constants as C
from ansible.errors import AnsibleConnectionFailure, AnsibleError
# What Ansible raises in the action at the task's timeout: 2.14 names it only here.
from ansible.executor.task_executor import TaskTimeoutError
from ansible.plugins.action import ActionBase

from ansible_collections.hddid.fleet.plugins.module_utils import disks as disk_lists
from ansible_collections.hddid.fleet.plugins.module_utils import id_file as id_files
from ansible_collections.hddid.fleet.plugins.module_utils import names, results, settings, store
from ansible_collections.hddid.fleet.plugins.module_utils.results import failed

ARGUMENT_SPEC = {
    "program": {"type": "str", "default": ""},
    "remote_dir": {"type": "str", "default": ""},
    "remote_dirs": {"type": "list", "elements": "str", "default": []},
    "collect_dir": {"type": "str", "default": ""},
    "store": {"type": "str", "default": "", "no_log": True},
    "timeout": {"type": "int", "required": True},
    "run": {"type": "str", "default": ""},
    "program_sum": {"type": "str", "default": ""},
}
# An honest answer is a few lines and its disks'; the connection reads it
# whole before this sees it, so this only keeps the rest of the play from
# carrying more.
ANSWER_LIMIT = disk_lists.LISTING_BYTES + 64 * 1024
STDERR_LIMIT = 2000

# Under the login user's ~/.ansible/tmp as Ansible's own, or in the
# system's temporary folder where the home cannot take it (the staging
# folder is never run from).
STAGE_COMMAND = ('umask 077 && { mkdir -p "$HOME/.ansible/tmp" && '
                 'mktemp -d "$HOME/.ansible/tmp/hddid-stage.XXXXXXXX" || '
                 'mktemp -d "${TMPDIR:-/tmp}/hddid-stage.XXXXXXXX"; }')


def without_comments(script):
    """The host's command as it goes on the wire: without comment lines,
    blank lines and indentation."""
    lines = [line.strip() for line in script.split("\n")]
    return "\n".join(line for line in lines if line and not line.startswith("#"))


def parse_answer(stdout):
    """The hddid-* lines of run_hddid.sh up to the first hddid-end as {kind:
    rest}, and the disks' lines as the list under disk: what comes after
    the end is no part of the answer."""
    fields = {}
    for line in stdout.replace("\r", "").split("\n"):
        kind, _, rest = line.partition(" ")
        if kind == "hddid-disk":
            fields.setdefault("disk", []).append(rest)
        elif kind.startswith("hddid-"):
            fields[kind[len("hddid-"):]] = rest
            if kind == "hddid-end":
                break
    return fields


# What Ansible's SSH connection puts before what SSH said of a connection
# that ended: alone, it says nothing of what happened.
_NOT_SENT = re.compile(r'^Data could not be sent to remote host "[^"]*"\. Make sure this host can be reached over ssh:\s*')
# What SSH's client says of a session the host ended after the login.
_CLOSED = re.compile(r"^Connection to \S+ closed by remote host\.?$")
_ENDED = ("(the host went down or restarted, or something on it ended the SSH session); nothing was stored, "
          "and its last good drives stay")


def unreachable_reason(error):
    """Why the connection to a host failed, in words an operator can act on."""
    text = one_line(error)
    found = _NOT_SENT.match(text)
    if found:
        text = text[found.end():]
        if not text:
            return ("unreachable: the connection to the host ended while HddID's command ran on it, and SSH said "
                    f"nothing of why {_ENDED}")
    if _CLOSED.match(text):
        return f"unreachable: {text.rstrip('.')} while HddID's command ran on it {_ENDED}"
    return f"unreachable: {text}"


def from_hex(value):
    return id_files.host_text(bytes.fromhex(value))


def read_answer(fields, expected_sum):
    """What a complete answer says: {status, msg} and, for a host that gave
    its ID file, id_file (bytes), folder and disks (as sysfs gave them); for
    one whose program ended with status 1 all the same, which it does where
    the system refused it drives, also refusal, its reason. Which drives
    were refused is not read from the program's words: paired() finds
    them among the disks the file lacks."""
    try:
        if "mismatch" in fields:
            return failed(f"the program copied to the host is not the one sent: its SHA-256 is "
                          f"{id_files.host_text(fields['mismatch'])[:64]}, not {expected_sum}")
        if "unstartable" in fields:
            return failed(f"the program could not be started on the host: {from_hex(fields['unstartable'])}")
        status = fields.get("status", "")
        stderr = from_hex(fields.get("stderr", "")).strip()
        content = bytes.fromhex(fields["file"]) if "file" in fields else None
        folder = from_hex(fields.get("folder", ""))
    except ValueError:
        return failed("the host's answer is garbled")
    if "stopped" in fields:
        return failed(f"HddID did not end within {id_files.host_text(fields['stopped'])[:20]} s on the host "
                      f"and was stopped: {stderr}".rstrip(": "))
    if not status.isdigit():
        return failed("the host's answer holds no exit status of HddID: something on the host wrote into it or cut "
                      "it short (a process the program left behind?); nothing stored")
    refused = status == "1" and content is not None
    if status != "0" and not refused:
        return failed(f"HddID exited with status {status[:20]}" + (f": {stderr}" if stderr else ""))
    if content is None:
        return failed("HddID exited with status 0 but wrote no ID file")
    try:
        id_files.drives(content)
    except ValueError as error:
        return failed(f"the host's ID file is unusable: {error}: nothing stored")
    answer = {"status": "ok", "msg": f"HddID ran in {folder}", "id_file": content, "folder": folder,
              "disks": disk_lists.from_sysfs(fields.get("disk", []), fields.get("disks-left", "0"))}
    if refused:
        reason = "HddID exited with status 1" + (f": {stderr}" if stderr else "")
        answer.update(failed(reason, "refused"), refusal=reason)
    return answer


def one_line(error):
    """An error's message as one line of at most 2000 characters."""
    return " ".join(id_files.host_text(str(error)).split())[:2000]


def end_children():
    """Ends this worker's own processes (the connection's client), which
    would otherwise outlive a task that timed out."""
    # Ansible 2.14 leaves a timed-out command's client running and has no call that ends it.
    with contextlib.suppress(OSError):
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/children", encoding="ascii") as file:
                for pid in file.read().split():
                    with contextlib.suppress(OSError):
                        os.kill(int(pid), signal.SIGKILL)
                        os.waitpid(int(pid), 0)


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def _su_becomes(self):
        """Whether the command's become is su that takes effect, so that it
        needs a terminal and cannot take the program on standard input."""
        if getattr(self._connection.become, "name", "") != "su":
            return False
        # Ansible 2.14 decides this only inside _low_level_execute_command, so its condition is asked here too.
        remote, become = self._get_remote_user(), self.get_become_option("become_user")
        return bool(C.BECOME_ALLOW_SAME_USER or remote != become or not any((remote, become)))

    def _script(self, *arguments):
        with open(self._find_needle("files", "run_hddid.sh"), encoding="utf-8") as file:
            script = without_comments(file.read())
        return " ".join(shlex.quote(str(word)) for word in ["/bin/sh", "-c", script, "hddid", *arguments])

    def _uncompressed(self, one_command=False):
        """This task's SSH connection without compression: the program goes
        packed already, and SSH's zlib would pack it again for every host,
        on the controller. Where the task is ONE_COMMAND, it opens no master
        either (a master already running is still used): a master would
        only cost a process and a minute of the host's session. The
        connection of every other task keeps its own setting (the role's
        control socket is its own)."""
        if not str(getattr(self._connection, "transport", "")).endswith("ssh"):
            return
        try:
            words = shlex.split(self._connection.get_option("ssh_args") or "")
        except (KeyError, AttributeError, ValueError):
            return
        # The first value of an option wins, but -C sets compression whatever came before.
        first = ["-o", "Compression=no"] + (["-o", "ControlMaster=no"] if one_command else [])
        words = first + [word for word in words if word != "-C"]
        self._connection.set_option("ssh_args", " ".join(shlex.quote(word) for word in words))

    def _run_staged(self, packed, arguments):
        """The program through a staging folder; returns (rc, stdout, stderr)."""
        made = self._low_level_execute_command(STAGE_COMMAND, sudoable=False)
        stage = made["stdout"].strip().rsplit("\n", 1)[-1].strip()
        if made["rc"] != 0 or not stage.startswith("/"):
            return None, "", f"no staging folder for the program: {id_files.host_text(made['stderr']).strip()}"
        removing = f"rm -rf -- {shlex.quote(stage)}"
        try:
            self._connection.put_file(packed, stage + "/HddID.gz")
            # Ansible's own become, as for any command; the host's command
            # removes the folder once it has the program.
            answer = self._low_level_execute_command(self._script(*arguments[:5], stage, *arguments[5:]),
                                                     sudoable=True)
        except AnsibleConnectionFailure:
            raise  # the host is gone; a later run's command removes the folder after an hour
        except AnsibleError:
            # su refused the password, or gave no prompt: the folder is still
            # the login user's, and goes now.
            self._low_level_execute_command(removing, sudoable=False)
            raise
        if "hddid-" not in answer["stdout"]:
            self._low_level_execute_command(removing, sudoable=False)
        return answer["rc"], answer["stdout"], answer["stderr"]

    def _run(self, packed, arguments):
        """Runs the host's command with the PACKED program, (bytes, the file
        that holds them); returns (rc, stdout, stderr): on standard input, as
        Ansible pipelines a module, but where su takes effect."""
        if self._connection.has_pipelining and not self._su_becomes():
            self._uncompressed(one_command=True)
            answer = self._low_level_execute_command(self._script(*arguments[:5], "-", *arguments[5:]),
                                                     sudoable=True, in_data=packed[0])
            return answer["rc"], answer["stdout"], answer["stderr"]
        self._uncompressed()
        return self._run_staged(packed[1], arguments)

    def _packed(self, program, program_sum, collection):
        """The program packed, (bytes, the file that holds them), and its
        SHA-256: as the settings check packed it for the run (PROGRAM_SUM),
        or else read and packed here. Raises OSError or CollectionError."""
        packed = collection.packed(program_sum) if program_sum else None
        if packed:
            return packed, program_sum
        with open(program, "rb") as file:
            content = file.read()
        expected_sum = hashlib.sha256(content).hexdigest()
        return collection.packed_program(content, expected_sum), expected_sum

    def _collect(self, program, program_sum, folders, seconds, collection):
        """The host's answer as {status, msg, ...}."""
        try:
            packed, expected_sum = self._packed(program, program_sum, collection)
        except OSError as error:
            return failed(f"the program to send cannot be read on the controller: {program}: {error.strerror}")
        except store.CollectionError as error:
            return failed(f"the program cannot be packed in {collection.path}: {error}")
        # One more than may be stored of the file and of each value (and a
        # line break), so that more shows; of the disks' lines, the bound.
        arguments = [expected_sum, settings.program_seconds(seconds), id_files.ID_FILE_LIMIT + 1,
                     disk_lists.LISTING_BYTES, disk_lists.FIELD_BYTES + 2, *folders]
        try:
            rc, stdout, stderr = self._run(packed, arguments)
        except TaskTimeoutError:
            end_children()
            return failed(f"the host did not answer within hddid_timeout ({seconds} s): its connection was ended")
        except AnsibleConnectionFailure as error:
            return failed(unreachable_reason(error), "unreachable")
        except AnsibleError as error:
            # become's own failures: a wrong or missing password, no prompt.
            return failed(one_line(error))
        if rc is None:
            return failed(stderr)
        stdout = id_files.host_text(stdout)
        if len(stdout) > ANSWER_LIMIT:
            return failed(f"the host answered with more than {ANSWER_LIMIT} bytes: nothing stored")
        fields = parse_answer(stdout)
        if "end" not in fields:
            return failed(f"the host's answer ended early (status {rc}): {one_line(stderr)[:STDERR_LIMIT]}")
        return read_answer(fields, expected_sum)

    def _check(self, folders):
        """Check mode: a login as root that changes nothing."""
        try:
            answer = self._low_level_execute_command(self._script("check", *folders), sudoable=True)
        except AnsibleConnectionFailure as error:
            return failed(unreachable_reason(error), "unreachable")
        fields = parse_answer(id_files.host_text(answer["stdout"]))
        try:
            if "would-run" in fields:
                return {"status": "ok", "msg": f"would run HddID in {from_hex(fields['would-run'])}"}
            if "unstartable" in fields:
                return failed(f"the program could not be started on the host: {from_hex(fields['unstartable'])}")
        except ValueError:
            return failed("the host's answer is garbled")
        return failed(f"the host's answer ended early (status {answer['rc']}): "
                      f"{one_line(answer['stderr'])[:STDERR_LIMIT]}")

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        host = task_vars["inventory_hostname"]
        tried = store.now()
        result.update(changed=False, tried=tried)
        folders = ([args["remote_dir"]] if args["remote_dir"] else []) + args["remote_dirs"]
        program = settings.program_path(args["program"], "linux")
        problem = (settings.folders_problem(folders) or settings.timeout_problem(args["timeout"])
                   or settings.program_problem(program))
        if problem:
            result.update(failed(problem))
            return result
        path = store.folder_path(args["collect_dir"])
        inventory = list(task_vars["groups"]["all"])
        if self._task.check_mode:
            # Nothing is made, not even the collection folder.
            reason = names.name_problem(host) or names.case_problem(host, store.folder_names(path), inventory)
            result.update(failed(reason) if reason else self._check(folders))
            return result
        collection, problem = results.open_collection(path, args["store"])
        if problem:
            result.update(problem)
            return result
        with collection:
            run = results.run_name(args["run"], self._task)
            try:
                answer = results.refused(collection, host, inventory, tried, run)
                if answer is None:
                    outcome = self._collect(program, args["program_sum"], folders, args["timeout"], collection)
                    id_file, disks = outcome.pop("id_file", None), outcome.pop("disks", [])
                    answer = results.stored(collection, host, tried, outcome, id_file, run, disks,
                                            task_vars.get("ansible_play_batch", ()))
            except store.CollectionError as error:
                answer = failed(str(error))
        result.update(answer)
        return result
