#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks artifact-scan's stress outputs against the JSON Schemas in docs/schemas.

    check_outputs.py validate SCHEMA_FOLDER FILE...
        Event streams (*.jsonl) line by line against the event schema; other
        files by what they hold: a stress report, merged reports, or a device
        list.
    check_outputs.py runs SCHEMA_FOLDER TOOL MISCOUNTING_PLUGIN WORK_FOLDER
        Makes real outputs with a few stress runs (clean, injected faults with
        saved frames, each scan mode, a scanner fault, every device at once,
        a device that cannot start, a run stopped by SIGTERM), the device
        list and the merge of the reports, and validates them.

Exits 1 and prints every violation when an output does not match.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import jsonschema


def load_validators(folder):
    validators = {}
    for kind, name in (("report", "stress-report.schema.json"), ("event", "stress-event.schema.json"),
                       ("devices", "devices.schema.json"), ("merge", "stress-merge.schema.json")):
        with open(os.path.join(folder, name), encoding="utf-8") as file:
            schema = json.load(file)
        validator_class = jsonschema.validators.validator_for(schema)
        validator_class.check_schema(schema)
        validators[kind] = validator_class(schema)
    return validators


def problems_of(validators, path):
    problems = []
    with open(path, encoding="utf-8") as file:
        if path.endswith(".jsonl"):
            lines = [line for line in file.read().splitlines() if line]
            if not lines:
                problems.append(f"{path}: no records")
            for number, line in enumerate(lines, 1):
                for error in validators["event"].iter_errors(json.loads(line)):
                    problems.append(f"{path}:{number}: {error.message} at {list(error.absolute_path)}")
        else:
            document = json.load(file)
            if isinstance(document, dict) and "settings" in document:
                kind = "report"
            elif isinstance(document, dict) and "runs" in document:
                kind = "merge"
            else:
                kind = "devices"
            for error in validators[kind].iter_errors(document):
                problems.append(f"{path}: {error.message} at {list(error.absolute_path)}")
    return problems


def validate(folder, paths):
    validators = load_validators(folder)
    problems = [problem for path in paths for problem in problems_of(validators, path)]
    for problem in problems:
        print(problem)
    print(f"{len(paths)} outputs checked, {len(problems)} problems")
    return 1 if problems else 0


def runs(folder, tool, miscounting, work):
    # Outputs of an earlier run would pass for this one's.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    base = ["stress", "--size", "64x32", "--quiet", "--interval", "0.1"]
    cases = {
        "clean": ["--frames", "20", "--mode", "sync"],
        "injected": ["--frames", "40", "--fault-rate", "0.5", "--save-frames", os.path.join(work, "frames"),
                     "--save-injected", "--save-limit", "2", "--render-target", "--fast"],
        "async": ["--frames", "20", "--mode", "async", "--fault-rate", "0.3", "--duration", "1m"],
        "scanner_fault": ["--frames", "20", "--fault-rate", "1", "--plugin", miscounting],
        "every_device": ["--frames", "10", "--fault-rate", "0.5", "--device", "all"],
    }
    devices = os.path.join(work, "devices.json")
    subprocess.run([tool, "devices", "--json", devices], stdout=subprocess.DEVNULL, check=True)
    with open(devices, encoding="utf-8") as file:
        renderers = {device["renderer"] for device in json.load(file)["devices"]}
    if "opengl" in renderers:
        cases["not_started"] = ["--frames", "10", "--device", "software,opengl:99"]
    paths = [devices]
    for name, extra in cases.items():
        report, events = os.path.join(work, name + ".json"), os.path.join(work, name + ".jsonl")
        run = subprocess.run([tool] + base + extra + ["--json", report, "--events", events],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        # Every device of a machine without a GPU is no pass: 2.
        if run.returncode not in {"not_started": (2,), "every_device": (0, 2)}.get(name, (0, 3)):
            print(f"{name}: exit status {run.returncode}: {run.stderr}")
            return 1
        paths += [report, events]

    report, events = os.path.join(work, "stopped.json"), os.path.join(work, "stopped.jsonl")
    with subprocess.Popen([tool] + base + ["--duration", "1h", "--json", report, "--events", events],
                          stdout=subprocess.DEVNULL) as process:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(events) and '"event":"status"' in open(events, encoding="utf-8").read():
                break
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        if process.wait(timeout=60) != 4:
            print(f"stopped run: exit status {process.returncode}")
            return 1
    paths += [report, events]

    merged = os.path.join(work, "merged.json")
    reports = [path for path in paths if path.endswith(".json") and path != devices]
    run = subprocess.run([tool, "merge", "--json", merged] + reports, stdout=subprocess.DEVNULL, check=False)
    if run.returncode != 3:
        print(f"merge: exit status {run.returncode}, 3 expected: a scanner fault outranks every other verdict")
        return 1
    return validate(folder, paths + [merged])


def main(arguments):
    if len(arguments) >= 3 and arguments[1] == "validate":
        return validate(arguments[2], arguments[3:])
    if len(arguments) == 6 and arguments[1] == "runs":
        return runs(*arguments[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
