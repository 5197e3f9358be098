#!/usr/bin/env bash
# Builds the DLL of one processor twice, with the release's own recipe
# (scripts/release-lib.sh), from copies of the checked-out tree in two folders
# of different names and lengths, one after the other, and fails unless both
# are byte for byte the build folder's own DLL: no build path and no time may
# stand in the file.
#
#   tests/release/reproducible_test.sh SOURCE WORK MACHINE DLL
#
# MACHINE (i386, AMD64, ARM64) picks the preset from the release's list.
set -euo pipefail
[ $# = 4 ] || { echo "usage: $0 SOURCE WORK MACHINE DLL" >&2; exit 2; }
source_dir=$1 work=$2 machine=$3 dll=$4
. "$source_dir/tests/release/release_helpers.sh"
# project_python, which release-lib.sh runs; lib.sh's fail gives way to
# this test's own, below.
. "$source_dir/scripts/lib.sh"
log() {
    echo "reproducible: $*" >&2
}
fail() {
    log "$*"
    exit 1
}
. "$source_dir/scripts/release-lib.sh"

preset=
while read -r listed_preset _ listed_machine; do
    [ "$listed_machine" != "$machine" ] || preset=$listed_preset
done < <(project_python -m wendaro.release_zip dlls)
[ -n "$preset" ] || fail "no DLL of the release is for $machine"

fresh_work "$work"
for copy in a second-build-folder-with-a-longer-name; do
    copy_tree "$source_dir" "$work/$copy/source"
    release_build_dll "$preset" "$work/$copy/source" "$work/$copy/build" >"$work/$copy.log" 2>&1 ||
        fail "building $preset in $work/$copy failed: $(tail -n 30 "$work/$copy.log")"
    # The second build starts in a later second than the first.
    sleep 1.1
done
for other in "$work/second-build-folder-with-a-longer-name/build/Wendaro.dll" "$dll"; do
    first="$work/a/build/Wendaro.dll"
    if ! cmp -s "$first" "$other"; then
        differences=$(cmp -l "$first" "$other" | wc -l || true)
        record_failure "$other ($(stat -c %s "$other") bytes) differs from $first ($(stat -c %s "$first") bytes) in $differences bytes (offset, octal bytes):
$(cmp -l "$first" "$other" | head -n 8 || true)"
    fi
done
finish "Wendaro.dll of $preset ($(stat -c %s "$work/a/build/Wendaro.dll") bytes) is the same in every build folder"
rm -rf "$work"
