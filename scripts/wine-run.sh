#!/usr/bin/env bash
# Runs one Windows program in the Wine session of a build folder, started
# before by scripts/wine-session.sh start BUILD, and exits with its exit code.
#
#   scripts/wine-run.sh BUILD program.exe [args...]
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD program.exe [args...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift

env_file="$build/wine-session/env"
if [ ! -f "$env_file" ]; then
    echo "wine-run: no Wine session for $build; start one with:" >&2
    echo "  scripts/wine-session.sh start $build" >&2
    exit 2
fi
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
export DISPLAY WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# wine hands back the program's exit code (an exception code's low byte for a
# crash), so a failing test program fails its test.
exec wine "$@"
