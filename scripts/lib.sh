# shellcheck shell=bash
# What the project's scripts share, sourced by each (never run by itself):
#
#   . "$(dirname "$0")/lib.sh"
#
#   say TEXT...              "NAME: TEXT" on standard error, NAME the script's
#                            own (its file name without .sh)
#   tell TEXT...             "NAME: TEXT" on standard output
#   fail TEXT...             say TEXT, then exit 1
#   header_usage             the script's header comment, which shows its usage
#   run_logged LOG CMD...    CMD with all its output in the file LOG; when it
#                            fails, the log's last 40 lines and its name on
#                            standard error, and CMD's exit code
#   from_caller PATH         PATH as the caller named it: a relative one from
#                            the folder the script started in, wherever the
#                            script has gone since
#   project_python ARGS...   the project's python3 (WENDARO_PYTHON, else the
#                            first python3 with Debian's pefile module, else
#                            python3) with python/ on its path and no byte code
#                            written
#   wine_for_machine MACHINE "WINEARCH LOADER" for a program of MACHINE (as
#                            python3 -m wendaro.pe machine names it): the
#                            bitness of a Wine prefix that runs it and the
#                            Wine loader that starts it; fails for a machine
#                            that no Wine here runs
script_name=$(basename "$0" .sh)
wendaro_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
caller_dir=$PWD

say() {
    echo "$script_name: $*" >&2
}

tell() {
    echo "$script_name: $*"
}

fail() {
    say "$@"
    exit 1
}

header_usage() {
    local line
    while IFS= read -r line; do
        case "$line" in
        '#!'*) ;;
        '#') echo ;;
        '# '*) echo "${line#\# }" ;;
        *) break ;;
        esac
    done <"$0"
}

run_logged() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        tail -n 40 "$log" >&2
        say "failed (exit code $status); the whole log is $log"
    fi
    return "$status"
}

from_caller() {
    case $1 in
    /*) echo "$1" ;;
    *) echo "$caller_dir/$1" ;;
    esac
}

project_python() {
    local python=${WENDARO_PYTHON-}
    if [ -z "$python" ]; then
        python=python3
        for candidate in /usr/bin/python3 python3; do
            if "$candidate" -c 'import pefile' 2>/dev/null; then
                python=$candidate
                break
            fi
        done
    fi
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$wendaro_root/python${PYTHONPATH:+:$PYTHONPATH}" "$python" "$@"
}

# The prefix's bitness is the processor's wine_arch (processors.tsv): x64 and
# ARM64 programs take a 64-bit (WoW64) prefix, x86 ones a 32-bit one.
# The system's `wine` is the 32-bit loader. Given a 64-bit x86 program it
# runs start.exe, which starts the program as a process of its own, outside
# the runner's process group, and once in a while under load fails to start
# it ("ShellExecuteEx failed: Internal error"). Wine's 64-bit loader runs such
# a program itself. Another build's Wine (the ARM64 one, first on PATH:
# cmake/Wine.cmake) is used as it is.
wine_for_machine() {
    local arch loader=wine
    arch=$(project_python -m wendaro.processors wine_arch pe_machine "$1") || return 1
    if [ "$1" = AMD64 ] && [ "$(command -v wine)" = /usr/bin/wine ]; then
        loader=/usr/lib/wine/wine64
    fi
    echo "$arch $loader"
}
