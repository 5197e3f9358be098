#!/usr/bin/env bash
# Tests of scripts/wine-run.sh, the runner of every Wine test: runner_probe.exe
# misbehaves in each of the ways that once passed as green under Wine, and the
# runner must fail each with its reason, and pass the probe when it passes.
#
#   wine_run_test.sh BUILD runner_probe.exe CRASH_EXIT_CODE PROBE_LIBRARY STANDIN
#
# CRASH_EXIT_CODE is the exit code Wine gives the probe that crashes after a
# thread has ended: 0 under x86 and x64 Wine, the reason such a crash once
# passed; 5 under ARM64 Wine (the low byte of the access violation's code).
# The runner must fail the crash either way. PROBE_LIBRARY is the probe's own
# Wendaro.dll, where it raises an exception; STANDIN the SigTest stand-in.
# The cases run in the tests' Wine session, Ctrl+C among them; the killed
# session and the one where a probe dies with its stand-in running are each
# of their own, so that ending them stops nothing else.
set -uo pipefail
[ $# = 5 ] || { echo "usage: $0 BUILD runner_probe.exe CRASH_EXIT_CODE PROBE_LIBRARY STANDIN" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
probe=$2
crash_exit_code=$3
export RUNNER_PROBE_LIBRARY=$4
export RUNNER_PROBE_STANDIN=$5
scripts="$(cd "$(dirname "$0")/../../.." && pwd)/scripts"
scratch=$(mktemp -d "$build/wine-run-test.XXXXXX")
# KEEP=1 keeps the runs' outputs in BUILD/wine-run-test.*.
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT

failures=0
cases=0

# expect CASE STATUS REASON OUTPUT_FILE: the runner's exit status and, for a
# failure, its last line.
expect() {
    local name=$1 status=$2 reason=$3 got=$4 output=$5
    local last
    last=$(tail -n 1 "$output")
    cases=$((cases + 1))
    if [ "$got" = "$status" ] && [[ "$last" == *"$reason"* ]]; then
        echo "ok   $name: exit $got"
    else
        failures=$((failures + 1))
        echo "FAIL $name: expected exit $status and a last line with"
        echo "     '$reason'"
        echo "     got exit $got and '$last'"
    fi
}

# mode | runner options, then the probe's | exit status | the runner's last line holds
# (exit: the probe's ExitProcess(0) ends with 0, but now and then, under load,
# Wine itself faults on the way out and gives 139; the verdict is the same)
CASES=(
    "pass|--gtest --gtest_filter=Probe.*|0|wine-run: all 3 cases ran and passed"
    "fail|--gtest --gtest_filter=Probe.*|1|FAILED: 1 of 3 case(s) failed (exit code 1)"
    "skip|--gtest --gtest_filter=Probe.*|1|FAILED: 1 of 3 case(s) skipped"
    "exit|--gtest --gtest_filter=Probe.*|1|FAILED: the program did not run to its end: no XML report after 1 passed case(s), exit code "
    "crash-at-end|--gtest --gtest_filter=Probe.*|1|FAILED: Wine reported an unhandled exception (exit code $crash_exit_code): wine: Unhandled page fault"
    "exit-3|--gtest --gtest_filter=Probe.*|1|FAILED: all 3 cases passed, but the program exited with 3"
    "exit-3|--last-line [  PASSED  ] 3 tests.|1|FAILED: the program exited with 3"
    "own-exception|--gtest --gtest_filter=Probe.*|0|wine-run: all 3 cases ran and passed"
    "library-exception|--gtest --gtest_filter=Probe.*|1|FAILED: an exception inside the library (exit code 0): Wendaro.dll raised exception 0xC0000005"
    "pass|--gtest --gtest_filter=Nothing*|1|FAILED: the program has no case to run"
    "pass|--gtest --gtest_filter=Probe*|1|FAILED: 1 of 4 case(s) not run (disabled)"
    "pass|--last-line [  PASSED  ] 3 tests.|0|[  PASSED  ] 3 tests."
    "pass|--last-line All as documented.|1|FAILED: the last line is '[  PASSED  ] 3 tests.', not 'All as documented.'"
)
for row in "${CASES[@]}"; do
    IFS='|' read -r mode options status reason <<<"$row"
    runner_options=()
    program_options=(--gtest_filter=Probe.*)
    case "$options" in
    --last-line*) runner_options=(--last-line "${options#--last-line }") ;;
    --gtest\ *) runner_options=(--gtest); program_options=("${options#--gtest }") ;;
    esac
    output="$scratch/$mode.out"
    RUNNER_PROBE=$mode bash "$scripts/wine-run.sh" "${runner_options[@]}" "$build" "$probe" \
        "${program_options[@]}" >"$output" 2>&1
    expect "$mode, $options" "$status" "$reason" "$?" "$output"
