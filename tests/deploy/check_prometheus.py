#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Prometheus alerting rules of deploy/prometheus.

    check_prometheus.py rules DEPLOY_FOLDER
        promtool check rules and promtool test rules on the rules and their
        unit tests; then a table of broken copies of the rules (the faults
        such rules are easy to have), each of which the unit tests must fail.
    check_prometheus.py live DEPLOY_FOLDER TOOL FAULT_SHIM
        node_exporter's textfile collector on a folder the tool writes its
        metrics file into, and Prometheus scraping it with the rules loaded,
        both on 127.0.0.1 in a private folder: a short stress run, whose
        series must arrive with the figures of its report and raise no alert
        but the CPU rasteriser's, then a run whose device hangs (the fault
        shim, FAULT_SHIM, preloaded), which must raise the hung-device alert.
        Exits 77 (skipped) with the reason where Prometheus or node_exporter
        is missing, unless KIV_REQUIRE_PROMETHEUS is 1, and where the fault
        shim is not built.

Exits 1 with every problem printed.
"""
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
import urllib.error
import urllib.parse
import urllib.request
from datetime import datetime

SKIPPED = 77
RULES = "artifact-scan.rules.yml"
RULE_TESTS = "artifact-scan.rules.test.yml"
HOST = "prometheus-check"
# Bounds of the polls below, each a condition waited for, not a pause.
START_SECONDS = 20
ARRIVE_SECONDS = 20


def report(problems, success):
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(success)
    return 0


def promtool(*arguments, cwd=None):
    return subprocess.run(["promtool", *arguments], capture_output=True, text=True, cwd=cwd, check=False)


# Faults the unit tests must catch, each a change to the rules' text: what it
# breaks, the text, and what it becomes.
BROKEN_RULES = [
    ("the file matched by its bare name, which node_exporter 1.5 never gives",
     r'file=~"(.*/)?artifact-scan[^/]*\\.prom"', r'file=~"artifact-scan.*\\.prom"'),
    ("a silent file alerting whatever its devices' state: every completed run",
     'and ignoring(file)\n            max without (host, device, state) '
     '(artifact_scan_run_state{state=~"starting|running"}) == 1',
     ""),
    ("GPU errors as an increase, blind to errors in the first sample",
     "max_over_time(artifact_scan_gpu_error_frames_total[1h]) > 0",
     "increase(artifact_scan_gpu_error_frames_total[1h]) > 0"),
    ("GPU errors as the current count, gone when the next run starts",
     "max_over_time(artifact_scan_gpu_error_frames_total[1h]) > 0",
     "artifact_scan_gpu_error_frames_total > 0"),
    ("a hung device's verdict taken for wrong pixels",
     '\n            unless ignoring(state) artifact_scan_run_state{state=~"hung|crashed|lost"} == 1', ""),
    ("a device with no frame yet has no heartbeat to go stale",
     "(artifact_scan_last_update_timestamp_seconds or artifact_scan_start_time_seconds)",
     "artifact_scan_last_update_timestamp_seconds"),
    ("a lost device left out", 'artifact_scan_run_state{state=~"hung|crashed|lost"} == 1\n        labels',
     'artifact_scan_run_state{state=~"hung|crashed"} == 1\n        labels'),
    ("a state series alerting at 0 as well", 'artifact_scan_run_state{state=~"hung|crashed|lost"} == 1\n        labels',
     'artifact_scan_run_state{state=~"hung|crashed|lost"} >= 0\n        labels'),
    ("a device still starting taken for a CPU rasteriser",
     '\n          unless on(host) max by (host) (artifact_scan_run_state{state="starting"}) == 1', ""),
    ("an interrupted run not alerted", "artifact_scan_verdict_status == 4", "artifact_scan_verdict_status == 5"),
]


def rules(deploy):
    folder = os.path.join(deploy, "prometheus")
    problems = []
    for arguments in (["check", "rules", RULES], ["test", "rules", RULE_TESTS]):
        result = promtool(*arguments, cwd=folder)
        if result.returncode != 0:
            problems.append(f"promtool {' '.join(arguments)}:\n{result.stdout}{result.stderr}")
    if problems:
        return report(problems, "")

    with open(os.path.join(folder, RULES), encoding="utf-8") as source:
        text = source.read()
    with tempfile.TemporaryDirectory(prefix="artifact-scan-rules-") as scratch:
        shutil.copy(os.path.join(folder, RULE_TESTS), scratch)
        for what, old, new in BROKEN_RULES:
            if text.count(old) != 1:
                problems.append(f"broken copy '{what}': the rules no longer hold {old!r} once")
                continue
            with open(os.path.join(scratch, RULES), "w", encoding="utf-8") as broken:
                broken.write(text.replace(old, new))
            if promtool("check", "rules", RULES, cwd=scratch).returncode != 0:
                problems.append(f"broken copy '{what}' is no longer valid rules: the table needs mending")
            elif promtool("test", "rules", RULE_TESTS, cwd=scratch).returncode == 0:
                problems.append(f"the rules' unit tests pass {what}")
    return report(problems, f"the rules pass their unit tests, which fail {len(BROKEN_RULES)} broken copies")


def skip_or_fail(reason):
    if os.environ.get("KIV_REQUIRE_PROMETHEUS") == "1":
        print(f"{reason}, and KIV_REQUIRE_PROMETHEUS is 1", file=sys.stderr)
        return 1
    print(f"skipped: {reason}")
    return SKIPPED


def free_port():
    """A port nothing listens on now; a daemon that loses it to another
    program in the meantime is started again on a new one."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=5) as answer:
        return answer.read().decode()


