#!/usr/bin/env bash
# Runs every test: the host unit tests (ASan, UBSan), the fuzzers and the
# ThreadSanitizer test, the real-JVM tests, and the real Wendaro.dll under Wine.
# The presets are independent of each other (each has its own build folder and
# its own Wine session), so several run side by side, as many as the machine's
# cores and memory allow, the long Windows ones first. Each preset configures,
# builds and tests on its own; its lines (what it does, its CTest results) are
# shown together when it ends, with a line that says which presets are still
# running. It ends with two lines: the figures per preset, then the sum over
# all of them, "N passed, N failed". A preset that does not configure or build
# counts as one failure, and its log's end is shown. Exit code 0 only when
# nothing failed. Each preset's whole log is build/PRESET.log.
#
# WENDARO_TEST_PRESETS (a number) overrides how many presets run side by side.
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
# every other test preset (the Windows ones). They start the other way round:
# the long Windows presets first, so that the longest path starts at once.
quick=(host fuzz jvm)
presets=("${quick[@]}")
while read -r listed; do
    case " ${quick[*]} " in
    *" $listed "*) ;;
    *) presets+=("$listed") ;;
    esac
done < <(ctest --list-presets 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')
queue=("${presets[@]:${#quick[@]}}" "${quick[@]}")
# win32 first: win64's build waits for build/win32's (the cross tests' pieces,
# below), which with one preset at a time must not wait behind it.
for index in "${!queue[@]}"; do
    if [ "${queue[$index]}" = win32 ]; then
        queue=(win32 "${queue[@]:0:$index}" "${queue[@]:$((index + 1))}")
        break
    fi
done

# The cores free for this run: those of the machine (or of taskset) but what
# other work keeps busy (measured over a second: python/wendaro/free_cores.py),
# at least 2.
# How many presets side by side: one per three free cores, at least two where
# four cores are free (a Wine preset mostly waits on windows and timers), one
# on fewer (the Windows presets' release tests each build whole releases, and
# two of them on two cores outlast their timeouts), and no more than the
# memory holds at about 1.5 GB each (a Wine session, its test programs and a
# compiler each). Each step then gets its share of the free cores: a build
# ceil(free/side) + 1 jobs, CTest 2 * ceil(free/side) tests at a time (most
# tests wait rather than compute), but never more than the presets' own jobs
# (CMakePresets.json: what a preset run by hand runs at once). Where fewer
# than six cores are free, a test that builds whole releases takes all of its
# CTest's places (WENDARO_RELEASE_TEST_PROCESSORS, tests/release), so that it
# runs beside no other of its preset. On a busy machine a run thus takes
# longer rather than starving its own Wine tests (the stand-ins under qemu
# need 15 s at most to start).
cores=$(nproc)
free=$(project_python -m wendaro.free_cores) || exit 1
busy=$((cores - free))
[ "$free" -ge 2 ] || free=2
memory_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
side=$(((free + 2) / 3))
[ "$free" -lt 4 ] || [ "$side" -ge 2 ] || side=2
by_memory=$((memory_mb / 1536))
[ "$by_memory" -ge 1 ] || by_memory=1
[ "$side" -le "$by_memory" ] || side=$by_memory
if [ -n "${WENDARO_TEST_PRESETS:-}" ]; then
    [[ $WENDARO_TEST_PRESETS =~ ^[1-9][0-9]*$ ]] || {
        say "WENDARO_TEST_PRESETS must be a positive number"
        exit 2
    }
    side=$WENDARO_TEST_PRESETS
fi
[ "$side" -le "${#presets[@]}" ] || side=${#presets[@]}
share=$(((free + side - 1) / side))
build_jobs=$((share + 1))
test_jobs=$((2 * share))
for preset in "${presets[@]}"; do
    own_jobs=$(project_python -m wendaro.ctest_results jobs CMakePresets.json "$preset") || exit 1
    [ "$test_jobs" -le "$own_jobs" ] || test_jobs=$own_jobs
done
release_test_processors=1
[ "$free" -ge 6 ] || release_test_processors=$test_jobs
alone=
[ "$release_test_processors" = 1 ] || alone="; a test that builds releases runs alone in its preset"
echo "test: ${#presets[@]} presets, $side side by side on $free free of $cores cores ($busy busy); $build_jobs build jobs and $test_jobs tests at a time each$alone"

mkdir -p build

# What the tests of several presets share within one run (the signed release
# of tests/release/signing_test.sh): a folder made anew for every run, marked
# as this script's, so that an earlier run's is emptied and nothing else is.
shared=build/run-shared
if [ -e "$shared" ] && [ ! -f "$shared/.made-by-test.sh" ]; then
    say "$shared is not a folder that this script made: move it away"
    exit 2
fi
rm -rf "$shared"
mkdir "$shared" && : >"$shared/.made-by-test.sh" || exit 1
export WENDARO_TEST_SHARED=$PWD/$shared

# The 64-bit build's cross tests take their 32-bit pieces from build/win32
# (tests/windows/cross/CMakeLists.txt), where its build brings them up to date
# under the lock build/win32.lock; this run holds that lock from the start
# until build/win32 is configured and built, so that its own build of them is
# all that happens there and the cross build finds it done.
cross_pieces=build/win32
cross_lock=
if [[ " ${presets[*]} " == *" win32 "* && " ${presets[*]} " == *" win64 "* ]]; then
    exec {cross_lock}>"$cross_pieces.lock"
    flock "$cross_lock"
fi
configure_options_of() { # PRESET
    case $1 in
    win*) echo "-DWENDARO_RELEASE_TEST_PROCESSORS=$release_test_processors" ;;
    esac
    [ "$1" = win64 ] || return 0
    if [ -n "$cross_lock" ]; then
        echo "-DWENDARO_CROSS_WIN32_BUILD=$PWD/$cross_pieces"
    else
        echo "-UWENDARO_CROSS_WIN32_BUILD"
    fi
}
built() { # PRESET
    if [ "$1" = win32 ] && [ -n "$cross_lock" ]; then
        flock -u "$cross_lock"
    fi
}

# Runs a step of PRESET and adds "STEP N s" to build/PRESET.steps.
timed() { # PRESET STEP COMMAND...
    local preset=$1 step=$2 began=$SECONDS status=0 steps
    shift 2
    "$@" || status=$?
    steps=$(cat "build/$preset.steps")
    echo "${steps:+$steps, }$step $((SECONDS - began)) s" >"build/$preset.steps"
    return "$status"
}

# One preset, in the background: its screen lines to build/PRESET.out, its
# whole log to build/PRESET.log, its figures (passed failed, or the step that
# failed) to build/PRESET.result, the seconds of its steps to build/PRESET.steps,
# CTest's results to build/PRESET.junit.xml, which the figures are read from.
run_preset() {
    local preset=$1 log="build/$1.log" binary_dir="build/$1" junit="$PWD/build/$1.junit.xml" configure_options
    mapfile -t configure_options < <(configure_options_of "$preset")
    : >"build/$preset.steps"
    echo "=== $preset: configuring (log: $log)"
    if ! timed "$preset" configure cmake --preset "$preset" "${configure_options[@]}" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "configure failed" >"build/$preset.result"
        built "$preset"
        return
    fi
    echo "=== $preset: building"
    if ! timed "$preset" build cmake --build --preset "$preset" -j "$build_jobs" >>"$log" 2>&1; then
        tail -n 40 "$log"
        echo "build failed" >"build/$preset.result"
        built "$preset"
        return
    fi
    built "$preset"
    # Every preset builds in build/<preset> (CMakePresets.json's base preset).
    if [ ! -f "$binary_dir/wine-template/.wendaro-ready" ] &&
        ctest --test-dir "$binary_dir" -N -R '^wine_session_start$' 2>/dev/null | grep 'Total Tests: 1' >/dev/null; then
        echo "=== $preset: the first run makes the Wine prefix of $binary_dir (about 10 s and 590 MB, once)"
    fi
    echo "=== $preset: testing"
    # CTest's line for each test that starts adds nothing to its line for each
    # test that ends, and it pads every name with dots to the longest one; the
    # log keeps both.
    rm -f "$junit"
    timed "$preset" tests ctest --preset "$preset" -j "$test_jobs" --output-junit "$junit" 2>&1 | tee -a "$log" |
        grep -v -E '^ +Start +[0-9]+: ' | sed -E 's/ \.{3,}(\*{3})? */ ... \1/'
    project_python -m wendaro.ctest_results figures "$junit" >"build/$preset.result" 2>>"$log" ||
        echo "no CTest results" >"build/$preset.result"
}

started=$SECONDS
declare -A running=() began=() figure=()
ended=()

# Each preset runs in a process group of its own (job control), so that an
# interrupted run ends every preset's builds and tests, not only itself.
set -m
stop_all() {
    local pid
    for pid in "${!running[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
    done
    say "interrupted"
    exit 130
}
trap stop_all INT TERM

start_next() {
    local preset=${queue[0]}
    queue=("${queue[@]:1}")
    rm -f "build/$preset.result" "build/$preset.steps"
    # In a process group of its own a preset must not read the terminal.
    if [ "$preset" = win32 ] || [ -z "$cross_lock" ]; then
        run_preset "$preset" </dev/null >"build/$preset.out" 2>&1 &
    else
        run_preset "$preset" </dev/null >"build/$preset.out" 2>&1 {cross_lock}>&- &
    fi
    running[$!]=$preset
    began[$preset]=$SECONDS
}

# Which presets run, which have ended, which wait: one line.
state_line() {
    local names=() pid preset
    for preset in "${presets[@]}"; do
        for pid in "${!running[@]}"; do
            [ "${running[$pid]}" != "$preset" ] || names+=("$preset")
        done
    done
    echo "=== running: ${names[*]:-none}; ended: ${ended[*]:-none}${queue[0]:+; waiting: ${queue[*]}}"
}

while [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$side" ]; do
    start_next
done
state_line
while [ ${#running[@]} -gt 0 ]; do
    pid=
    wait -n -p pid "${!running[@]}"
    [ -n "$pid" ] || continue
    preset=${running[$pid]}
    unset "running[$pid]"
    built "$preset"
    ended+=("$preset")
    [ ${#queue[@]} -eq 0 ] || start_next
    echo
    cat "build/$preset.out"
    figure[$preset]=$(cat "build/$preset.result" 2>/dev/null || echo "ended without figures")
    if [[ ${figure[$preset]} =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
        said="${BASH_REMATCH[1]} passed, ${BASH_REMATCH[2]} failed"
    else
        said=${figure[$preset]}
    fi
    echo "=== $preset: ended after $((SECONDS - began[$preset])) s ($(cat "build/$preset.steps" 2>/dev/null)): $said"
    state_line
done

total_passed=0
total_failed=0
figures=()
for preset in "${presets[@]}"; do
    result=${figure[$preset]}
    if [[ $result =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
        figures+=("$preset: ${BASH_REMATCH[1]} passed, ${BASH_REMATCH[2]} failed")
        total_passed=$((total_passed + BASH_REMATCH[1]))
        total_failed=$((total_failed + BASH_REMATCH[2]))
    else
        figures+=("$preset: $result")
        total_failed=$((total_failed + 1))
    fi
done

echo
echo "test: all presets in $((SECONDS - started)) s"
(
    IFS=';'
    echo "${figures[*]}" | sed 's/;/; /g'
)
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ]
