#!/usr/bin/env bash
# Runs one Windows program in a Wine session of a build folder, started before
# by scripts/wine-session.sh start BUILD [NAME], and decides from evidence
# whether it ran to its end and passed.
#
#   scripts/wine-run.sh [--session NAME] [--gtest | --last-line TEXT] BUILD program.exe [args...]
#
# Under Wine an exit code of 0 proves little: a program whose session is torn
# down partway can end with 0, and so can one that crashes after any of its
# threads has ended, or one stopped by Ctrl+C. So a run passes only when
#   --gtest           the program's XML report (asked for here, one file per run)
#                     exists and lists every one of its cases as run and passed,
#                     none skipped, failed or disabled, and it exits with 0;
#   --last-line TEXT  its last line of output is TEXT and it exits with 0;
#   (neither)         it exits with 0 (for people running a program by hand);
# and in every mode Wine has reported no unhandled exception, and the harness
# none raised inside Wendaro.dll (harness/library_exceptions.h: one that
# somebody handled, such as Wine's loader at unload). A failed run ends
# with the line "wine-run: FAILED: reason" and exit code 1 (130 when
# interrupted).
set -uo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

usage() {
    echo "usage: $0 [--session NAME] [--gtest | --last-line TEXT] BUILD program.exe [args...]" >&2
    exit 2
}

session_name=""
mode=exit-code
last_line=""
while [ $# -gt 0 ]; do
    case "$1" in
    --help) header_usage; exit 0 ;;
    --session) [ $# -ge 2 ] || usage; session_name=$2; shift 2 ;;
    --gtest) mode=gtest; shift ;;
    --last-line) [ $# -ge 2 ] || usage; mode=last-line; last_line=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 2 ] || usage
build=$(cd "$1" && pwd) || exit 2
shift

session_dir="$build/wine-session${session_name:+-$session_name}"
env_file="$session_dir/env"
if [ ! -f "$env_file" ]; then
    say "no Wine session in $session_dir; start one with:"
    echo "  scripts/wine-session.sh start $build $session_name" >&2
    exit 2
fi
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
export DISPLAY WINEPREFIX
# The harness's line for an exception inside the library, as its home
# harness/library_exceptions.h defines it (a plain string there).
library_report=$(sed -n 's/^#define LIBRARY_EXCEPTION_REPORT "\([^"\\]*\)"$/\1/p' \
    "$wendaro_root/harness/library_exceptions.h")
if [ -z "$library_report" ]; then
    say "no LIBRARY_EXCEPTION_REPORT \"...\" in $wendaro_root/harness/library_exceptions.h"
    exit 2
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the Unix arguments in the locale's character set; in the C
# locale a non-ASCII argument arrives garbled. A UTF-8 locale keeps it.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi

# A verdict on standard output, after the program's own lines (not lib.sh's
# fail, which writes to standard error).
fail() {
    tell "FAILED: $*"
    exit 1
}

# What the program printed, kept to be checked; removed when the run ends.
runs="$build/wine-run"
mkdir -p "$runs"
output=$(mktemp "$runs/output.XXXXXX")
report="$output.xml"
trap 'rm -f "$output" "$report"' EXIT

program=$1
shift
extra=()
if [ "$mode" = gtest ]; then
    # Wine reaches the build folder through drive Z:, the Unix root.
    extra=("--gtest_output=xml:Z:${report//\//\\}")
fi

# The loader of the program's processor (wine_for_machine, scripts/lib.sh);
# a processor that no Wine here runs is handed to `wine` as it is.
machine=$(project_python -m wendaro.pe machine "$program") || fail "cannot tell the processor of the program"
loader=wine
if wine=$(wine_for_machine "$machine"); then
    loader=${wine#* }
fi

# stderr joins stdout: Wine's report of a crash comes on stderr. A program
# stopped by Ctrl+C may exit with 0 as well; the signal says it did not end.
interrupted=""
trap 'interrupted=yes' INT TERM HUP
"$loader" "$program" "$@" "${extra[@]}" 2>&1 | tee "$output"
code=${PIPESTATUS[0]}
if [ -n "$interrupted" ]; then
    tell "FAILED: interrupted (exit code $code)"
    exit 130
fi

# Wine's own words for an exception nobody handled (shown even with
# WINEDEBUG=-all), and winedbg's, which it starts for one; then the harness's
# for one inside the library, handled or not; whatever the exit code says.
crash=$(grep -a -m 1 -E '^(wine: Unhandled |Unhandled exception: |wine: Call from .* to unimplemented function)' \
    "$output")
[ -z "$crash" ] || fail "Wine reported an unhandled exception (exit code $code): $crash"
crash=$(awk -v report="$library_report " 'index($0, report) == 1 { print; exit }' "$output")
[ -z "$crash" ] || fail "an exception inside the library (exit code $code): $crash"

last_output_line() {
    tr -d '\r' <"$output" | grep -a -v '^[[:space:]]*$' | tail -n 1
}

case "$mode" in
gtest)
    if [ ! -s "$report" ] || ! grep -q '</testsuites>' "$report"; then
        passed=$(grep -a -c '^\[       OK \]' "$output")
        fail "the program did not run to its end: no XML report after $passed passed case(s)," \
            "exit code $code; its last line: $(last_output_line)"
    fi
    # GoogleTest writes the report once every case has had its turn, and lists
    # in it every case the program has (those the filter leaves out aside),
    # each with whether it ran: one <testcase> line per case.
    verdict=$(awk '
        /^ *<testsuites / { match($0, / tests="[0-9]+"/); total = substr($0, RSTART + 8, RLENGTH - 9) }
        /^ *<testcase / {
            cases++
            failing = 0
            if ($0 !~ / status="run"/) notrun++
            else if ($0 ~ / result="skipped"/) skipped++
            else ran++
        }
        /^ *<failure / && !failing { failing = 1; failed++ }
        END { printf "%d %d %d %d %d %d\n", total, cases, ran, failed, skipped, notrun }
    ' "$report")
    read -r total cases ran failed skipped notrun <<<"$verdict"
    [ "$total" -gt 0 ] || fail "the program has no case to run (exit code $code)"
    [ "$cases" = "$total" ] || fail "the XML report lists $cases of the $total cases it counts"
    [ "$failed" = 0 ] || fail "$failed of $total case(s) failed (exit code $code)"
    [ "$skipped" = 0 ] || fail "$skipped of $total case(s) skipped"
    [ "$notrun" = 0 ] || fail "$notrun of $total case(s) not run (disabled)"
    [ "$ran" = "$total" ] || fail "$ran of $total case(s) ran"
    [ "$code" = 0 ] || fail "all $total cases passed, but the program exited with $code"
    tell "all $total cases ran and passed"
    ;;
last-line)
    got=$(last_output_line)
    [ "$got" = "$last_line" ] || fail "the last line is '$got', not '$last_line' (exit code $code)"
    [ "$code" = 0 ] || fail "the program exited with $code"
    ;;
exit-code)
    [ "$code" = 0 ] || exit "$code"
    ;;
esac
exit 0
