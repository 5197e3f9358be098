#!/usr/bin/env bash
# Runs every test: the host unit tests (ASan, UBSan), the fuzzers and the
# ThreadSanitizer test, the real-JVM tests, and the real Wendaro.dll under Wine,
# one CMake preset after the other. It says what it is doing before each step,
# shows each preset's CTest results, and ends with two lines: the figures per
# preset, then the sum over all of them, "N passed, N failed". A preset that
# does not configure or build counts as one failure. Exit code 0 only when
# nothing failed. Each preset's whole log is build/PRESET.log.
set -uo pipefail
cd "$(dirname "$0")/.."

echo "test: checking that the tools are installed"
scripts/setup.sh || exit 1

# The quick presets first; then every other test preset (the Windows ones).
presets=(host fuzz jvm)
while read -r listed; do
    case " ${presets[*]} " in
    *" $listed "*) ;;
    *) presets+=("$listed") ;;
    esac
done < <(ctest --list-presets 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p')

# The presets' own figure (8 builds and 8 tests at a time), so that a preset
# run by hand runs as it does here; fewer on a smaller machine.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
mkdir -p build
total_passed=0
total_failed=0
figures=()
started=$SECONDS

for preset in "${presets[@]}"; do
    log="build/$preset.log"
    echo "=== $preset: configuring (log: $log)"
    if ! cmake --preset "$preset" >"$log" 2>&1; then
        tail -n 40 "$log"
        figures+=("$preset: configure failed")
        total_failed=$((total_failed + 1))
        continue
    fi
    echo "=== $preset: building"
    if ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
        grep -E -m 20 'error|Error' "$log"
        figures+=("$preset: build failed")
        total_failed=$((total_failed + 1))
        continue
    fi
    # Every preset builds in build/<preset> (CMakePresets.json's base preset).
    binary_dir="build/$preset"
    if [ ! -f "$binary_dir/wine-template/.wendaro-ready" ] &&
        ctest --test-dir "$binary_dir" -N -R '^wine_session_start$' 2>/dev/null | grep -q 'Total Tests: 1'; then
        echo "=== $preset: the first run makes the Wine prefix of $binary_dir (about 10 s and 590 MB, once)"
    fi
    echo "=== $preset: testing"
    # CTest's line for each test that starts adds nothing to its line for each
    # test that ends, and it pads every name with dots to the longest one; the
    # log keeps both.
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee -a "$log" |
        grep --line-buffered -v -E '^ +Start +[0-9]+: ' | sed -u -E 's/ \.{3,}(\*{3})? */ ... \1/'
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$summary" ]; then
        figures+=("$preset: no CTest summary")
        total_failed=$((total_failed + 1))
        continue
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    out_of=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
    passed=$((out_of - failed))
    figures+=("$preset: $passed passed, $failed failed")
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
done

echo
echo "test: all presets in $((SECONDS - started)) s"
(
    IFS=';'
    echo "${figures[*]}" | sed 's/;/; /g'
)
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ]
