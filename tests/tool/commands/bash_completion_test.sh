#!/bin/bash
# SPDX-License-Identifier: MIT
# Sources the generated bash completion and completes command lines the way
# bash does: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
# read. Usage: bash_completion_test.sh COMPLETION_FILE ARTIFACT_SCAN
set -u
completion=$1
# The renderers this build has, as the tool's help lists them ("software,
# opengl, vulkan" where it has both GPU backends).
renderers=$("$2" stress --help | sed -n 's/.*Renderer backend: \([a-z, ]*\).*/\1/p' | tr -d ,)
case " $renderers " in *" software "*) ;; *) echo "FAIL: no renderers in the help: '$renderers'"; exit 1 ;; esac
source "$completion" || exit 1
failures=0

# expect WANTED WORD...: completing the last WORD gives WANTED (sorted).
expect() {
    local wanted=$1
    shift
    COMP_WORDS=(artifact-scan "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    wanted=$(printf '%s\n' $wanted | sort | xargs)
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: artifact-scan $*| gave '$got', wanted '$wanted'"
        failures=$((failures + 1))
    fi
}

registered=$(complete -p artifact-scan) || { echo "FAIL: no completion for artifact-scan"; exit 1; }
function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$registered")
[ -n "$function" ] || { echo "FAIL: not a function completion: $registered"; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir frames
touch reference.png report.json

expect "stress" st
expect "stress compare report devices merge help" ""
expect "-h -V --help --version --list-devices" -
expect "--help --version --list-devices" --
expect "$renderers" stress --renderer ""
# A build without the OpenGL backend offers no renderer starting "op".
case " $renderers " in
  *" opengl "*) expect "opengl" stress --renderer op ;;
  *) expect "" stress --renderer op ;;
esac
expect "sync async both" stress --mode ""
expect "gpu scanner injected none" stress --events-findings ""
expect "--mode" stress --mo
expect "--events --events-findings" stress --ev
expect "" stress --frames ""
expect "frames" stress --save-frames ""
expect "reference.png" compare ref
expect "reference.png" compare reference.png ref
expect "--diff" compare reference.png --di
expect "report.json" merge rep
expect "stress" help st
expect "--json --hang-timeout --help --version" devices --
expect "--render-target --renderer" stress --frames 3 --rend

if [ "$failures" -ne 0 ]; then
    echo "$failures completions were wrong"
    exit 1
fi
echo "every completion was right"
