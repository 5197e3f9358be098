#!/usr/bin/env bash
# Installs what is missing, builds Wendaro.dll and the demo (preset win32,
# build/win32) and runs the demo under Wine, in a Wine session of its own that
# is stopped again at the end. Arguments go to the demo, for instance
#   scripts/demo.sh write HKEY_CURRENT_USER 'Software\Wendaro\Demo' Count 1 42
# WENDARO_BUILD_DIR builds elsewhere than build/win32.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh
build=${WENDARO_BUILD_DIR:-$root/build/win32}
mkdir -p "$build"
log="$build/demo-build.log"
if ! { cmake --preset win32 -B "$build" && cmake --build "$build" --target wendaro_demo -j "$(nproc)"; } \
    >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "demo: the build failed; the whole log is $log" >&2
    exit 1
fi
echo "Built $build/Wendaro.dll"

scripts/wine-session.sh start "$build"
trap 'scripts/wine-session.sh stop "$build"' EXIT
scripts/wine-run.sh "$build" "$build/wendaro_demo.exe" "$@"
