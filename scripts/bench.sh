#!/usr/bin/env bash
# The benchmark of the real Wendaro.dll under Wine: builds presets win32 and
# win64 and runs bench/wendaro_bench.exe against each DLL in a Wine session of
# its own (named bench, not the tests' one, so that a test run beside it goes
# on undisturbed), stopped again at the end.
# It reports figures and ratios; it fails only when a build fails or a call
# does not do its work, never on a time.
#
#   scripts/bench.sh          # each DLL as the preset builds it
#   scripts/bench.sh levels   # the 32-bit DLL built at -O2, -Os and -O3 and
#                             # stripped: its bytes and its ratios
#
# WENDARO_BENCH_ARGS passes options to the program, e.g. "--runs 3 --rounds 31"
# for a quicker and noisier run (default: 5 runs of 101 rounds).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
root=$wendaro_root
cd "$root"

mode=${1:-shipped}
case "$mode" in
shipped | levels) [ $# -le 1 ] || mode=usage ;;
-h | --help)
    header_usage
    exit 0
    ;;
*) mode=usage ;;
esac
if [ "$mode" = usage ]; then
    header_usage >&2
    exit 2
fi
read -r -a bench_args <<<"${WENDARO_BENCH_ARGS:-}"

scripts/setup.sh bench

configure_and_build() {
    local preset=$1 folder=$2
    shift 2
    cmake --preset "$preset" -B "$folder" "${configure_args[@]}" && cmake --build "$folder" -j "$(nproc)" --target "$@"
}

# Configures and builds targets of one build folder; the log stays there.
build() {
    local preset=$1 folder=$2
    shift 2
    mkdir -p "$folder"
    run_logged "$folder/bench-build.log" configure_and_build "$preset" "$folder" "$@" ||
        fail "the build of $folder failed"
}

# Runs the benchmark program of build folder $1 against a DLL and its two
# empty twins (with nothing, and with the DLL's imports).
run_bench() {
    local folder=$1 dll=$2 empty=$3 empty_imports=$4
    scripts/wine-run.sh --session bench "$folder" "$folder/bench/wendaro_bench.exe" "$dll" "$empty" \
        "$empty_imports" "${bench_args[@]}"
}

presets=(win32 win64)

configure_args=()
for preset in "${presets[@]}"; do
    build "$preset" "$root/build/$preset" wendaro_bench
done

session=
trap '[ -z "$session" ] || scripts/wine-session.sh stop "$session" bench' EXIT

if [ "$mode" = shipped ]; then
    for preset in "${presets[@]}"; do
        folder="$root/build/$preset"
        session=$folder
        # A first run here may be the one that makes the folder's prefix, of
        # its DLL's bitness (scripts/wine-session.sh).
        scripts/wine-session.sh start "$folder" bench
        echo "=== $preset ==="
        run_bench "$folder" "$folder/Wendaro.dll" "$folder/bench/WendaroEmpty.dll" \
            "$folder/bench/WendaroEmptyImports.dll"
        scripts/wine-session.sh stop "$folder" bench
        session=
    done
    exit 0
fi

# levels: the same benchmark program (build/win32's) against each level's DLLs,
# both stripped with the toolchain's strip, as a release would ship them.
strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$root/build/win32/CMakeCache.txt")
for level in O2 Os O3; do
    folder="$root/build/bench-$level"
    configure_args=("-DWENDARO_DLL_OPTIMIZATION=-$level")
    build win32 "$folder" Wendaro bench_empty bench_empty_imports
    mkdir -p "$folder/stripped"
    "$strip_tool" -o "$folder/stripped/Wendaro.dll" "$folder/Wendaro.dll"
    for empty in WendaroEmpty WendaroEmptyImports; do
        "$strip_tool" -o "$folder/stripped/$empty.dll" "$folder/bench/$empty.dll"
    done
done
session=$root/build/win32
scripts/wine-session.sh start "$session" bench
for level in O2 Os O3; do
    folder="$root/build/bench-$level"
    echo "=== -$level: Wendaro.dll $(stat -c %s "$folder/Wendaro.dll") bytes as linked," \
        "$(stat -c %s "$folder/stripped/Wendaro.dll") stripped ==="
    run_bench "$session" "$folder/stripped/Wendaro.dll" "$folder/stripped/WendaroEmpty.dll" \
        "$folder/stripped/WendaroEmptyImports.dll"
done
