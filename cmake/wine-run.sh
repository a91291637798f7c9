#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-run.sh PREFIX [PROGRAM [ARGUMENT...]]: runs a Windows program under
# Wine in the private, quiet prefix PREFIX; without a program it only makes
# the prefix and its Wine session ready. The cross build's emulator: CTest
# runs every test and every test listing through it.
set -eu
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}"
# No prompts to fetch Mono or Gecko: our programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"

# One Wine session serves the whole test run: its server, and the system
# processes (services.exe, explorer.exe, ...) that wineboot starts with it.
# Those must not inherit a test's output: CTest would wait for them to close
# it, seconds after the test ended. So whoever finds no server starts it, and
# the session, detached; the lock serialises that among tests started in
# parallel, and makes the prefix (wineboot -i) exactly once. The server stays
# 30 s after its last program, so one run keeps one session.
# -o: nothing started here inherits the lock.
flock -o "$prefix.lock" sh -c '
  ready="$WINEPREFIX/kiv-prefix-ready"
  started=0
  wineserver -p30 && started=1  # fails when one runs already
  if [ ! -f "$ready" ]; then
    wineboot -i && touch "$ready"
  elif [ "$started" -eq 1 ]; then
    wineboot
  fi
' </dev/null >/dev/null 2>&1

[ $# -eq 0 ] || exec wine "$@"
