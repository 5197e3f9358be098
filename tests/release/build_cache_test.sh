#!/usr/bin/env bash
# The run's build cache, as the release tests give it to the builds of a
# release (release_helpers.sh): the DLL of one processor built with the
# release's own recipe (scripts/release-lib.sh) from a copy of the tree fills
# it; a second copy in a folder of another name and length compiles nothing
# and gives the same bytes; a build without it, as reproducible_test.sh makes
# both of its builds, neither reads nor adds anything there.
#
#   tests/release/build_cache_test.sh SOURCE WORK MACHINE
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK MACHINE" >&2; exit 2; }
source_dir=$1 work=$2 machine=$3
unset WENDARO_BUILD_CACHE
. "$source_dir/tests/release/release_helpers.sh"
. "$source_dir/scripts/lib.sh"
fail() {
    echo "build cache: $*" >&2
    exit 1
}
. "$source_dir/scripts/release-lib.sh"

preset=
while read -r listed_preset _ listed_machine; do
    [ "$listed_machine" != "$machine" ] || preset=$listed_preset
done < <(project_python -m wendaro.release_zip dlls)
[ -n "$preset" ] || fail "no DLL of the release is for $machine"
fresh_work "$work"
# A cache of this test's own, whatever the run's is.
export WENDARO_BUILD_CACHE=$work/cache
use_build_cache

# "MISSES HITS" of the cache so far.
counters() {
    ccache --print-stats | awk -F '\t' '$1 == "cache_miss" { miss = $2 }
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
        END { print miss + 0, hit + 0 }'
}
build() { # COPY
    copy_tree "$source_dir" "$work/$1/source"
    release_build_dll "$preset" "$work/$1/source" "$work/$1/build" 2 >"$work/$1.log" 2>&1 ||
        fail "building $preset in $work/$1 failed: $(tail -n 30 "$work/$1.log")"
}

build first
read -r misses hits < <(counters)
[ "$misses" -gt 0 ] || fail "the first build compiled nothing through the cache ($misses misses, $hits hits)"
build second-copy-in-a-longer-folder-name
read -r misses_after hits_after < <(counters)
[ "$misses_after" = "$misses" ] ||
    fail "the second build compiled $((misses_after - misses)) files again that the first had put in the cache"
[ "$hits_after" -ge $((hits + misses)) ] ||
    fail "the second build read $((hits_after - hits)) files from the cache, fewer than the first's $misses"
cmp "$work/first/build/Wendaro.dll" "$work/second-copy-in-a-longer-folder-name/build/Wendaro.dll" ||
    fail "the DLL built from the cache differs from the one built into it"
files=$(find "$work/cache" -type f | wc -l)
(
    without_build_cache
    export CCACHE_DIR=$work/cache
    [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}${CMAKE_C_COMPILER_LAUNCHER:-}${WENDARO_BUILD_CACHE:-}" ] ||
        fail "without_build_cache left a launcher or the cache's folder in the environment"
    build cold
    read -r misses_cold hits_cold < <(counters)
    [ "$misses_cold $hits_cold" = "$misses_after $hits_after" ] ||
        fail "a build without the cache went through it ($misses_cold misses, $hits_cold hits after $misses_after, $hits_after)"
    [ "$(find "$work/cache" -type f | wc -l)" = "$files" ] || fail "a build without the cache added files to it"
)
echo "build cache: $misses files compiled into it, all $misses read back by a build elsewhere, none by a cold build"
