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

# expect_lines WANTED WORD...: completing the last WORD gives the replies
# WANTED, one a line (in any order); each reply is compared whole, so a
# reply split at a space or globbed shows.
expect_lines() {
    local wanted=$1
    shift
    COMP_WORDS=(artifact-scan "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local got
    got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort)
    wanted=$([ -n "$wanted" ] && printf '%s\n' "$wanted" | sort)
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: artifact-scan $*| gave '${got//$'\n'/|}', wanted '${wanted//$'\n'/|}'"
        failures=$((failures + 1))
    fi
}

# expect WANTED WORD...: the same, WANTED as words split at spaces.
expect() {
    local -a words
    read -r -d '' -a words <<<"$1"
    shift
    expect_lines "$( ((${#words[@]})) && printf '%s\n' "${words[@]}")" "$@"
}

registered=$(complete -p artifact-scan) || { echo "FAIL: no completion for artifact-scan"; exit 1; }
function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$registered")
[ -n "$function" ] || { echo "FAIL: not a function completion: $registered"; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir frames "saved frames"
touch reference.png report.json "my file.png" 'a*b.png' ab.png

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
expect_lines "frames"$'\n'"saved frames" stress --save-frames ""
expect "reference.png" compare ref
expect "reference.png" compare reference.png ref
expect "--diff" compare reference.png --di
expect "report.json" merge rep
expect "stress" help st
expect "--json --ids --hang-timeout --help --version" devices --
expect "--render-target --renderer" stress --frames 3 --rend
expect "gpu,scanner" stress --events-findings gpu,sc

# File names with a space or a glob character are each one reply, as named.
expect_lines "my file.png" compare my
expect_lines "my file.png" compare reference.png my
expect_lines "a*b.png"$'\n'"ab.png" compare a
expect_lines "a*b.png" compare 'a*'
expect_lines "saved frames" stress --save-frames sa

# --device: this machine's ids as devices --ids prints them, from the tool
# found on PATH as the completed command line names it.
PATH=$(dirname "$2"):$PATH
ids=$("$2" devices --ids) || { echo "FAIL: devices --ids failed"; exit 1; }
case $'\n'"$ids"$'\n' in *$'\n'software$'\n'*) ;; *) echo "FAIL: no software device in '$ids'"; exit 1 ;; esac
expect "all gpus $ids" stress --device ""
expect "software" stress --device so
# An id holds a colon, where bash breaks words: the part after it is completed.
for id in $ids; do
    [[ $id == *:* ]] || continue
    api=${id%%:*}
    wanted=
    for other in $ids; do [[ $other == "$api":* ]] && wanted+=" ${other#"$api":}"; done
    expect "$wanted" stress --device "$api" :
    expect "${id#*:}" stress --device "$api" : "${id#*:}"
done
# A tool that fails, or answers too late, leaves the fixed words.
mkdir fake
printf '#!/bin/sh\nexit 1\n' >fake/artifact-scan
chmod +x fake/artifact-scan
PATH=$folder/fake:$PATH expect "all gpus software" stress --device ""
printf '#!/bin/sh\nexec sleep 30\n' >fake/artifact-scan
PATH=$folder/fake:$PATH expect "all gpus software" stress --device ""

if [ "$failures" -ne 0 ]; then
    echo "$failures completions were wrong"
    exit 1
fi
echo "every completion was right"
