#!/bin/bash
# One task of a burn-in job array: tests every GPU of the node it lands on,
# all at once, and leaves the node's report, event stream, host log and
# wrong frames in the results folder. deploy/slurm/submit sends one task per
# node and merges the reports when every task has ended. By hand:
#
#   sbatch --array=0-15 --gres=gpu:8 deploy/slurm/artifact-scan.sbatch
#
# The task's exit status is the verdict (0 clean, 1 GPU errors, 2 a GPU not
# tested, 3 scanner fault): `sacct -j JOBID --format=JobID,NodeList,ExitCode`.
# Settings from the environment (sbatch --export passes them):
#   ARTIFACT_SCAN_RESULTS   results folder (default: results/JOBID beside where it was submitted)
#   ARTIFACT_SCAN_DURATION  how long each node is tested (default 11h, inside the time limit below)
#   ARTIFACT_SCAN_DEVICE    what to test (default gpus: every GPU; all adds the CPU rasterisers)
#   ARTIFACT_SCAN_TEXTFILE  a node_exporter textfile to keep up to date (default: none)
#
#SBATCH --job-name=artifact-scan
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --exclusive
#SBATCH --time=12:00:00
# Two minutes before the time limit, SIGTERM: the run ends after the
# current frame with every output written.
#SBATCH --signal=B:TERM@120
#SBATCH --output=artifact-scan-%A_%a.out

set -euo pipefail

results="${ARTIFACT_SCAN_RESULTS:-${SLURM_SUBMIT_DIR:-.}/results/${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}}"
# Named as Slurm names the node, as deploy/slurm/merge.sbatch looks for it.
node="${SLURMD_NODENAME:-$(hostname -s)}"
mkdir -p "$results"

arguments=(stress --device "${ARTIFACT_SCAN_DEVICE:-gpus}" --duration "${ARTIFACT_SCAN_DURATION:-11h}" --quiet
  --json "$results/$node.json" --events "$results/$node.events.jsonl" --log "$results/$node.log"
  --save-frames "$results/$node-frames")
if [ -n "${ARTIFACT_SCAN_TEXTFILE:-}" ]; then
  arguments+=(--prometheus "$ARTIFACT_SCAN_TEXTFILE")
fi

# exec: the job step's signals reach the tool itself, and its exit status
# is the task's.
exec artifact-scan "${arguments[@]}"
