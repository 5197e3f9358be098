# shellcheck shell=bash
# The one path that makes the release of a commit, sourced by
# scripts/release.sh and scripts/verify-release.sh, so that the proof rebuilds
# exactly what the release built:
#
#   release_build COMMIT WORK   the files of COMMIT into WORK/source, as git
#                               stores them (python/wendaro/git_tree.py), the
#                               release's DLLs built there from scratch into
#                               WORK/dlls/<folder>/Wendaro.dll, the JVM check
#                               WORK/check/wendaro-check.jar, and
#                               WORK/buildinfo.body (commit and toolchain)
#   release_build_dll PRESET SOURCE BUILD
#                               one DLL of the release, as release_build
#                               builds each (tests/release/reproducible_test.sh
#                               builds it twice)
#   release_py COMMAND ...      python/wendaro/release_zip.py, the commands that
#                               compose and write the zip (release_py pack WORK
#                               SIGNING EPOCH ZIP) and read a download
#   release_git_tree COMMAND ...
#                               python/wendaro/git_tree.py: a commit's files,
#                               a clone's uncommitted changes
#   maven_py COMMAND ...        python/wendaro/maven_repo.py, the release's
#                               Maven repository (Wendaro-<version>-maven.zip)
#   release_build_each WORK LOG_PREFIX WHAT BUILDER
#                               BUILDER WORK PRESET JOBS for every preset of
#                               the release's list, side by side, each with
#                               its share of the cores (release_build_jobs)
#
# WORK is a fresh folder of the caller's own. The builds run the commit's own
# CMake code: the signing secrets are not in their environment, whatever the
# caller has exported.
#
# The caller defines fail MESSAGE (print and exit) and log MESSAGE.
release_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

release_py() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$release_root/python${PYTHONPATH:+:$PYTHONPATH}" \
        python3 -m wendaro.release_zip "$@"
}

release_git_tree() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$release_root/python${PYTHONPATH:+:$PYTHONPATH}" \
        python3 -m wendaro.git_tree "$@"
}

maven_py() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$release_root/python${PYTHONPATH:+:$PYTHONPATH}" \
        python3 -m wendaro.maven_repo "$@"
}

# python/wendaro/check_jar.py: the JVM check's one recipe.
release_check_jar() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$release_root/python${PYTHONPATH:+:$PYTHONPATH}" \
        python3 -m wendaro.check_jar "$@"
}

# The builds of a release run side by side, one per DLL: each takes its share
# of the cores this process may use (nproc, which taskset narrows), and one
# more for a job that waits on the disk. The bytes built do not depend on it.
release_build_jobs() { # COUNT
    local cores
    cores=$(nproc)
    echo $(((cores + $1 - 1) / $1 + 1))
}

# The one recipe of a release's DLL: the preset, from scratch, no tests.
release_build_dll() { # PRESET SOURCE BUILD [JOBS]
    # CMake's file API then tells which toolchain the build found.
    mkdir -p "$3/.cmake/api/v1/query"
    : >"$3/.cmake/api/v1/query/toolchains-v1"
    (cd "$2" &&
        env -u WENDARO_SIGN_PASSWORD -u WENDARO_GPG_PASSPHRASE \
            cmake --preset "$1" -B "$3" -DBUILD_TESTING=OFF &&
        env -u WENDARO_SIGN_PASSWORD -u WENDARO_GPG_PASSPHRASE \
            cmake --build "$3" --parallel "${4:-1}" --target Wendaro) </dev/null
}

# Runs BUILDER WORK PRESET JOBS for each preset of the release's list of
# DLLs, side by side, each with its share of the cores and its log
# WORK/logs/<LOG_PREFIX><preset>.log; the end of a failed one's log is shown,
# and fail names WHAT and the presets that failed.
release_build_each() { # WORK LOG_PREFIX WHAT BUILDER
    local work=$1 prefix=$2 what=$3 builder=$4 entries entry preset jobs index pids=() failed=()
    entries=$(release_py dlls) || fail "cannot read the release's list of DLLs"
    mapfile -t entries <<<"$entries"
    jobs=$(release_build_jobs ${#entries[@]})
    for entry in "${entries[@]}"; do
        read -r preset _ <<<"$entry"
        "$builder" "$work" "$preset" "$jobs" </dev/null >"$work/logs/$prefix$preset.log" 2>&1 &
        pids+=($!)
    done
    for index in "${!entries[@]}"; do
        wait "${pids[$index]}" || failed+=("${entries[$index]%% *}")
    done
    for preset in "${failed[@]}"; do
        tail -n 40 "$work/logs/$prefix$preset.log" >&2
    done
    [ ${#failed[@]} = 0 ] || fail "building $what failed for ${failed[*]}; the whole logs are in $work/logs"
}

# A DLL of the release in a folder of its own under WORK/build.
release_dll_of_work() { # WORK PRESET JOBS
    release_build_dll "$2" "$1/source" "$1/build/$2" "$3"
}

release_build() {
    local commit=$1 work=$2 version dlls entry preset folder build built_version
    [[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "release_build: '$commit' is not a full commit id"
    mkdir "$work/build" "$work/dlls" "$work/logs"
    # The commit's blobs as git stores them, not git archive's output, which
    # the clone's settings (core.autocrlf, attributes, filters) change.
    release_git_tree export "$release_root" "$commit" "$work/source" ||
        fail "the files of commit $commit cannot be exported"
    version=$(release_py project-version "$work/source/CMakeLists.txt") ||
        fail "no project(Wendaro VERSION x.y.z) in CMakeLists.txt of $commit"
    {
        echo "commit: $commit"
        echo "commit-time: $(git -C "$release_root" show -s --format=%cI "$commit")"
        echo "built-on: $(. /etc/os-release && echo "$PRETTY_NAME") $(dpkg --print-architecture)"
    } >"$work/buildinfo.body"
    release_build_each "$work" "" "the DLLs of commit $commit" release_dll_of_work
    dlls=$(release_py dlls) || fail "cannot read the release's list of DLLs"
    mapfile -t dlls <<<"$dlls"
    for entry in "${dlls[@]}"; do
        read -r preset folder _ <<<"$entry"
        build="$work/build/$preset"
        built_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
        [ "$built_version" = "$version" ] ||
            fail "$preset built version '$built_version', not project(VERSION) $version"
        mkdir "$work/dlls/$folder"
        cp "$build/Wendaro.dll" "$work/dlls/$folder/Wendaro.dll"
        {
            echo "dll: $folder/Wendaro.dll preset=$preset"
            release_py toolchain "$build" "$folder/Wendaro.dll" || fail "the toolchain of $preset cannot be read"
        } >>"$work/buildinfo.body"
    done
    # The JVM check, from the commit's sources.
    mkdir "$work/check"
    release_check_jar build "$work/source" "$work/build/check" "$work/check" >"$work/logs/check.log" 2>&1 || {
        tail -n 40 "$work/logs/check.log" >&2
        fail "building the JVM check of commit $commit failed; the whole log is $work/logs/check.log"
    }
    release_check_jar toolchain >>"$work/buildinfo.body" || fail "the toolchain of the JVM check cannot be read"
}
