#!/usr/bin/env bash
# Runs every test: the host unit tests (ASan, UBSan), the fuzzers and the
# ThreadSanitizer test, the real-JVM tests, and the real Wendaro.dll under Wine.
# Each build has a CTest summary of its own; the script fails if any did.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

jobs=$(nproc)
mkdir -p build
failed=()
for preset in host fuzz jvm win32; do
    echo "=== $preset ==="
    log="build/$preset.log"
    if ! cmake --preset "$preset" >"$log" 2>&1; then
        tail -n 60 "$log"
        failed+=("$preset (configure)")
        continue
    fi
    if ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
        tail -n 60 "$log"
        failed+=("$preset (build)")
        continue
    fi
    if ! ctest --preset "$preset" -j "$jobs"; then
        failed+=("$preset")
    fi
done

if [ "${#failed[@]}" != 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
