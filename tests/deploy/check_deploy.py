#!/usr/bin/env python3
"""Checks what deploy/ gives a scheduler.

    check_deploy.py manifests DEPLOY_FOLDER
        yamllint on the Kubernetes manifests, under deploy/.yamllint, then what
        the manifests must say: one GPU per pod through the device plugin's
        resource, one pod per node, the tool's options, time to stop cleanly.
    check_deploy.py slurm DEPLOY_FOLDER TOOL_FOLDER WORK_FOLDER
        Runs the Slurm scripts as Slurm would, on this machine: a burn-in task
        for each of two nodes, the merge with a third node that left no report,
        and the submit script against stand-ins for sbatch and sinfo.
    check_deploy.py container DEPLOY_FOLDER SOURCE_FOLDER
        Builds the container recipe where a container engine runs, and runs
        the tool in the image; exits 77 (skipped) with the reason elsewhere.

Exits 1 with every problem printed.
"""
import os
import shutil
import subprocess
import sys

SKIPPED = 77


def manifests(deploy):
    import yaml

    folder = os.path.join(deploy, "kubernetes")
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".yaml"))
    lint = subprocess.run(["yamllint", "--strict", "-c", os.path.join(deploy, ".yamllint")] + files,
                          capture_output=True, text=True, check=False)
    problems = [line for line in lint.stdout.splitlines() if line.strip()] if lint.returncode else []
    workloads = {}
    for path in files:
        with open(path, encoding="utf-8") as file:
            for document in yaml.safe_load_all(file):
                if document and document["kind"] in ("Job", "DaemonSet"):
                    workloads[document["kind"]] = document
    for kind in ("Job", "DaemonSet"):
        if kind not in workloads:
            problems.append(f"no {kind} among {files}")
            continue
        spec = workloads[kind]["spec"]["template"]["spec"]
        (container,) = spec["containers"]
        limits = container["resources"]["limits"]
        gpus = {name: count for name, count in limits.items() if name.endswith("/gpu")}
        if gpus != {"nvidia.com/gpu": 1}:
            problems.append(f"{kind}: asks for {gpus}, not one GPU through the device plugin's resource")
        command = " ".join(container.get("command", []) + container.get("args", []))
        for option in ("stress", "--device gpus", "--json", "--quiet"):
            if option not in command:
                problems.append(f"{kind}: the tool is not run with {option}: {command}")
        if spec.get("terminationGracePeriodSeconds", 30) < 60:
            problems.append(f"{kind}: too short a grace period to write everything after SIGTERM")
        if "nodeSelector" not in spec:
            problems.append(f"{kind}: runs on nodes without GPUs too")
    job = workloads.get("Job", {}).get("spec", {})
    if job:
        if job.get("completionMode") != "Indexed" or job.get("backoffLimitPerIndex") != 0:
            problems.append("Job: a failed burn-in index would be run again")
        anti = job["template"]["spec"].get("affinity", {}).get("podAntiAffinity", {})
        if not anti.get("requiredDuringSchedulingIgnoredDuringExecution"):
            problems.append("Job: two pods may share a node")
        if job["template"]["spec"].get("restartPolicy") != "Never":
            problems.append("Job: a pod's verdict would be restarted over")
    daemon = workloads.get("DaemonSet")
    if daemon and "--prometheus" not in " ".join(daemon["spec"]["template"]["spec"]["containers"][0]["args"]):
        problems.append("DaemonSet: no metrics file for node_exporter")
    return report(problems, f"{len(files)} manifests checked")


