#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what deploy/ gives a scheduler.

    check_deploy.py manifests DEPLOY_FOLDER
        yamllint on the Kubernetes manifests, under deploy/.yamllint.
    check_deploy.py kubernetes DEPLOY_FOLDER SCHEMA
        The manifests against SCHEMA (the parts of the Kubernetes API they
        use) and the Pod Security Standards, then what they must say: every
        GPU of its nodes for a burn-in pod, one for a watch's, through the
        device plugin's resource, one pod per node, the
        GPU taints tolerated, requests, the node's name for the tool, which
        exit statuses a Job runs again, time to stop cleanly. Each check is
        first shown to catch a fault: a table of broken copies of the
        manifests, each of which must be refused.
    check_deploy.py upstream DEPLOY_FOLDER MODELS_FOLDER
        The manifests against the Kubernetes API's own schemas, those of the
        npm package kubernetes-models installed in MODELS_FOLDER, with node;
        exits 77 (skipped) where it is not installed, unless
        KIV_REQUIRE_KUBERNETES_MODELS is 1.
    check_deploy.py slurm DEPLOY_FOLDER TOOL_FOLDER WORK_FOLDER
        Runs the Slurm scripts as Slurm would, on this machine: the burn-in
        job through a stand-in for srun with a task on each of two nodes, the
        merge with a third node that left no report, and the submit script
        against stand-ins for sbatch and sinfo.
    check_deploy.py context SOURCE_FOLDER
        What a container build's context leaves out (.dockerignore and
        .containerignore): build trees and outputs, not the sources.
    check_deploy.py container DEPLOY_FOLDER SOURCE_FOLDER
        Builds the container recipe where a container engine runs, and runs
        the tool in the image; exits 77 (skipped) with the reason elsewhere,
        and where a base image of the recipe is neither in the engine's store
        nor to be pulled (offline, say).

