# shellcheck shell=bash
# What the bash release tests share with the Python ones
# (release_helpers.py, which holds the repository recipe and the PE check's call);
# sourced.
#
# release_dlls          folder:machine of each DLL, from the release's one list
# record_failure MESSAGE  says a problem and counts it
# finish SUMMARY        exits 1 after any problem, else prints SUMMARY
# fresh_work FOLDER     release_helpers.fresh_work_folder: a new work folder, or
#                       one a release test marked, emptied; anything else refused
# copy_tree SOURCE DEST   release_helpers.copy_tree: SOURCE's working tree
# throwaway_repo SOURCE DEST VERSION
#                       release_helpers.throwaway_repo: SOURCE's working tree
#                       committed in DEST, tagged v<VERSION>
# pe_check DLL MACHINE  release_helpers.pe_check
# replace_member ZIP OUT MEMBER FILE
#                       release_helpers.replace_member
# grow_signature SIGNED OUT COUNT
#                       release_helpers.grown_signature
release_helpers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# WENDARO_PYTHON: the build's python3, the one with pefile (tests/release/CMakeLists.txt).
release_helpers() {
    "${WENDARO_PYTHON:-python3}" -c 'import sys; sys.path.insert(0, sys.argv[1]); import release_helpers; sys.exit(release_helpers.main(sys.argv[2:]))' \
        "$release_helpers_dir" "$@"
}
mapfile -t release_dlls < <(release_helpers dlls)
[ ${#release_dlls[@]} -gt 0 ] || { echo "the release's list of DLLs cannot be read" >&2; exit 2; }
failures=0
record_failure() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() {
    if [ "$failures" != 0 ]; then
        echo "$failures problems" >&2
        exit 1
    fi
    echo "$1"
}

fresh_work() {
    release_helpers fresh-work "$@"
}

copy_tree() {
    release_helpers copy-tree "$@"
}

throwaway_repo() {
    release_helpers throwaway-repo "$@" >/dev/null
}

replace_member() {
    release_helpers replace-member "$@"
}

grow_signature() {
    release_helpers grow-signature "$@"
}

pe_check() {
    release_helpers pe-check "$@"
}

# The release's own settings never leak in from the caller's environment
# (python/wendaro/release_settings.py, the one list).
mapfile -t release_settings < <("${WENDARO_PYTHON:-python3}" "$release_helpers_dir/../../python/wendaro/release_settings.py")
[ ${#release_settings[@]} -gt 0 ] || { echo "the release's list of settings cannot be read" >&2; exit 2; }
unset "${release_settings[@]}"
