#!/usr/bin/env bash
# Installs what is missing, builds Wendaro.dll and the demo (preset win32,
# build/win32) and runs the demo under Wine, in a Wine session of its own (not
# the tests' one, so a test run beside it goes on undisturbed), stopped again
# at the end. WENDARO_BUILD_DIR builds elsewhere than build/win32.
set -euo pipefail
shopt -s extglob
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
root=$wendaro_root
cd "$root"

usage() {
    cat <<'USAGE'
usage: scripts/demo.sh              the registry demo under HKEY_CURRENT_USER\Software\Wendaro\Demo,
                                    then the sigtest demo
       scripts/demo.sh write ROOT KEY NAME KIND DATA
                                    calls writeRegistry once, as Java would with these strings
                                    (taken as UTF-8, handed over in Java's modified UTF-8), and
                                    prints what the registry stored; exit code 0 when it gave 1
       scripts/demo.sh sigtest      starts the SigTest stand-in, shows IsRunning, closes it with
                                    ExitSigtest and prints the close requests it received
       scripts/demo.sh --help       this text

Under Xvfb nobody can press a message box: when the registry refuses a write, the demo says so,
shows the box's text and presses its OK button after five seconds. Ctrl+C ends the whole demo
(exit code 130), not only the wait.

Every refusal (exit code 2) comes before anything is installed, built or started.
USAGE
}

refuse() {
    say "$*; scripts/demo.sh --help tells more"
    exit 2
}

# KIND as Java's Integer.parseInt takes it, the rule of readJavaInt in
# tools/demo/java_arguments.cpp: checked here as well, so that a wrong KIND is
# refused before the build rather than by the demo once Wine is up.
is_java_int() {
    local digits=${1#[+-]}
    [[ $digits =~ ^[0-9]+$ ]] || return 1
    digits=${digits##+(0)}
    local limit=2147483647
    [ "${1:0:1}" = - ] && limit=2147483648
    # Ten digits at most fit bash's 64-bit arithmetic.
    [ ${#digits} -le ${#limit} ] && ((10#${digits:-0} <= limit))
}

case "${1-}" in
-h | --help)
    usage
    exit 0
    ;;
"") [ $# = 0 ] || refuse "unknown command ''" ;;
write)
    [ $# = 6 ] || refuse "write takes 5 arguments (ROOT KEY NAME KIND DATA), not $(($# - 1))"
    is_java_int "$5" || refuse "KIND must be a Java int, digits with an optional sign from -2147483648 to 2147483647 (1 a number, 2 a string), not \"$5\""
    ;;
sigtest) [ $# = 1 ] || refuse "sigtest takes no argument; surplus: ${*:2}" ;;
*) refuse "unknown command '$1'" ;;
esac

scripts/setup.sh demo
build=${WENDARO_BUILD_DIR:-$root/build/win32}
mkdir -p "$build"
tell "building Wendaro.dll and the demo in $build"
configure_and_build() {
    cmake --preset win32 -B "$build" && cmake --build "$build" --target wendaro_demo -j "$(nproc)"
}
run_logged "$build/demo-build.log" configure_and_build || fail "the build failed"
echo "Built $build/Wendaro.dll"

if [ -f "$build/wine-template/.wendaro-ready" ]; then
    tell "starting the demo's Wine session"
else
    tell "starting the demo's Wine session (the first run makes the build folder's Wine prefix, about ten seconds)"
fi
scripts/wine-session.sh start "$build" demo
trap 'scripts/wine-session.sh stop "$build" demo' EXIT
scripts/wine-run.sh --session demo "$build" "$build/wendaro_demo.exe" "$@"
