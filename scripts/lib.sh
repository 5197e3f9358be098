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
#   project_python ARGS...   the project's python3 (WENDARO_PYTHON, else the
#                            first python3 with Debian's pefile module, else
#                            python3) with python/ on its path and no byte code
#                            written
script_name=$(basename "$0" .sh)
wendaro_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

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