def wait_for(condition, seconds, what):
    """Polls `condition` until it returns something true, for at most
    `seconds`; raises with `what` when it never does."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except (OSError, ValueError, KeyError) as error:
            last_error = error
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} within {seconds} s" + (f" ({last_error})" if last_error else ""))
        time.sleep(0.2)


class Daemons:
    """The programs this check starts, each stopped by its own process id."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []

    def start(self, name, command_for_port, ready_path):
        """Starts `name` on a free port, retried on another port when it
        ends before it answers (its port taken meanwhile); returns the port."""
        for attempt in range(5):
            port = free_port()
            log = open(os.path.join(self.folder, f"{name}.{attempt}.log"), "w", encoding="utf-8")
            process = subprocess.Popen(command_for_port(port), stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)
            log.close()
            self.processes.append(process)

            def ready():
                if process.poll() is not None:
                    return "ended"
                try:
                    get(f"http://127.0.0.1:{port}{ready_path}")
                    return "ready"
                except (urllib.error.URLError, OSError):
                    return None

            if wait_for(ready, START_SECONDS, f"{name} did not answer on port {port}") == "ready":
                return port
        with open(os.path.join(self.folder, f"{name}.4.log"), encoding="utf-8") as log:
            raise RuntimeError(f"{name} would not start:\n{log.read()}")

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def query(prometheus, expression):
    answer = json.loads(get(f"{prometheus}/api/v1/query?" + urllib.parse.urlencode({"query": expression})))
    return answer["data"]["result"]


def alerts(prometheus):
    return [alert for alert in json.loads(get(f"{prometheus}/api/v1/alerts"))["data"]["alerts"]
            if alert["labels"].get("host", HOST) == HOST]


def evaluated_since(prometheus, moment):
    """Whether every rule group was evaluated after `moment` (Unix seconds)."""
    groups = json.loads(get(f"{prometheus}/api/v1/rules"))["data"]["groups"]
    for group in groups:
        stamp = re.sub(r"(\.\d{6})\d*", r"\1", group["lastEvaluation"]).replace("Z", "+00:00")
        if datetime.fromisoformat(stamp).timestamp() <= moment:
            return False
    return bool(groups)


def stress(tool, textfile, work, name, extra_environment, arguments):
    environment = dict(os.environ, ARTIFACT_SCAN_HOST=HOST, **extra_environment)
    report_file = os.path.join(work, f"{name}.json")
    run = subprocess.run(
        [tool, "stress", "--device", "software", "--size", "64x32", "--interval", "0.5", "--quiet",
         "--json", report_file, "--prometheus", os.path.join(textfile, "artifact-scan.prom"), *arguments],
        capture_output=True, text=True, env=environment, timeout=60, check=False)
    with open(report_file, encoding="utf-8") as source:
        return run, json.load(source)