Exits 1 with every problem printed.
"""
import copy
import fnmatch
import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77
# How long pulling a missing base image may take before the recipe counts as
# one that cannot be built here.
PULL_SECONDS = 300


def manifest_files(deploy):
    folder = os.path.join(deploy, "kubernetes")
    return sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".yaml"))


def manifests(deploy):
    files = manifest_files(deploy)
    lint = subprocess.run(["yamllint", "--strict", "-c", os.path.join(deploy, ".yamllint")] + files,
                          capture_output=True, text=True, check=False)
    problems = [line for line in lint.stdout.splitlines() if line.strip()] if lint.returncode else []
    return report(problems, f"{len(files)} manifests pass yamllint")


# The Pod Security Standards, as far as the manifests' fields reach.
BASELINE_CAPABILITIES = {"AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL", "MKNOD",
                         "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID", "SYS_CHROOT"}
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "persistentVolumeClaim",
                      "projected", "secret"}
LEVELS = ["privileged", "baseline", "restricted"]


def pod_security_problems(spec, level):
    """What keeps a pod spec from the given level, one line each."""
    problems = []
    pod = spec.get("securityContext", {})
    containers = [(c["name"], c, c.get("securityContext", {}))
                  for c in spec.get("initContainers", []) + spec.get("containers", [])]
    for field in ("hostNetwork", "hostPID", "hostIPC"):
        if spec.get(field):
            problems.append(f"{field} is set")
    for volume in spec.get("volumes", []):
        if "hostPath" in volume:
            problems.append(f"volume {volume['name']} is a hostPath")
    pod_seccomp = pod.get("seccompProfile", {}).get("type")
    for name, container, context in containers:
        if context.get("privileged"):
            problems.append(f"{name} is privileged")
        added = set(context.get("capabilities", {}).get("add", []))
        if added - BASELINE_CAPABILITIES:
            problems.append(f"{name} adds the capabilities {sorted(added - BASELINE_CAPABILITIES)}")
        if any(port.get("hostPort") for port in container.get("ports", [])):
            problems.append(f"{name} uses a host port")
        if "Unconfined" in (pod_seccomp, context.get("seccompProfile", {}).get("type")):
            problems.append(f"{name} runs without seccomp")
    if level == "baseline":
        return problems

    for volume in spec.get("volumes", []):
        kinds = set(volume) - {"name"}
        if not kinds <= RESTRICTED_VOLUMES and "hostPath" not in kinds:
            problems.append(f"volume {volume['name']} is of a kind restricted pods may not use: {sorted(kinds)}")
    if pod.get("runAsUser") == 0:
        problems.append("the pod runs as root (runAsUser 0)")
    for name, container, context in containers:
        if context.get("allowPrivilegeEscalation") is not False:
            problems.append(f"{name} may gain privileges (allowPrivilegeEscalation is not false)")
        if not context.get("runAsNonRoot", pod.get("runAsNonRoot")):
            problems.append(f"{name} may run as root (runAsNonRoot is not true)")
        if context.get("runAsUser") == 0:
            problems.append(f"{name} runs as root (runAsUser 0)")
        if context.get("seccompProfile", {}).get("type", pod_seccomp) not in ("RuntimeDefault", "Localhost"):
            problems.append(f"{name} has no seccomp profile (RuntimeDefault or Localhost)")
        capabilities = context.get("capabilities", {})
        if "ALL" not in capabilities.get("drop", []):
            problems.append(f"{name} keeps capabilities (drop is not [ALL])")
        if set(capabilities.get("add", [])) - {"NET_BIND_SERVICE"}:
            problems.append(f"{name} adds capabilities other than NET_BIND_SERVICE")
    return problems


def failure_action(rules, exit_code, conditions):
    """What a Job's pod failure policy does with a failed pod: the first rule
    that matches, or Count (the Job's backoff) when none does."""
    for rule in rules:
        codes = rule.get("onExitCodes")
        if codes:
            matched = exit_code in codes["values"]
            if matched == (codes["operator"] == "In"):
                return rule["action"]
        for condition in rule.get("onPodConditions", []):
            if (condition["type"], condition.get("status")) in conditions:
                return rule["action"]
    return "Count"


# (exit status, the pod's conditions, what the Job must do, why)
DRAINED = {("DisruptionTarget", "True")}
FAILURES = [
    (1, set(), "FailIndex", "GPU errors are a verdict, not run again"),
    (2, set(), "FailIndex", "a device not tested is a verdict"),
    (3, set(), "FailIndex", "a scanner fault is a verdict"),
    (1, DRAINED, "FailIndex", "a verdict reached before a drain stands"),
    (4, set(), "Count", "an interrupted run is run again, counted"),
    (4, DRAINED, "Ignore", "a run a drain interrupted is run again, not counted"),
    (137, set(), "Count", "a crash is run again, counted"),
]


def duration_seconds(text):
    units = {"s": 1, "m": 60, "h": 3600, "d": 86400}
    return float(text[:-1]) * units[text[-1]] if text and text[-1] in units else float(text)


def find(documents, kind, name=None):
    for document in documents:
        if document["kind"] == kind and (name is None or document["metadata"]["name"] == name):
            return document
    return None


def tool_container(workload):
    containers = workload["spec"]["template"]["spec"]["containers"]
    return next((c for c in containers if c["name"] == "artifact-scan"), containers[0])


def shader_cache_problem(container):
    """Where Mesa's shader cache goes in a container with a read-only root:
    off, or in a folder of a writable volume; why not, else."""
    env = {variable["name"]: variable.get("value") for variable in container.get("env", [])}
    if env.get("MESA_SHADER_CACHE_DISABLE") == "true":
        return None
    folder = env.get("MESA_SHADER_CACHE_DIR") or env.get("XDG_CACHE_HOME")
    if not folder:
        return "Mesa's shader cache goes to the read-only root (no XDG_CACHE_HOME on a volume)"
    mounts = [mount for mount in container.get("volumeMounts", []) if not mount.get("readOnly")]
    if not any(folder == mount["mountPath"] or folder.startswith(mount["mountPath"].rstrip("/") + "/")
               for mount in mounts):
        return f"Mesa's shader cache goes to {folder}, which no writable volume holds"
    return None


def check_kubernetes(documents, schema):
    """Every problem of the manifests' documents, one line each."""
    import jsonschema

    problems = []
    for document in documents:
        kind = document.get("kind")
        if kind not in schema["definitions"]:
            problems.append(f"{kind}: a kind the schema does not know")
            continue
        validator = jsonschema.Draft7Validator({"$ref": f"#/definitions/{kind}", "definitions": schema["definitions"]})
        for error in sorted(validator.iter_errors(document), key=lambda error: list(error.absolute_path)):
            where = "/".join(str(part) for part in error.absolute_path)
            problems.append(f"{kind} {document.get('metadata', {}).get('name')}: {where}: {error.message}")
    if problems:
        return problems

    for kind in ("Job", "DaemonSet"):
        workload = find(documents, kind)
        if workload is None:
            problems.append(f"no {kind}")
            continue
        spec = workload["spec"]["template"]["spec"]
        container = tool_container(workload)
        limits = container.get("resources", {}).get("limits", {})
        gpus = {name: count for name, count in limits.items() if name.endswith("/gpu")}
        if kind == "Job":
            # A burn-in tests every GPU of each node it runs on: it asks for
            # N and runs only on nodes whose GPU count is N.
            count = gpus.get("nvidia.com/gpu")
            selected = spec.get("nodeSelector", {}).get("nvidia.com/gpu.count")
            if list(gpus) != ["nvidia.com/gpu"] or not isinstance(count, int) or count < 1 or selected != str(count):
                problems.append(f"Job: asks for {gpus} on nodes of nvidia.com/gpu.count {selected!r}, not for "
                                "every GPU of the nodes it runs on")
        elif gpus != {"nvidia.com/gpu": 1}:
            problems.append(f"{kind}: asks for {gpus}, not one GPU through the device plugin's resource")
        requests = container.get("resources", {}).get("requests", {})
        if not {"cpu", "memory"} <= set(requests):
            problems.append(f"{kind}: requests {requests}, not both CPU and memory")
        command = " ".join(container.get("command", []) + container.get("args", []))
        for option in ("stress", "--device gpus", "--json", "--quiet"):
            if option not in command:
                problems.append(f"{kind}: the tool is not run with {option}: {command}")
        host = [variable for variable in container.get("env", []) if variable["name"] == "ARTIFACT_SCAN_HOST"]
        if [variable.get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") for variable in host] != ["spec.nodeName"]:
            problems.append(f"{kind}: ARTIFACT_SCAN_HOST does not name the node (fieldRef spec.nodeName)")
        if spec.get("terminationGracePeriodSeconds", 30) < 60:
            problems.append(f"{kind}: too short a grace period to write everything after SIGTERM")
        if container.get("securityContext", {}).get("readOnlyRootFilesystem"):
            problem = shader_cache_problem(container)
            if problem:
                problems.append(f"{kind}: {problem}")
        if "nodeSelector" not in spec:
            problems.append(f"{kind}: runs on nodes without GPUs too")
        tolerated = {(toleration.get("key"), toleration.get("effect")) for toleration in spec.get("tolerations", [])}
        for key in ("nvidia.com/gpu", "amd.com/gpu"):
            if (key, "NoSchedule") not in tolerated:
                problems.append(f"{kind}: does not tolerate the {key} taint")

        namespace = find(documents, "Namespace", workload["metadata"].get("namespace"))
        if namespace is None:
            problems.append(f"{kind}: its namespace {workload['metadata'].get('namespace')} is not among the manifests")
            continue
        labels = namespace["metadata"].get("labels", {})
        enforced = labels.get("pod-security.kubernetes.io/enforce", "privileged")
        needed = next(level for level in reversed(LEVELS)
                      if level == "privileged" or not pod_security_problems(spec, level))
        if LEVELS.index(enforced) > LEVELS.index(needed):
            problems.append(f"{kind}: its namespace enforces {enforced}, but the pod meets {needed} only: "
                            + "; ".join(pod_security_problems(spec, LEVELS[LEVELS.index(needed) + 1])))
        # The tool's own container meets "restricted" everywhere; only what
        # reaches the node's folders may need more.
        alone = dict(spec, initContainers=[], volumes=[], containers=[container])
        for problem in pod_security_problems(alone, "restricted"):
            problems.append(f"{kind}: the tool's container is not restricted: {problem}")
        if kind == "Job" and enforced != "restricted":
            problems.append(f"Job: its namespace enforces {enforced}, not restricted")
        if needed != "restricted" and labels.get("pod-security.kubernetes.io/warn") != "restricted":
            problems.append(f"{kind}: its namespace does not warn of what is beyond restricted")

    job = find(documents, "Job")
    if job:
        spec = job["spec"]
        pod = spec["template"]["spec"]
        if spec.get("completionMode") != "Indexed" or "backoffLimitPerIndex" not in spec:
            problems.append("Job: the indexes are not run again one by one (an indexed Job, backoffLimitPerIndex)")
        if spec.get("backoffLimitPerIndex", 0) < 1:
            problems.append("Job: an interrupted run is never run again (backoffLimitPerIndex 0)")
        rules = spec.get("podFailurePolicy", {}).get("rules", [])
        for exit_code, conditions, expected, why in FAILURES:
            action = failure_action(rules, exit_code, conditions)
            if action != expected:
                problems.append(f"Job: exit status {exit_code}{' after a drain' if conditions else ''} is "
                                f"{action}, not {expected}: {why}")
        if any(rule["action"] == "FailIndex" for rule in rules) and "backoffLimitPerIndex" not in spec:
            problems.append("Job: FailIndex needs backoffLimitPerIndex")
        args = tool_container(job).get("args", [])
        duration = duration_seconds(args[args.index("--duration") + 1]) if "--duration" in args else 0
        if spec.get("activeDeadlineSeconds", 0) < duration * (1 + spec.get("backoffLimitPerIndex", 0)):
            problems.append(f"Job: activeDeadlineSeconds {spec.get('activeDeadlineSeconds')} leaves no time for "
                            "the runs and their retries")
        anti = pod.get("affinity", {}).get("podAntiAffinity", {})
        if not anti.get("requiredDuringSchedulingIgnoredDuringExecution"):
            problems.append("Job: two pods may share a node")
        if pod.get("restartPolicy") != "Never":
            problems.append("Job: a pod's verdict would be restarted over")
        claims = [volume["persistentVolumeClaim"]["claimName"] for volume in pod.get("volumes", [])
                  if "persistentVolumeClaim" in volume]
        for claim_name in claims:
            claim = find(documents, "PersistentVolumeClaim", claim_name)
            if claim is None:
                problems.append(f"Job: the claim {claim_name} is not among the manifests")
            elif not claim["spec"].get("storageClassName"):
                problems.append(f"PersistentVolumeClaim {claim_name}: no storageClassName")
            elif "ReadWriteMany" not in claim["spec"]["accessModes"]:
                problems.append(f"PersistentVolumeClaim {claim_name}: not ReadWriteMany, the pods share it")
    daemon = find(documents, "DaemonSet")
    if daemon and "--prometheus" not in " ".join(tool_container(daemon).get("args", [])):
        problems.append("DaemonSet: no metrics file for node_exporter")
    return problems


def without(document, *path):
    """Removes the field at path from document (a list index or a key each step)."""
    for step in path[:-1]:
        document = document[step]
    del document[path[-1]]


POD = ("spec", "template", "spec")
TOOL = POD + ("containers", 0)
# (what is broken, how) for the table of faults each check must catch.
FAULTS = [
    ("a pod condition without its status",
     lambda d: without(find(d, "Job"), "spec", "podFailurePolicy", "rules", 1, "onPodConditions", 0, "status")),
    ("a misspelt field", lambda d: find(d, "Job")["spec"].update(backofLimitPerIndex=2)),
    ("an unquoted condition status", lambda d: find(d, "Job")["spec"]["podFailurePolicy"]["rules"][1]
     ["onPodConditions"][0].update(status=True)),
    ("exit status 4 taken for a verdict",
     lambda d: find(d, "Job")["spec"]["podFailurePolicy"]["rules"][0]["onExitCodes"]["values"].append(4)),
    ("interrupted runs never run again", lambda d: find(d, "Job")["spec"].update(backoffLimitPerIndex=0)),
    ("no deadline", lambda d: without(find(d, "Job"), "spec", "activeDeadlineSeconds")),
    ("a container that may gain privileges",
     lambda d: find(d, "Job")["spec"]["template"]["spec"]["containers"][0]["securityContext"].update(
         allowPrivilegeEscalation=True)),
    ("a pod without seccomp", lambda d: without(find(d, "Job"), *POD, "securityContext", "seccompProfile")),
    ("a pod that may run as root", lambda d: without(find(d, "Job"), *POD, "securityContext", "runAsNonRoot")),
    ("the watch's tool keeping its capabilities",
     lambda d: without(find(d, "DaemonSet"), *TOOL, "securityContext", "capabilities")),
    ("hostPath under a baseline namespace",
     lambda d: find(d, "Namespace", "artifact-scan-watch")["metadata"]["labels"].update(
         {"pod-security.kubernetes.io/enforce": "baseline"})),
    ("no node name for the tool", lambda d: without(find(d, "Job"), *TOOL, "env")),
    ("no storage class", lambda d: without(find(d, "PersistentVolumeClaim"), "spec", "storageClassName")),
    ("the NVIDIA taint not tolerated", lambda d: without(find(d, "DaemonSet"), *POD, "tolerations", 0)),
    ("no memory request", lambda d: without(find(d, "Job"), *TOOL, "resources", "requests", "memory")),
    ("the shader cache on the read-only root",
     lambda d: find(d, "Job")["spec"]["template"]["spec"]["containers"][0]["env"].pop()),
    ("a burn-in given fewer GPUs than its nodes have",
     lambda d: find(d, "Job")["spec"]["template"]["spec"]["containers"][0]["resources"]["limits"].update(
         {"nvidia.com/gpu": 1})),
    ("a burn-in on nodes of any GPU count",
     lambda d: without(find(d, "Job"), *POD, "nodeSelector", "nvidia.com/gpu.count")),
    ("the shader cache's volume not mounted",
     lambda d: find(d, "DaemonSet")["spec"]["template"]["spec"]["containers"][0]["volumeMounts"].pop()),
]


def load_documents(deploy):
    import yaml

    documents = []
    for path in manifest_files(deploy):
        with open(path, encoding="utf-8") as file:
            documents += [document for document in yaml.safe_load_all(file) if document]
    return documents


def upstream(deploy, models):
    node = shutil.which("node")
    if not node or not os.path.isfile(os.path.join(models, "package.json")):
        reason = (f"the npm package kubernetes-models is not installed in {models}" if node
                  else "node is not installed")
        if os.environ.get("KIV_REQUIRE_KUBERNETES_MODELS") == "1":
            return report([reason], "")
        print(f"skipped: {reason}")
        return SKIPPED
    import json

    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validate_upstream.mjs")
    run = subprocess.run([node, script, models], input=json.dumps(load_documents(deploy)), capture_output=True,
                         text=True, check=False)
    print(run.stdout + run.stderr, end="")
    return 1 if run.returncode else 0


def kubernetes(deploy, schema_path):
    import yaml

    with open(schema_path, encoding="utf-8") as file:
        schema = yaml.safe_load(file)
    documents = load_documents(deploy)
    problems = check_kubernetes(documents, schema)
    for what, fault in FAULTS:
        broken = copy.deepcopy(documents)
        try:
            fault(broken)
        except (KeyError, IndexError, TypeError, AttributeError) as error:
            problems.append(f"the fault table no longer fits the manifests: {what}: {error!r}")
            continue
        if not check_kubernetes(broken, schema):
            problems.append(f"the checks do not catch {what}")
    return report(problems, f"{len(documents)} documents match the schema and the pod security levels; "
                            f"{len(FAULTS)} faults caught")


def write_script(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\n" + text + "\n")
    os.chmod(path, 0o755)


def sbatch_options(path):
    with open(path, encoding="utf-8") as file:
        return [line.split(None, 1)[1].strip() for line in file if line.startswith("#SBATCH")]


def slurm(deploy, tool_folder, work):
    shutil.rmtree(work, ignore_errors=True)
    bin_folder = os.path.join(work, "slurm-bin")
    os.makedirs(bin_folder)
    problems = []
    batch = os.path.join(deploy, "slurm", "artifact-scan.sbatch")
    options = sbatch_options(batch)
    for expected in ("--ntasks-per-node=1", "--exclusive", "--signal=TERM@120"):
        if expected not in options:
            problems.append(f"artifact-scan.sbatch: no {expected} among {options}")

    # A stand-in for srun: notes its options, then runs the command once for
    # each node of FAKE_NODES, as Slurm would name it there, and ends with
    # the highest exit status.
    srun_calls = os.path.join(work, "srun-calls")
    write_script(os.path.join(bin_folder, "srun"), f"""options=
while [ "${{1#--}}" != "$1" ]; do options="$options $1"; shift; done
echo "$options" >>'{srun_calls}'
highest=0
for node in $FAKE_NODES; do
  SLURMD_NODENAME=$node "$@"; status=$?
  [ $status -le $highest ] || highest=$status
done
exit $highest""")
    environment = dict(os.environ, PATH=os.pathsep.join([bin_folder, tool_folder, os.environ["PATH"]]),
                       SLURM_JOB_ID="77", SLURM_SUBMIT_DIR=work, FAKE_NODES="node-a node-b",
                       ARTIFACT_SCAN_DEVICE="software", ARTIFACT_SCAN_DURATION="0.3s",
                       ARTIFACT_SCAN_TEXTFILE=os.path.join(work, "metrics.prom"))
    environment.pop("ARTIFACT_SCAN_RESULTS", None)
    results = os.path.join(work, "results", "77")
    job = subprocess.run(["bash", batch], env=environment, capture_output=True, text=True, check=False)
    if job.returncode != 0:
        problems.append(f"the burn-in job ended with {job.returncode}: {job.stderr}")
    with open(srun_calls, encoding="utf-8") as file:
        calls = file.read().splitlines()
    if len(calls) != 1 or "--ntasks-per-node=1" not in calls[0]:
        problems.append(f"the job does not run one task on each node: srun {calls}")
    for node in ("node-a", "node-b"):
        for name in (node + ".json", node + ".events.jsonl", node + ".log"):
            if not os.path.isfile(os.path.join(results, name)):
                problems.append(f"{node}: no {name} in {results}")
    if not os.path.isfile(environment["ARTIFACT_SCAN_TEXTFILE"]):
        problems.append("no metrics file written")

    with open(os.path.join(results, "nodes.txt"), "w", encoding="utf-8") as nodes:
        nodes.write("node-a\nnode-b\nnode-c\n")
    with open(os.path.join(results, "skipped.txt"), "w", encoding="utf-8") as skipped:
        skipped.write("node-d (drained)\n")
    merge = subprocess.run(["bash", os.path.join(deploy, "slurm", "merge.sbatch"), results], env=environment,
                           capture_output=True, text=True, check=False)
    if merge.returncode != 2:
        problems.append(f"merge: exit status {merge.returncode}, 2 expected for a node without a report")
    # Both reports in the table (they name this machine's host), the third node missing.
    for expected in ("no report from: node-c", "result: 2 devices", "left out when submitted: node-d (drained)"):
        if expected not in merge.stdout:
            problems.append(f"merge: '{expected}' is not shown:\n{merge.stdout}{merge.stderr}")
    for written in ("fleet.json", "fleet.html"):
        if not os.path.isfile(os.path.join(results, written)):
            problems.append(f"merge: no {written}")

    # Stand-ins for sinfo, listing nodes in every kind of state (one twice,
    # as for a node in two partitions), and sbatch, which notes what it was
    # asked and answers with a job id.
    submit_folder = os.path.join(work, "submit")
    os.makedirs(submit_folder)
    sinfo_lines = ["gpu01 idle", "gpu02 drained", "gpu03 mixed", "gpu04 down*", "gpu01 idle", "gpu05 draining",
                   "gpu06 allocated", "gpu07 idle*"]
    write_script(os.path.join(bin_folder, "sinfo"), "printf '%s\\n' " + " ".join(f"'{line}'" for line in sinfo_lines))
    sbatch_calls = os.path.join(work, "sbatch-calls")
    write_script(os.path.join(bin_folder, "sbatch"), f"echo \"$*\" >>'{sbatch_calls}'; echo 4242")
    for merge_partition in ("", "cpu"):
        if os.path.exists(sbatch_calls):
            os.remove(sbatch_calls)
        submit = subprocess.run(["bash", os.path.join(deploy, "slurm", "submit"), "gpu", "--gres=gpu:8"],
                                cwd=submit_folder, capture_output=True, text=True, check=False,
                                env=dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
                                         ARTIFACT_SCAN_MERGE_PARTITION=merge_partition))
        if submit.returncode != 0:
            problems.append(f"submit: exit status {submit.returncode}: {submit.stderr}")
            continue
        with open(sbatch_calls, encoding="utf-8") as file:
            burn_in, merge_job = file.read().splitlines()
        for expected in ("--partition gpu", "--nodes 3", "--nodelist gpu01,gpu03,gpu06", "--gres=gpu:8",
                         "artifact-scan.sbatch"):
            if expected not in burn_in:
                problems.append(f"submit: the burn-in job lacks {expected}: {burn_in}")
        if "--array" in burn_in:
            problems.append(f"submit: the burn-in is a job array, its tasks not tied to nodes: {burn_in}")
        if "--dependency afterany:4242" not in merge_job or "merge.sbatch" not in merge_job:
            problems.append(f"submit: the merge does not wait for the burn-in: {merge_job}")
        expected_partition = f"--partition {merge_partition}" if merge_partition else None
        partitions = re.findall(r"--partition \S+", merge_job)
        if partitions != ([expected_partition] if expected_partition else []):
            problems.append(f"submit: the merge job goes to {partitions or 'the default partition'}, "
                            f"not {expected_partition or 'the default partition'}: {merge_job}")
        with open(os.path.join(submit_folder, "results", "4242", "nodes.txt"), encoding="utf-8") as file:
            if file.read().split() != ["gpu01", "gpu03", "gpu06"]:
                problems.append("submit: nodes.txt does not list each node that can run a job once")
        with open(os.path.join(submit_folder, "results", "4242", "skipped.txt"), encoding="utf-8") as file:
            skipped = [line.split()[0] for line in file.read().splitlines()]
            if skipped != ["gpu02", "gpu04", "gpu05", "gpu07"]:
                problems.append(f"submit: skipped.txt lists {skipped}, not the down and drained nodes")

    # ARTIFACT_SCAN_RESULTS, relative and with %j: one absolute folder for
    # both jobs, whatever the job's environment holds; and a folder without
    # %j that holds an earlier run's reports is refused before any job.
    chosen = os.path.join(submit_folder, "chosen", "4242")
    for template, status in (("chosen/%j", 0), ("chosen/4242", 2)):
        if os.path.exists(sbatch_calls):
            os.remove(sbatch_calls)
        submit = subprocess.run(["bash", os.path.join(deploy, "slurm", "submit"), "gpu"], cwd=submit_folder,
                                capture_output=True, text=True, check=False,
                                env=dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
                                         ARTIFACT_SCAN_RESULTS=template))
        if submit.returncode != status:
            problems.append(f"submit with ARTIFACT_SCAN_RESULTS={template}: exit status {submit.returncode}, "
                            f"not {status}: {submit.stderr}")
        if status == 0:
            with open(sbatch_calls, encoding="utf-8") as file:
                burn_in, merge_job = file.read().splitlines()
            if not burn_in.endswith(f"artifact-scan.sbatch {submit_folder}/chosen/%j"):
                problems.append(f"submit: the burn-in is not given the absolute folder: {burn_in}")
            if not merge_job.endswith(f"merge.sbatch {chosen}") or f"--output {chosen}/merge.out" not in merge_job:
                problems.append(f"submit: the merge does not read {chosen}: {merge_job}")
            if not os.path.isfile(os.path.join(chosen, "nodes.txt")):
                problems.append(f"submit: no nodes.txt in {chosen}")
                break
            with open(os.path.join(chosen, "gpu01.json"), "w", encoding="utf-8") as file:
                file.write("{}")
        elif os.path.exists(sbatch_calls) or "an earlier run's reports" not in submit.stderr:
            problems.append(f"submit: a folder of an earlier run's reports was not refused first: {submit.stderr}")
    return report(problems, "the Slurm scripts ran")


def ignored(patterns, path):
    """Whether a container build's ignore patterns leave path out of the
    context: the last pattern that matches it or a folder above it decides,
    and a pattern starting with ! lets it back in."""
    parts = path.split("/")
    candidates = ["/".join(parts[:end]) for end in range(1, len(parts) + 1)]
    result = False
    for pattern in patterns:
        keep = pattern.startswith("!")
        pattern = pattern.lstrip("!").strip("/")
        if any(fnmatch.fnmatchcase(candidate, pattern) for candidate in candidates):
            result = not keep
    return result


def context(source):
    problems = []
    texts = {}
    for name in (".dockerignore", ".containerignore"):
        try:
            with open(os.path.join(source, name), encoding="utf-8") as file:
                texts[name] = file.read()
        except FileNotFoundError:
            problems.append(f"no {name}")
    if len(set(texts.values())) > 1:
        problems.append(".dockerignore and .containerignore differ")
    patterns = [line.strip() for line in next(iter(texts.values()), "").splitlines()
                if line.strip() and not line.lstrip().startswith("#")]
    for path in ("build/dev/CMakeCache.txt", "build/package/build.ninja", "out/package/artifact-scan_0.1.0-1_amd64.deb",
                 "out/report.json", ".git"):
        if not ignored(patterns, path):
            problems.append(f"the build context holds {path}")
    # What the package build reads, the changelog and the licence among it.
    for path in ("CMakeLists.txt", "CMakePresets.json", "CHANGELOG.md", "LICENSE", "scripts/package",
                 "cmake/kiv_package.cmake", "packaging/debian/copyright", "tools/CMakeLists.txt", "host/CMakeLists.txt",
                 "deploy/Containerfile"):
        if ignored(patterns, path):
            problems.append(f"the build context leaves out {path}")
    return report(problems, "the container build's context leaves out build trees and outputs")


def base_images(recipe):
    """The images the recipe's stages start from, in order; not its own stages."""
    stages, images = set(), []
    with open(recipe, encoding="utf-8") as file:
        for line in file:
            words = line.split()
            if len(words) < 2 or words[0].upper() != "FROM":
                continue
            image = next((word for word in words[1:] if not word.startswith("--")), None)
            if image and image not in stages and image not in images:
                images.append(image)
            if len(words) >= 4 and words[-2].upper() == "AS":
                stages.add(words[-1])
    return images


def missing_base_image(engine, recipe):
    """Why the recipe cannot be built here for want of a base image, or None:
    each one must be in the engine's store or be pulled now."""
    inspect = [engine, "inspect", "--type", "image"] if engine.endswith("buildah") else [engine, "image", "inspect"]
    for image in base_images(recipe):
        if subprocess.run(inspect + [image], capture_output=True, check=False).returncode == 0:
            continue
        try:
            pull = subprocess.run([engine, "pull", image], capture_output=True, text=True, timeout=PULL_SECONDS,
                                  check=False)
        except subprocess.TimeoutExpired:
            return f"the base image {image} is not here, and pulling it took longer than {PULL_SECONDS} s"
        if pull.returncode != 0:
            reason = (pull.stderr or pull.stdout).strip().splitlines()
            return (f"the base image {image} is not here and cannot be pulled: "
                    f"{reason[-1] if reason else f'exit status {pull.returncode}'}")
    return None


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
    recipe = os.path.join(deploy, "Containerfile")
    missing = missing_base_image(engine, recipe)
    if missing:
        print(f"skipped: {missing}; the recipe cannot be built without it")
        return SKIPPED
    tag = "localhost/artifact-scan:test"
    build = [engine, "build" if not engine.endswith("buildah") else "bud", "-f", recipe, "-t", tag, source]
    # As many jobs as the scripts run with here, not every core of the machine.
    if os.environ.get("JOBS"):
        build[2:2] = ["--build-arg", f"JOBS={os.environ['JOBS']}"]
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
    commands = {"manifests": (manifests, 1), "kubernetes": (kubernetes, 2), "upstream": (upstream, 2),
                "slurm": (slurm, 3),
                "context": (context, 1), "container": (container, 2)}
    if len(arguments) >= 2 and arguments[1] in commands and len(arguments) == 2 + commands[arguments[1]][1]:
        return commands[arguments[1]][0](*arguments[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
