#!/usr/bin/env bash
# Runs every test: the host unit tests (ASan, UBSan), the fuzzers and the
# ThreadSanitizer test, the real-JVM tests, and the real Wendaro.dll under Wine.
# It installs what is missing (scripts/setup.sh), then configures, builds and
# tests every preset of CMakePresets.json, several side by side (one per
# three cores, below): they are
# independent of each other (each has its own build folder and Wine session),
# and CTest schedules each one's tests (docs/testing.md#running-them). A
# preset's lines are shown when it ends. It ends with two lines: the figures
# per preset, then their sum, "N passed, N failed"; a preset that does not
# configure or build counts as one failure, and its log's end is shown. Exit
# code 0 only when nothing failed. Each preset's whole log is build/PRESET.log.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. scripts/lib.sh
case $# in
0) ;;
*)
    [ "$*" = --help ] || { say "usage: scripts/test.sh [--help]"; exit 2; }
    header_usage
    exit 0
    ;;
esac

echo "test: checking that the tools are installed"
scripts/setup.sh || exit 1

# The presets as the closing line lists them: the quick host ones first, then
# every other test preset (the Windows ones).
quick=(host fuzz jvm)
presets=("${quick[@]}")
while read -r listed; do
    case " ${quick[*]} " in
    *" $listed "*) ;;
    *) presets+=("$listed") ;;
    esac
done < <(ctest --list-presets 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')

# The presets side by side and their steps' jobs follow the cores this run
# may use (nproc: taskset narrows it): one preset per three cores, at least
# one, each build its share of the cores and one more, each CTest two more
# tests than cores (most tests wait on Wine rather than compute); a test that
# builds whole releases takes 3 of its CTest's places (PROCESSORS,
# tests/release/CMakeLists.txt). On 2 cores all six at once starved the
# ARM64 stand-ins under qemu, which then did not start in time.
cores=$(nproc)
at_once=$((cores / 3))
[ "$at_once" -ge 1 ] || at_once=1
share=$(((cores + at_once - 1) / at_once))
build_jobs=$((share + 1))
test_jobs=$((cores + 2))
echo "test: ${#presets[@]} presets, $at_once side by side on $cores cores, $build_jobs build jobs and $test_jobs tests at a time each"

# The folder that the tests of several presets share within one run (the
# signed release of tests/release/signing_test.sh), made anew for every run
# and marked as this script's, so that an earlier run's is emptied and
# nothing else is.
mkdir -p build || exit 1
shared=build/run-shared
if [ -e "$shared" ] && [ ! -f "$shared/.made-by-test.sh" ]; then
    say "$shared is not a folder that this script made: move it away"
    exit 2
fi
rm -rf "$shared"
mkdir "$shared" && : >"$shared/.made-by-test.sh" || exit 1
export WENDARO_TEST_SHARED=$PWD/build/run-shared

# One preset: its steps' lines to build/PRESET.out, their whole output to
# build/PRESET.log, CTest's results to build/PRESET.junit.xml, and the step
# that failed, if one did, to build/PRESET.failed.
run_preset() { # PRESET
    local preset=$1 log="build/$1.log" junit="$PWD/build/$1.junit.xml" began=$SECONDS
    rm -f "$junit" "build/$preset.failed"
    echo "=== $preset: configuring and building (log: $log)"
    if ! cmake --preset "$preset" >"$log" 2>&1; then
        echo configure >"build/$preset.failed"
    elif ! cmake --build --preset "$preset" -j "$build_jobs" >>"$log" 2>&1; then
        echo build >"build/$preset.failed"
    fi
    if [ -f "build/$preset.failed" ]; then
        tail -n 40 "$log"
        return
    fi
    local built=$SECONDS
    echo "=== $preset: configured and built in $((built - began)) s, testing"
    # CTest's line for each test that starts adds nothing to its line for each
    # test that ends, and it pads every name with dots to the longest one; the
    # log keeps both.
    ctest --preset "$preset" -j "$test_jobs" --output-junit "$junit" 2>&1 | tee -a "$log" |
        grep -v -E '^ +Start +[0-9]+: ' | sed -E 's/ \.{3,}(\*{3})? */ ... \1/'
    echo "=== $preset: tested in $((SECONDS - built)) s"
}

started=$SECONDS
declare -A running=()
stop_all() {
    local pid
    for pid in "${!running[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
    done
    say "interrupted"
    exit 130
}
trap stop_all INT TERM
# Each preset in a process group of its own (job control), so that an
# interrupted run ends its builds and tests too; it must not read the terminal.
set -m
# They start the long Windows presets first, the quick host ones last.
queue=("${presets[@]:${#quick[@]}}" "${quick[@]}")
start_next() {
    run_preset "${queue[0]}" </dev/null >"build/${queue[0]}.out" 2>&1 &
    running[$!]=${queue[0]}
    queue=("${queue[@]:1}")
}
while [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$at_once" ]; do
    start_next
done
while [ ${#running[@]} -gt 0 ]; do
    pid=
    wait -n -p pid "${!running[@]}"
    [ -n "$pid" ] || continue
    echo
    cat "build/${running[$pid]}.out"
    unset "running[$pid]"
    [ ${#queue[@]} -eq 0 ] || start_next
done

echo
echo "test: all presets in $((SECONDS - started)) s"
python3 tests/scripts/ctest_results.py summary build "${presets[@]}"