def live_checks(deploy, tool, shim, work):
    textfile = os.path.join(work, "textfile")
    os.mkdir(textfile)
    daemons = Daemons(work)
    problems = []
    try:
        exporter_port = daemons.start("node_exporter", lambda port: [
            "prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
            "--collector.textfile", f"--collector.textfile.directory={textfile}"], "/metrics")
        # The shipped rules as they are: none waits (`for:`), so each fires
        # at the first evaluation that sees its series.
        with open(os.path.join(work, "prometheus.yml"), "w", encoding="utf-8") as config:
            config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                         f"rule_files:\n  - {json.dumps(os.path.join(deploy, 'prometheus', RULES))}\n"
                         "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                         f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        prometheus_port = daemons.start("prometheus", lambda port: [
            "prometheus", f"--config.file={os.path.join(work, 'prometheus.yml')}",
            f"--storage.tsdb.path={os.path.join(work, 'data')}", f"--web.listen-address=127.0.0.1:{port}"],
            "/-/ready")
        prometheus = f"http://127.0.0.1:{prometheus_port}"

        # A short run on the software renderer: its series arrive as the
        # report has them, and a run that ended raises nothing but what says
        # a CPU drew its frames.
        run, clean = stress(tool, textfile, work, "clean", {}, ["--duration", "2"])
        if run.returncode != 0:
            problems.append(f"the clean run ended {run.returncode}:\n{run.stdout}{run.stderr}")
        frames = clean["devices"][0]["run"]["frames_scanned"]
        selector = f'{{host="{HOST}",device="software"}}'
        wait_for(lambda: query(prometheus, f'artifact_scan_run_state{selector[:-1]},state="completed"}} == 1'),
                 ARRIVE_SECONDS, "the completed run's state did not arrive")
        completed_at = time.time()
        arrived = query(prometheus, f"artifact_scan_frames_scanned_total{selector}")
        if [float(series["value"][1]) for series in arrived] != [float(frames)]:
            problems.append(f"frames scanned in Prometheus {arrived}, in the report {frames}")
        # The rules' own selector of the metrics file matches what this
        # node_exporter calls it.
        with open(os.path.join(deploy, "prometheus", RULES), encoding="utf-8") as source:
            file_selector = re.search(r"node_textfile_mtime_seconds\{[^}]*\}", source.read())
        named = query(prometheus, file_selector.group(0))
        if len(named) != 1:
            problems.append(f"the rules' {file_selector.group(0)} matches {named}, not the one metrics file")
        wait_for(lambda: evaluated_since(prometheus, completed_at), ARRIVE_SECONDS,
                 "the rules were not evaluated after the run")
        raised = sorted({alert["labels"]["alertname"] for alert in alerts(prometheus)})
        if raised != ["NoGpuTested"]:
            problems.append(f"a completed run on the software renderer raised {raised}, not only NoGpuTested")

        # A device that hangs in its 30th read-back, a few frames in: the
        # watchdog calls it hung after --hang-timeout, and the alert fires.
        run, hung = stress(tool, textfile, work, "hung", {"LD_PRELOAD": shim, "KIV_FAULT_SHIM": "sw-hang-readback:30"},
                           ["--duration", "3", "--hang-timeout", "1", "--mode", "sync"])
        ran = hung["devices"][0]["run"]
        if run.returncode != 1 or ran["ended"] != "hung" or not ran["frames_scanned"]:
            problems.append(f"the hung run ended {run.returncode}, its device {ran['ended']} after "
                            f"{ran['frames_scanned']} frames")

        def hung_alert():
            return [alert for alert in alerts(prometheus)
                    if alert["labels"]["alertname"] == "GpuHungCrashedOrLost" and alert["state"] == "firing"]

        fired = wait_for(hung_alert, ARRIVE_SECONDS, "GpuHungCrashedOrLost did not fire for the hung device")
        labels = fired[0]["labels"]
        if (labels.get("device"), labels.get("state"), len(fired)) != ("software", "hung", 1):
            problems.append(f"GpuHungCrashedOrLost fired as {fired}")
        verdict = query(prometheus, f"artifact_scan_verdict_status{selector}")
        if [float(series["value"][1]) for series in verdict] != [1.0]:
            problems.append(f"the hung device's verdict in Prometheus is {verdict}, not 1")
        # Its heartbeat is its last frame, not the moment it was called hung.
        beat = query(prometheus, f"artifact_scan_last_update_timestamp_seconds{selector} - "
                                 f"artifact_scan_start_time_seconds{selector}")
        detected = ran["failure"]["seconds"]
        if len(beat) != 1 or not float(beat[0]["value"][1]) < detected - 0.5:
            problems.append(f"the hung device's heartbeat is {beat} s into the run, detected hung at {detected} s")
        raised = sorted({alert["labels"]["alertname"] for alert in alerts(prometheus)})
        if "GpuDrawsWrongPixels" in raised or "GpuCheckSilent" in raised:
            problems.append(f"a hung device without wrong frames raised {raised}")
    except (RuntimeError, OSError, KeyError, ValueError, subprocess.TimeoutExpired) as error:
        problems.append(f"{type(error).__name__}: {error}")
    finally:
        daemons.stop()
    if problems:
        for log in sorted(name for name in os.listdir(work) if name.endswith(".log")):
            with open(os.path.join(work, log), encoding="utf-8", errors="replace") as source:
                problems.append(f"--- {log} (last lines)\n" + "".join(source.readlines()[-15:]))
    return report(problems, "the series of a clean and a hung run arrived in Prometheus and raised their alerts")


def live(deploy, tool, shim):
    for program, package in (("prometheus", "prometheus"), ("prometheus-node-exporter", "prometheus-node-exporter")):
        if shutil.which(program) is None:
            return skip_or_fail(f"{program} not found (Debian package {package})")
    # Not a missing Prometheus: sanitizer builds leave the shim out on purpose.
    if not shim or not os.path.exists(shim):
        print("skipped: the fault shim is not built here (sanitizer builds, no GL or Vulkan)")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="artifact-scan-prometheus-")
    # A CTest timeout ends this script with SIGTERM: the daemons go with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        status = live_checks(deploy, tool, shim, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "rules":
        return rules(arguments[1])
    if len(arguments) == 4 and arguments[0] == "live":
        return live(*arguments[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
