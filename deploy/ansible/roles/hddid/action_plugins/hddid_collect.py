"""Action hddid_collect: runs HddID on a Linux host in one go and brings back
its ID file, bounded, without Python on the host.

Three commands over the one connection: the login user makes a staging
folder, the program is put there with the connection's own file transfer,
and files/run_hddid.sh, under become, does the rest: clears what earlier
runs left, copies the program into a private folder on a file system that
lets it start, checks its SHA-256, runs it, prints the result and removes
both folders. Nothing is stored on the controller here: the result carries
the ID file (base64) for fleet_csv.py, which stores it.

Options: program (the file on the controller), folders (where the private
folder may go, in order; ~ is the home of the user the program runs as).
Returns id_file (base64), or failed with msg, and collected (UTC, ISO
8601). A host whose inventory name may not name its folder is refused
before it is contacted.
"""

import base64
import datetime
import hashlib
import runpy
import shlex

from ansible.plugins.action import ActionBase

# Eight drives' models (40 bytes) and serial numbers (20 bytes), each
# ending in CR LF: the most an ID file holds.
ID_FILE_LIMIT = 8 * (40 + 2 + 20 + 2)
# An honest answer is a few lines; the connection reads it whole before
# this sees it, so this only keeps the rest of the play from carrying more.
ANSWER_LIMIT = 64 * 1024

# Under the login user's ~/.ansible/tmp as Ansible's own, or in the
# system's temporary folder where the home cannot take it (the staging
# folder is never run from).
STAGE_COMMAND = ('umask 077 && { mkdir -p "$HOME/.ansible/tmp" && '
                 'mktemp -d "$HOME/.ansible/tmp/hddid-stage.XXXXXXXX" || '
                 'mktemp -d "${TMPDIR:-/tmp}/hddid-stage.XXXXXXXX"; }')


def failed(message):
    return {"failed": True, "msg": message}


def parse_answer(stdout):
    """The hddid-* lines of run_hddid.sh as {kind: rest}."""
    fields = {}
    for line in stdout.replace("\r", "").split("\n"):
        kind, _, rest = line.partition(" ")
        if kind.startswith("hddid-"):
            fields[kind[len("hddid-"):]] = rest
    return fields


def read_answer(fields, expected_sum):
    """The task's result for a complete answer."""
    if "mismatch" in fields:
        return failed(f"the program copied to the host is not the one sent: its SHA-256 is "
                      f"{fields['mismatch']}, not {expected_sum}")
    if "unstartable" in fields:
        return failed(f"the program could not be started on the host: {fields['unstartable']}")
    status, _, folder = fields.get("status", "").partition(" ")
    try:
        stderr = bytes.fromhex(fields.get("stderr", "")).decode("utf-8", "replace").strip()
        id_file = bytes.fromhex(fields["file"]) if "file" in fields else None
    except ValueError:
        return failed("the host's answer is garbled")
    if status != "0":
        return failed(f"HddID exited with status {status}: {stderr}")
    if id_file is None:
        return failed("HddID exited with status 0 but wrote no ID file")
    if len(id_file) > ID_FILE_LIMIT:
        return failed(f"the host sent an ID file of more than {ID_FILE_LIMIT} bytes, more than eight drives' "
                      f"models and serial numbers take: nothing stored")
    return {"changed": False, "folder": folder, "id_file": base64.b64encode(id_file).decode("ascii")}


class ActionModule(ActionBase):
    # Its own staging folder: with TRANSFERS_FILES, ActionBase would make
    # and remove Ansible's, two more round trips, before the host's name
    # has been checked.
    _VALID_ARGS = frozenset(("program", "folders"))

    def name_problem(self, host):
        """files/fleet_csv.py's word on HOST as a folder name."""
        return runpy.run_path(self._find_needle("files", "fleet_csv.py"))["name_problem"](host)

    def run(self, tmp=None, task_vars=None):
        # Runs something on the host whatever it is asked: in check mode
        # ActionBase skips it (an instance's setting, made in __init__).
        self._supports_check_mode = False
        result = super().run(tmp, task_vars)
        result["collected"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        problem = self.name_problem(task_vars["inventory_hostname"])
        if problem:
            result.update(failed(problem))
            return result
        program = self._task.args["program"]
        folders = [str(folder) for folder in self._task.args["folders"]]
        try:
            with open(program, "rb") as file:
                expected_sum = hashlib.sha256(file.read()).hexdigest()
        except OSError as error:
            result.update(failed(f"the program to copy cannot be read on the controller: {error}"))
            return result
        script_path = self._find_needle("files", "run_hddid.sh")
        with open(script_path, encoding="utf-8") as file:
            script = file.read()

        made = self._low_level_execute_command(STAGE_COMMAND, sudoable=False)
        stage = made["stdout"].strip().rsplit("\n", 1)[-1].strip()
        if made["rc"] != 0 or not stage.startswith("/"):
            result.update(failed(f"no staging folder for the program: {made['stderr'].strip()}"))
            return result
        self._connection.put_file(program, stage + "/HddID")

        command = " ".join(shlex.quote(word) for word in ["/bin/sh", "-c", script, "hddid", stage, expected_sum] + folders)
        answer = self._low_level_execute_command(command, sudoable=True)
        stdout = answer["stdout"]
        if len(stdout) > ANSWER_LIMIT:
            result.update(failed(f"the host answered with more than {ANSWER_LIMIT} bytes: nothing stored"))
            return result
        fields = parse_answer(stdout)
        if "end" not in fields:
            result.update(failed(f"the host's answer ended early (status {answer['rc']}): "
                                 f"{answer['stderr'].strip()[:2000]}"))
            return result
        result.update(read_answer(fields, expected_sum))
        return result
