#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A burn-in sent by deploy/slurm/submit through a real Slurm cluster of one host.

    check_slurm_cluster.py DEPLOY_FOLDER TOOL_FOLDER FAULT_SHIM SCHEMA

Brings up munge (its own key and socket), slurmctld and three slurmd, each
on a port of its own, everything in a private folder with SLURM_CONF
pointing at its slurm.conf, and a fourth node that is drained. The
partition's nodes then play what a fleet meets: n1 is sound, n2 draws wrong
pixels (the fault shim, preloaded through the task prolog), n3's tool is
killed with SIGKILL while it runs, n4 is left out. The reports, the merged
table and JSON (checked against SCHEMA, the merge's) and the merge job's exit
status must say so. The results folder is given as a relative
ARTIFACT_SCAN_RESULTS with %j, which both jobs must resolve alike. Every
daemon is stopped by its process id at the end, on failure too.

Exits 1 with every problem printed; 77 (skipped) with the reason where the
daemons cannot run here (not root, Slurm or munge missing, a daemon that
does not come up), unless KIV_REQUIRE_SLURM is 1.
"""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
# Bounds of the polls below; a healthy run needs a fraction of each.
START_SECONDS = 30
RUN_SECONDS = 60
PROGRAMS = ("munged", "slurmctld", "slurmd", "sbatch", "srun", "sinfo", "scontrol", "squeue")
TESTED = ("n1", "n2", "n3")
DRAINED = "n4"


class CannotRun(Exception):
    """The cluster cannot be brought up on this machine; the text says why."""


def poll(condition, seconds, interval=0.2):
    """condition()'s first true value within seconds, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def free_ports(count):
    """count distinct ports nothing listens on: held open together while the
    kernel picks them, so none is handed out twice."""
    held = []
    try:
        for _ in range(count):
            held.append(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
            held[-1].bind(("", 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def tail(path, lines=15):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return "".join(file.readlines()[-lines:])
    except OSError:
        return "(no log)"


class Cluster:
    """The daemons, started in the foreground so that their ids are ours."""

    def __init__(self, folder, prolog_cases):
        self.folder = folder
        self.daemons = []  # (name, Popen, log)
        self.environment = dict(os.environ, SLURM_CONF=os.path.join(folder, "slurm.conf"),
                                # Marks every process the cluster starts for
                                # us, so none outlives the test.
                                KIV_SLURM_CLUSTER=folder)
        for variable in ("SLURM_JOB_ID", "SLURM_JOBID", "ARTIFACT_SCAN_RESULTS", "ARTIFACT_SCAN_MERGE_PARTITION"):
            self.environment.pop(variable, None)
        self.prolog_cases = prolog_cases

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def start(self, name, command, ready):
        log = self.path("log", name + ".out")
        with open(log, "w", encoding="utf-8") as out:
            process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=self.environment,
                                       start_new_session=True)
        self.daemons.append((name, process, log))
        if not poll(lambda: process.poll() is not None or ready(), START_SECONDS) or process.poll() is not None:
            raise CannotRun(f"{name} did not come up: {' '.join(command)}\n{tail(log)}"
                            f"{tail(self.path('log', name + '.log'))}")

    def bring_up(self):
        for sub in ("munge", "log", "state", "spool", "submit"):
            os.makedirs(self.path(sub))
        # munged wants its socket's folder open to all and its key its own.
        os.chmod(self.folder, 0o711)
        os.chmod(self.path("munge"), 0o755)
        key = self.path("munge.key")
        with open(key, "wb") as file:
            file.write(os.urandom(1024))
        os.chmod(key, 0o400)
        munge_socket = self.path("munge", "socket")
        self.start("munged", ["munged", "--foreground", "--socket", munge_socket, "--key-file", key,
                              "--pid-file", self.path("munged.pid"), "--log-file", self.path("log", "munged.log"),
                              "--seed-file", self.path("munged.seed")],
                   lambda: os.path.exists(munge_socket))

        controller, *node_ports = free_ports(1 + len(TESTED) + 1)
        prolog = self.path("task-prolog")
        with open(prolog, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n# What slurmd makes of each task's environment: its exports.\n"
                       'case "$SLURMD_NODENAME" in\n')
            for node, lines in self.prolog_cases.items():
                file.write(f"  {node})\n" + "".join(f"    echo 'export {line}'\n" for line in lines) + "    ;;\n")
            file.write("esac\n")
        os.chmod(prolog, 0o755)
        nodes = "".join(f"NodeName={node} NodeAddr=127.0.0.1 Port={port} CPUs=1 RealMemory=100 State=UNKNOWN\n"
                        for node, port in zip(TESTED + (DRAINED,), node_ports))
        with open(self.environment["SLURM_CONF"], "w", encoding="utf-8") as file:
            file.write(f"""ClusterName=kivtest
SlurmctldHost={socket.gethostname()}(127.0.0.1)
SlurmctldPort={controller}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={munge_socket}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}/%n
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd-%n.pid')}
SlurmctldLogFile={self.path('log', 'slurmctld.log')}
SlurmdLogFile={self.path('log', 'slurmd-%n.log')}
SlurmdParameters=config_overrides
ProctrackType=proctrack/pgid
TaskPlugin=task/none
TaskProlog={prolog}
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SchedulerType=sched/builtin
ReturnToService=2
KillWait=5
MinJobAge=600
{nodes}PartitionName=gpu Nodes={','.join(TESTED + (DRAINED,))} Default=YES MaxTime=INFINITE State=UP
""")
        self.start("slurmctld", ["slurmctld", "-D", "-c"], lambda: self.run(["scontrol", "ping"]).returncode == 0)
        for node in TESTED:
            self.start("slurmd-" + node, ["slurmd", "-D", "-N", node],
                       lambda node=node: self.node_state(node) == "idle")
        drain = self.run(["scontrol", "update", f"NodeName={DRAINED}", "State=DRAIN", "Reason=kept back"])
        if drain.returncode != 0 or not poll(lambda: self.node_state(DRAINED).startswith("drain"), START_SECONDS):
            raise CannotRun(f"{DRAINED} could not be drained: {drain.stderr}")

    def run(self, command, **options):
        return subprocess.run(command, env=self.environment, capture_output=True, text=True, check=False,
                              timeout=30, **options)

    def node_state(self, node):
        listed = self.run(["sinfo", "--noheader", "--Node", "--nodes", node, "--format", "%T"])
        return listed.stdout.strip() if listed.returncode == 0 else ""

    def job(self, job_id):
        """The job's fields as scontrol shows them, or {} once it is forgotten."""
        shown = self.run(["scontrol", "show", "job", "--oneliner", job_id])
        return dict(re.findall(r"(\w+)=(\S*)", shown.stdout)) if shown.returncode == 0 else {}

    def ours(self):
        """Every process the cluster started that is still there, by id."""
        found = []
        marker = f"KIV_SLURM_CLUSTER={self.folder}".encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as file:
                    if marker in file.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def stop(self):
        for _, process, _ in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for _, process, _ in reversed(self.daemons):
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # Tasks the daemons left behind: each by its id.
        for pid in self.ours():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def tool_supervisor(cluster, node):
    """The id of the artifact-scan supervisor running node's task, if any:
    the process with the node's name that is not a child of another
    artifact-scan (the devices' processes are)."""
    for pid in cluster.ours():
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                if f"ARTIFACT_SCAN_HOST={node}".encode() not in file.read().split(b"\0"):
                    continue
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) != "artifact-scan":
                continue
            with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
                parent = file.read().rsplit(")", 1)[1].split()[1]
            if os.path.basename(os.readlink(f"/proc/{parent}/exe")) != "artifact-scan":
                return pid
        except OSError:
            continue
    return None


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except OSError:
        return ""


def exit_code(fields):
    """A finished job's exit status, as Slurm keeps it (ExitCode=STATUS:SIGNAL)."""
    status, _, killed_by = fields.get("ExitCode", "0:0").partition(":")
    return int(status), int(killed_by or 0)


def burn_in(cluster, deploy, tool_folder, schema_path):
    problems = []
    submit_folder = cluster.path("submit")
    environment = dict(cluster.environment, PATH=os.pathsep.join([tool_folder, os.environ["PATH"]]),
                       ARTIFACT_SCAN_DEVICE="software", ARTIFACT_SCAN_DURATION="2s",
                       # Relative and with %j: the job and the merge must both
                       # make of it the same absolute folder.
                       ARTIFACT_SCAN_RESULTS="burn-in/%j")
    submit = subprocess.run(["bash", os.path.join(deploy, "slurm", "submit"), "gpu", "--time=10"], cwd=submit_folder,
                            env=environment, capture_output=True, text=True, check=False, timeout=60)
    found = re.search(r"^job (\d+): .*merge job (\d+)", submit.stdout, re.M)
    if submit.returncode != 0 or not found:
        return [f"submit: exit status {submit.returncode}:\n{submit.stdout}{submit.stderr}"]
    job, merge_job = found.groups()
    if f"left out: {DRAINED} (drained" not in submit.stdout:
        problems.append(f"submit: the drained node is not named as left out:\n{submit.stdout}")
    results = os.path.join(submit_folder, "burn-in", job)
    if not poll(lambda: os.path.isdir(results), RUN_SECONDS):
        return problems + [f"no results folder {results}; the submit folder holds {sorted(os.listdir(submit_folder))}"]

    # n3's tool is killed while it draws, as the kernel's OOM killer or a
    # node's failure would end it: no report, nothing written at its end.
    supervisor = poll(lambda: os.path.exists(os.path.join(results, "n3.log")) and tool_supervisor(cluster, "n3"),
                      RUN_SECONDS)
    if supervisor:
        os.kill(supervisor, signal.SIGKILL)
    else:
        problems.append(f"n3: its tool never ran:\n{tail(cluster.path('log', 'slurmd-n3.log'))}")

    def ended(job_id):
        fields = cluster.job(job_id)
        return fields if fields.get("JobState") in ("COMPLETED", "FAILED") else None

    merged = poll(lambda: ended(merge_job), RUN_SECONDS)
    if not merged:
        return problems + [f"the merge job {merge_job} did not end: {cluster.job(merge_job)}\n"
                           f"{tail(cluster.path('log', 'slurmctld.log'))}"]
    burn_in_fields = cluster.job(job)

    if read(os.path.join(results, "nodes.txt")).split() != list(TESTED):
        problems.append(f"nodes.txt: {read(os.path.join(results, 'nodes.txt'))!r}, not the three nodes up")
    if not read(os.path.join(results, "skipped.txt")).startswith(f"{DRAINED} (drained"):
        problems.append(f"skipped.txt: {read(os.path.join(results, 'skipped.txt'))!r}")

    # Each node's report, named as Slurm names the node, with its verdict.
    for node, status, gpu_error_frames in (("n1", 0, 0), ("n2", 1, None)):
        path = os.path.join(results, node + ".json")
        if not os.path.isfile(path):
            problems.append(f"{node}: no report in {results}: {os.listdir(results)}\n"
                            + read(os.path.join(submit_folder, f"artifact-scan-{job}.out")))
            continue
        report = load(path)
        device = report["devices"][0]
        if report["host"]["name"] != node or report["verdict"]["exit_status"] != status:
            problems.append(f"{node}: host {report['host']['name']}, status {report['verdict']['exit_status']}, "
                            f"not {node} and {status}")
        frames = device["gpu_errors"]["frames"]
        if (gpu_error_frames is None and frames == 0) or (gpu_error_frames is not None and frames != gpu_error_frames):
            problems.append(f"{node}: {frames} frames with GPU errors")
        if device["run"]["frames_scanned"] == 0:
            problems.append(f"{node}: no frame scanned")
    if os.path.exists(os.path.join(results, "n3.json")):
        problems.append("n3: a report, though its tool was killed")
    if exit_code(burn_in_fields) == (0, 0):
        problems.append(f"the burn-in job ended clean though a node failed: {burn_in_fields.get('ExitCode')}")

    # The merge: GPU errors outrank a node not tested, and both show.
    if exit_code(merged) != (1, 0):
        problems.append(f"the merge job ended with {merged.get('ExitCode')}, not 1:0 (GPU errors on n2)")
    table = read(os.path.join(results, "fleet.txt"))
    rows = {line.split()[0]: line for line in table.splitlines()[1:-1] if line.strip()}
    for node, verdict in (("n1", "(0)"), ("n2", "GPU errors found (1)"), ("n3", "not tested: no report (2)"),
                          (DRAINED, "not tested: skipped: drained")):
        if node not in rows or verdict not in rows[node]:
            problems.append(f"fleet.txt: no row for {node} with '{verdict}':\n{table}")
    expected_result = ("result: 2 devices on 2 hosts: 1 with GPU errors, 1 no GPU tested; "
                       "2 hosts not tested (1 without a report, 1 skipped) (exit status 1)")
    if not table.endswith(expected_result + "\n"):
        problems.append(f"fleet.txt does not end with '{expected_result}':\n{table}")
    merge_out = read(os.path.join(results, "merge.out"))
    if "no report from: n3" not in merge_out:
        problems.append(f"merge.out does not name n3:\n{merge_out}")
    fleet = load(os.path.join(results, "fleet.json")) if os.path.isfile(os.path.join(results, "fleet.json")) else {}
    if fleet:
        import jsonschema

        for error in jsonschema.Draft7Validator(load(schema_path)).iter_errors(fleet):
            problems.append(f"fleet.json: {error.message} at {list(error.absolute_path)}")
        not_tested = [(host["host"], host["cause"]) for host in fleet.get("hosts_not_tested", [])]
        if not_tested != [("n3", "no_report"), (DRAINED, "skipped")]:
            problems.append(f"fleet.json: hosts not tested {not_tested}")
        if fleet.get("expected_hosts") != list(TESTED):
            problems.append(f"fleet.json: expected hosts {fleet.get('expected_hosts')}")
        if fleet.get("verdict", {}).get("exit_status") != 1 or \
                "result: " + fleet["verdict"]["result"] + " (exit status 1)" != expected_result:
            problems.append(f"fleet.json: verdict {fleet.get('verdict')}")
    else:
        problems.append("no fleet.json")

    # The folder's reports by a glob, fleet.json among them: named, left out.
    again = subprocess.run(["artifact-scan", "merge"] + sorted(glob.glob(os.path.join(results, "*.json"))),
                           env=environment, capture_output=True, text=True, check=False)
    if again.returncode != 1 or again.stderr.strip() != \
            f"artifact-scan: {os.path.join(results, 'fleet.json')}: a merged fleet document, left out":
        problems.append(f"merge of *.json: status {again.returncode}, stderr {again.stderr!r}")
    # Without n2's errors the node never tested decides: the fleet fails.
    alone = cluster.path("without-n2")
    shutil.copytree(results, alone)
    os.remove(os.path.join(alone, "n2.json"))
    rerun = subprocess.run(["bash", os.path.join(deploy, "slurm", "merge.sbatch"), alone], env=environment,
                           capture_output=True, text=True, check=False)
    if rerun.returncode != 2 or "1 no GPU tested; 3 hosts not tested (2 without a report, 1 skipped) (exit status 2)" \
            not in rerun.stdout:
        problems.append(f"merge without n2: status {rerun.returncode}, not 2:\n{rerun.stdout}{rerun.stderr}")
    return problems


def main(arguments):
    if len(arguments) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    deploy, tool_folder, shim, schema_path = arguments[1:]
    required = os.environ.get("KIV_REQUIRE_SLURM") == "1"

    def cannot_run(reason):
        print(("FAILED, KIV_REQUIRE_SLURM=1: " if required else "skipped: ") + reason)
        return 1 if required else SKIPPED

    if not shim:
        # Not the machine's doing: sanitizer builds have no fault shim.
        print("skipped: this build has no fault shim (a sanitizer build), which makes n2's GPU errors")
        return SKIPPED
    missing = [program for program in PROGRAMS if shutil.which(program) is None]
    if missing:
        return cannot_run(f"{', '.join(missing)} not found (Debian packages slurm-wlm and munge)")
    if os.geteuid() != 0:
        return cannot_run("the daemons run as root here (SlurmUser=root), and this is not root")
    # Short: a Unix socket's path has room for about a hundred bytes.
    folder = tempfile.mkdtemp(prefix="kiv-slurm-")
    cluster = Cluster(folder, {
        # Every read-back from the fourth on has a row wrong: GPU errors.
        "n2": [f"LD_PRELOAD={shim}", "KIV_FAULT_SHIM=sw-corrupt-row:4"],
        # Long enough to be killed while it runs.
        "n3": ["ARTIFACT_SCAN_DURATION=60s"],
    })
    try:
        try:
            cluster.bring_up()
        except (CannotRun, OSError, subprocess.TimeoutExpired) as reason:
            return cannot_run(str(reason))
        problems = burn_in(cluster, deploy, tool_folder, schema_path)
        if problems:
            problems.append(f"slurmctld's log:\n{tail(cluster.path('log', 'slurmctld.log'), 25)}")
    finally:
        cluster.stop()
        left = cluster.ours()
        if not left and os.environ.get("KIV_KEEP_SLURM_FOLDER") != "1":
            shutil.rmtree(folder, ignore_errors=True)
    if left:
        problems.append(f"processes left running: {left}")
    for problem in problems:
        print(problem)
    if not problems:
        print("the burn-in ran on a Slurm cluster: n1 sound, n2 GPU errors, n3 killed, n4 drained; "
              "reports, table, JSON and the merge's status as they should be")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
