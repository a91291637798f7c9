#!/bin/bash
# SPDX-License-Identifier: MIT
# The last step of a burn-in sent by deploy/slurm/submit: merges the nodes'
# reports in RESULTS into fleet.json, fleet.txt (the table, worst first) and
# fleet.html (the same as a page),
# names every node of RESULTS/nodes.txt that left no report, and the nodes
# of RESULTS/skipped.txt that submit left out (down or drained).
#
#   sbatch --dependency=afterany:JOBID deploy/slurm/merge.sbatch RESULTS
#
# Its exit status is the fleet's: the worst verdict of the runs (3, 1, 2, 4,
# 0), and 2 at least when a node left no report or was left out, for a node
# never tested is not a pass. Those nodes are in fleet.txt and fleet.json
# too, as hosts not tested.
#SBATCH --job-name=artifact-scan-merge
#SBATCH --ntasks=1
#SBATCH --time=00:10:00

set -uo pipefail
cd "${1:?usage: merge.sbatch RESULTS}" || exit 2

reports=()
missing=()
while read -r node; do
  if [ -f "$node.json" ]; then reports+=("$node.json"); else missing+=("$node"); fi
done <nodes.txt

# skipped.txt holds "NODE (STATE)" lines, as submit wrote them.
skipped=()
if [ -f skipped.txt ]; then
  while read -r node state; do
    [ -n "$node" ] || continue
    state="${state#(}"
    skipped+=(--skipped "$node=${state%)}")
  done <skipped.txt
fi

# merge itself names the nodes without a report and those left out, in
# the table and the JSON, and its status is never clean while there are any.
status=0
artifact-scan merge --json fleet.json --html fleet.html --expect-hosts ./nodes.txt "${skipped[@]}" "${reports[@]}" >fleet.txt ||
  status=$?
cat fleet.txt
if [ "${#missing[@]}" -gt 0 ]; then
  echo "no report from: ${missing[*]}"
fi
if [ -s skipped.txt ]; then
  echo "not tested, left out when submitted: $(paste -sd ' ' skipped.txt)"
fi
exit "$status"