def slurm(deploy, tool_folder, work):
    shutil.rmtree(work, ignore_errors=True)
    results = os.path.join(work, "results")
    os.makedirs(results)
    environment = dict(os.environ, PATH=tool_folder + os.pathsep + os.environ["PATH"],
                       ARTIFACT_SCAN_RESULTS=results, ARTIFACT_SCAN_DEVICE="software",
                       ARTIFACT_SCAN_DURATION="0.3s", ARTIFACT_SCAN_TEXTFILE=os.path.join(work, "metrics.prom"))
    problems = []
    for node in ("node-a", "node-b"):
        task = subprocess.run(["bash", os.path.join(deploy, "slurm", "artifact-scan.sbatch")],
                              env=dict(environment, SLURMD_NODENAME=node), capture_output=True, text=True,
                              check=False)
        if task.returncode != 0:
            problems.append(f"{node}: the task ended with {task.returncode}: {task.stderr}")
        for name in (node + ".json", node + ".events.jsonl", node + ".log"):
            if not os.path.isfile(os.path.join(results, name)):
                problems.append(f"{node}: no {name} in the results")
    if not os.path.isfile(environment["ARTIFACT_SCAN_TEXTFILE"]):
        problems.append("no metrics file written")
    with open(os.path.join(results, "nodes.txt"), "w", encoding="utf-8") as nodes:
        nodes.write("node-a\nnode-b\nnode-c\n")
    merge = subprocess.run(["bash", os.path.join(deploy, "slurm", "merge.sbatch"), results], env=environment,
                           capture_output=True, text=True, check=False)
    if merge.returncode != 2:
        problems.append(f"merge: exit status {merge.returncode}, 2 expected for a node without a report")
    # Both reports in the table (they name this machine's host), the third node missing.
    if "no report from: node-c" not in merge.stdout or "result: 2 devices" not in merge.stdout:
        problems.append(f"merge: the table or the missing node is not shown:\n{merge.stdout}{merge.stderr}")
    if not os.path.isfile(os.path.join(results, "fleet.json")):
        problems.append("merge: no fleet.json")

    # Stand-ins for Slurm's commands: sinfo lists two nodes, sbatch notes
    # what it was asked and answers with a job id.
    bin_folder = os.path.join(work, "slurm-bin")
    os.makedirs(bin_folder)
    calls = os.path.join(work, "sbatch-calls")
    for name, script in (("sinfo", "printf 'gpu01\\ngpu02\\ngpu01\\n'"),
                         ("sbatch", f"echo \"$*\" >>'{calls}'; echo 4242")):
        path = os.path.join(bin_folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n" + script + "\n")
        os.chmod(path, 0o755)
    submit = subprocess.run(["bash", os.path.join(deploy, "slurm", "submit"), "gpu", "--gres=gpu:8"], cwd=work,
                            env=dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"]),
                            capture_output=True, text=True, check=False)
    if submit.returncode != 0:
        problems.append(f"submit: exit status {submit.returncode}: {submit.stderr}")
    else:
        with open(calls, encoding="utf-8") as file:
            array, merge_job = file.read().splitlines()
        if "--array 0-1" not in array or "--gres=gpu:8" not in array or "artifact-scan.sbatch" not in array:
            problems.append(f"submit: the array is not one task per node: {array}")
        if "--dependency afterany:4242" not in merge_job or "merge.sbatch" not in merge_job:
            problems.append(f"submit: the merge does not wait for the array: {merge_job}")
        with open(os.path.join(work, "results", "4242", "nodes.txt"), encoding="utf-8") as file:
            if file.read().split() != ["gpu01", "gpu02"]:
                problems.append("submit: nodes.txt does not list each node once")
    return report(problems, "the Slurm scripts ran")


def container(deploy, source):
    engines = []
    for engine in ("podman", "docker", "buildah"):
        path = shutil.which(engine)
        if not path:
            continue
        alive = subprocess.run([path, "info"], capture_output=True, text=True, check=False)
        if alive.returncode == 0:
            engines.append(path)
            break
        reason = (alive.stderr or alive.stdout).strip().splitlines()
        engines.append(None)
        print(f"{engine} is installed but does not run here: {reason[-1] if reason else alive.returncode}")
    engine = next((path for path in engines if path), None)
    if engine is None:
        print("skipped: no container engine runs on this machine (podman, docker or buildah), so the recipe "
              "cannot be built here")
        return SKIPPED
    tag = "localhost/artifact-scan:test"
    build = [engine, "build" if not engine.endswith("buildah") else "bud", "-f", os.path.join(deploy, "Containerfile"),
             "-t", tag, source]
    if subprocess.run(build, check=False).returncode != 0:
        return report(["the container recipe does not build"], "")
    if engine.endswith("buildah"):
        return report([], "the recipe built")
    run = subprocess.run([engine, "run", "--rm", tag, "stress", "--device", "software", "--frames", "20", "--quiet"],
                         capture_output=True, text=True, check=False)
    problems = [] if run.returncode == 0 else [f"the tool in the image ended with {run.returncode}: {run.stderr}"]
    return report(problems, "the recipe built and its tool ran")


def report(problems, done):
    for problem in problems:
        print(problem)
    if not problems:
        print(done)
    return 1 if problems else 0


def main(arguments):
    commands = {"manifests": (manifests, 1), "slurm": (slurm, 3), "container": (container, 2)}
    if len(arguments) >= 2 and arguments[1] in commands and len(arguments) == 2 + commands[arguments[1]][1]:
        return commands[arguments[1]][0](*arguments[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