done

# Ctrl+C in the middle of a case: the runner's process group gets SIGINT,
# as from a terminal (job control gives the background runner a group of its
# own, where SIGINT is not ignored).
output="$scratch/interrupted.out"
set -m
RUNNER_PROBE="wait" bash "$scripts/wine-run.sh" --gtest "$build" "$probe" --gtest_filter=Probe.* >"$output" 2>&1 &
runner=$!
set +m
tries=300
while [ "$tries" -gt 0 ] && ! grep -q '^probe: waiting' "$output"; do
    sleep 0.1
    tries=$((tries - 1))
done
kill -INT -- "-$runner"
wait "$runner"
expect "interrupted mid-run" 130 "FAILED: interrupted" "$?" "$output"

# A session torn down in the middle of a case: the probe's process ends with
# the session, before its summary.
session="runner-kill"
if bash "$scripts/wine-session.sh" start "$build" "$session" >"$scratch/session.log" 2>&1; then
    output="$scratch/killed.out"
    RUNNER_PROBE="wait" bash "$scripts/wine-run.sh" --session "$session" --gtest "$build" "$probe" \
        --gtest_filter=Probe.* >"$output" 2>&1 &
    runner=$!
    tries=300
    while [ "$tries" -gt 0 ] && ! grep -q '^probe: waiting' "$output"; do
        sleep 0.1
        tries=$((tries - 1))
    done
    WINEPREFIX="$build/wineprefix-$session" wineserver -k
    wait "$runner"
    expect "session killed mid-run" 1 "FAILED: the program did not run to its end: no XML report after 1 passed" \
        "$?" "$output"
else
    cat "$scratch/session.log"
    cases=$((cases + 1))
    failures=$((failures + 1))
    echo "FAIL session killed mid-run: its session did not start"
fi
bash "$scripts/wine-session.sh" stop "$build" "$session" >/dev/null 2>&1

# A probe that ends itself at once while its stand-in runs, none of its
# destructors run: the stand-in's job object must end the stand-in with it,
# within seconds, as a second probe sees from outside; and the runner, whose
# output the stand-in would hold, must then end by itself with its verdict.
session="runner-standin"
if bash "$scripts/wine-session.sh" start "$build" "$session" >"$scratch/session.log" 2>&1; then
    output="$scratch/died.out"
    RUNNER_PROBE=standin-then-die bash "$scripts/wine-run.sh" --session "$session" --gtest "$build" "$probe" \
        --gtest_filter=Probe.* >"$output" 2>&1 &
    runner=$!
    tries=300
    while [ "$tries" -gt 0 ] && kill -0 "$runner" 2>/dev/null && ! grep -q '^probe: stand-in runs as process ' "$output"; do
        sleep 0.1
        tries=$((tries - 1))
    done
    standin=$(sed -n 's/^probe: stand-in runs as process \([0-9][0-9]*\).*/\1/p' "$output" | head -n 1)
    if [ -n "$standin" ]; then
        checked="$scratch/standin-gone.out"
        RUNNER_PROBE=standin-gone RUNNER_PROBE_PROCESS=$standin bash "$scripts/wine-run.sh" --session "$session" \
            --gtest "$build" "$probe" --gtest_filter=Probe.* >"$checked" 2>&1
        expect "stand-in gone after its starter died" 0 "wine-run: all 3 cases ran and passed" "$?" "$checked"
    else
        cases=$((cases + 1))
        failures=$((failures + 1))
        echo "FAIL stand-in gone after its starter died: the probe never said it had started one; it printed:"
        cat "$output"
    fi
    tries=100
    while [ "$tries" -gt 0 ] && kill -0 "$runner" 2>/dev/null; do
        sleep 0.1
        tries=$((tries - 1))
    done
    if kill -0 "$runner" 2>/dev/null; then
        # Something of the session still holds the runner's output: ending the
        # session frees it.
        WINEPREFIX="$build/wineprefix-$session" wineserver -k
        wait "$runner"
        cases=$((cases + 1))
        failures=$((failures + 1))
        echo "FAIL probe died with its stand-in running: the runner was still waiting 10 s after the stand-in's check"
    else
        wait "$runner"
        expect "probe died with its stand-in running" 1 \
            "FAILED: the program did not run to its end: no XML report after 1 passed case(s), exit code 7" "$?" "$output"
    fi
else
    cat "$scratch/session.log"
    cases=$((cases + 1))
    failures=$((failures + 1))
    echo "FAIL probe died with its stand-in running: its session did not start"
fi
bash "$scripts/wine-session.sh" stop "$build" "$session" >/dev/null 2>&1

echo "wine_run_test: $((cases - failures)) of $cases cases as expected"
[ "$failures" = 0 ]
