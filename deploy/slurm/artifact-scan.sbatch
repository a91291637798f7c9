#!/bin/bash
# SPDX-License-Identifier: MIT
# A burn-in job: one task on each node of the job, testing every GPU of its
# node at once and leaving the node's report, event stream, host log and
# wrong frames in the results folder. deploy/slurm/submit sends it over the
# nodes of a partition that can run it and merges the reports when it has
# ended. By hand:
#
#   sbatch --nodelist=gpu[01-16] --nodes=16 --gres=gpu:8 deploy/slurm/artifact-scan.sbatch [RESULTS]
#
# RESULTS, else ARTIFACT_SCAN_RESULTS, names the results folder; %j in it
# stands for the job's id, as in sbatch's own file names. submit gives it as
# the argument, already absolute, so that the merge reads where the job
# wrote whatever the job's environment holds.
#
# Each task's exit status is its node's verdict (0 clean, 1 GPU errors, 2 a
# GPU not tested, 3 scanner fault, 4 interrupted); the job's is the highest
# of them, and the merge job ranks them properly.
# Settings from the environment (sbatch --export passes them):
#   ARTIFACT_SCAN_RESULTS   results folder, when no RESULTS is given (default: results/%j beside where it was submitted)
#   ARTIFACT_SCAN_DURATION  how long each node is tested (default 11h, inside the time limit below)
#   ARTIFACT_SCAN_DEVICE    what to test (default gpus: every GPU; all adds the CPU rasterisers)
#   ARTIFACT_SCAN_TEXTFILE  a node_exporter textfile to keep up to date on each node (default: none)
#
#SBATCH --job-name=artifact-scan
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
# A node that fails does not end the others' runs; the merge names it.
#SBATCH --no-kill
#SBATCH --time=12:00:00
# Two minutes before the time limit, SIGTERM to every task: the run ends
# after the current frame with every output written.
#SBATCH --signal=TERM@120
#SBATCH --output=artifact-scan-%j.out

set -euo pipefail

results="${1:-${ARTIFACT_SCAN_RESULTS:-${SLURM_SUBMIT_DIR:-.}/results/%j}}"
results="${results//%j/${SLURM_JOB_ID:-local}}"
mkdir -p "$results"
# Absolute: the tasks may start elsewhere than the batch script.
ARTIFACT_SCAN_RESULTS="$(cd "$results" && pwd)"
export ARTIFACT_SCAN_RESULTS

# What every node runs. The results are named as Slurm names the node, as
# deploy/slurm/merge.sbatch looks for them, and so is the host in the
# report and the metrics. exec: the step's signals reach the tool itself,
# and its exit status is the task's.
node_task='
node="${SLURMD_NODENAME:-$(hostname -s)}"
export ARTIFACT_SCAN_HOST="$node"
results="$ARTIFACT_SCAN_RESULTS"
arguments=(stress --device "${ARTIFACT_SCAN_DEVICE:-gpus}" --duration "${ARTIFACT_SCAN_DURATION:-11h}" --quiet
  --json "$results/$node.json" --events "$results/$node.events.jsonl" --log "$results/$node.log"
  --save-frames "$results/$node-frames")
if [ -n "${ARTIFACT_SCAN_TEXTFILE:-}" ]; then
  arguments+=(--prometheus "$ARTIFACT_SCAN_TEXTFILE")
fi
exec artifact-scan "${arguments[@]}"
'

# One task on each node of the job, the GPUs given to the job on each.
exec srun --ntasks-per-node=1 --kill-on-bad-exit=0 bash -c "$node_task"
