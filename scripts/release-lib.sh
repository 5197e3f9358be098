# shellcheck shell=bash
# The one path that makes the release of a commit, sourced by
# scripts/release.sh and scripts/verify-release.sh, so that the proof rebuilds
# exactly what the release built:
#
#   release_build COMMIT WORK [PROJECT_URL REPORT_URL]
#                               the files of COMMIT into WORK/source, as git
#                               stores them (python/wendaro/git_tree.py), the
#                               release's DLLs built there from scratch into
#                               WORK/dlls/<folder>/Wendaro.dll, the JVM check
#                               WORK/check/wendaro-check.jar, and
#                               WORK/buildinfo.body (commit, the project's
#                               addresses when given, checked, and toolchain)
#   release_build_dll PRESET SOURCE BUILD
#                               one DLL of the release, as release_build
#                               builds each (tests/release/reproducible_test.sh
#                               builds it twice)
#   release_build_each WORK LOG_PREFIX WHAT BUILDER
#                               BUILDER WORK PRESET JOBS for every preset of
#                               the release's list, side by side, each with
#                               its share of the cores (release_build_jobs)
#
#   release_sandbox_check [signed]
#                               whether the builds can run in their sandbox
#                               (below): a line that says they cannot, and
#                               with "signed" a refusal (fail)
#
# WORK is a fresh folder of the caller's own. The builds run the commit's own
# CMake code, so each runs in a sandbox (release_sandboxed) out of reach of
# the caller's secrets, keys and agents.
#
# The work on data is python/wendaro/'s, through project_python of
# scripts/lib.sh, which the caller sources first (release_zip.py composes,
# writes and reads the zip; git_tree.py gives a commit's files; check_jar.py
# is the JVM check's one recipe). The caller defines fail MESSAGE (print and
# exit).

# The builds' sandbox, made with Debian's bubblewrap: the commit's CMake code
# and what it builds see a PID namespace of their own (no process above them,
# whose memory, environment or descriptors could hold a secret) and no
# network. Of the file system they see the system read-only (/usr, /etc and
# their links, the set-up's folder with the ARM64 toolchain), an empty /tmp
# and home of their own, and the source and build folders, the only writable
# places: no home, /run (the agents' sockets in /run/user), /root, /work or
# other folder where a keyring or a secret file may lie. GNUPGHOME and every
# file that release_sandbox_hidden names (the caller's secret files) are
# hidden even there. No capability is kept, so not even root inside can lift
# a mount; the environment is cleared to what a build needs; no descriptor
# but the three standard ones is passed.
release_sandbox_hidden=()
release_sandbox_options() { # WRITABLE...: the options in release_sandbox_argv
    local home=${HOME-} path
    release_sandbox_argv=(--unshare-pid --unshare-net --unshare-ipc --unshare-uts --unshare-cgroup-try
        --cap-drop ALL --die-with-parent --new-session --clearenv --ro-bind /usr /usr --ro-bind /etc /etc)
    # Debian's /bin, /lib... are links into /usr.
    for path in /bin /sbin /lib /lib32 /lib64 /libx32; do
        if [ -L "$path" ]; then
            release_sandbox_argv+=(--symlink "$(readlink -- "$path")" "$path")
        elif [ -d "$path" ]; then
            release_sandbox_argv+=(--ro-bind "$path" "$path")
        fi
    done
    # shellcheck disable=SC2154 # wendaro_root is scripts/lib.sh's
    path=${WENDARO_CACHE:-$(sed -n 's/^DEFAULT_CACHE=//p' "$wendaro_root/facts.env")}
    [ ! -d "$path" ] || release_sandbox_argv+=(--ro-bind "$path" "$path")
    release_sandbox_argv+=(--dev /dev --proc /proc --tmpfs /tmp)
    if [ -z "$home" ] || [ "$home" = / ]; then
        home=/tmp
    fi
    release_sandbox_argv+=(--tmpfs "$home")
    for path in "$@"; do
        release_sandbox_argv+=(--bind "$path" "$path")
    done
    for path in ${GNUPGHOME:+"$GNUPGHOME"} "${release_sandbox_hidden[@]}"; do
        path=$(readlink -f -- "$path") || continue
        if [ -d "$path" ]; then
            release_sandbox_argv+=(--tmpfs "$path")
        elif [ -e "$path" ]; then
            release_sandbox_argv+=(--ro-bind /dev/null "$path")
        fi
    done
    release_sandbox_argv+=(--remount-ro / --setenv PATH "$PATH" --setenv HOME "$home" --setenv TMPDIR /tmp)
    # The locale, and the folder of the tools that scripts/setup.sh fetched.
    for path in LANG LC_ALL WENDARO_CACHE; do
        [ -z "${!path+set}" ] || release_sandbox_argv+=(--setenv "$path" "${!path}")
    done
}

# COMMAND in the sandbox, with FOLDER (the current one) and BUILD writable;
# without a sandbox (release_sandbox_check found none) as it stands.
release_sandboxed() { # FOLDER BUILD COMMAND...
    local folder=$1 build=$2 descriptor
    shift 2
    mkdir -p "$build"
    [ -n "${release_sandbox-}" ] || release_sandbox_check quiet
    if [ "$release_sandbox" != bwrap ]; then
        (cd "$folder" && "$@")
        return
    fi
    release_sandbox_options "$folder" "$build"
    (
        # Whatever descriptors this shell holds (a secret's among them) stay here.
        for descriptor in /proc/"$BASHPID"/fd/*; do
            descriptor=${descriptor##*/}
            [ "$descriptor" -le 2 ] || exec {descriptor}>&-
        done
        # bwrap's own environment is the one its first process inside shows
        # (/proc/1/environ), whatever --clearenv gives the command.
        exec env -i "$release_sandbox_program" "${release_sandbox_argv[@]}" --chdir "$folder" -- "$@"
    )
}

# Whether the sandbox can be made here, in $release_sandbox (bwrap or none;
# the program in $release_sandbox_program):
# a trial run of it. Without one a signed release refuses; anything else
# says so on a line of its own and builds as before.
release_sandbox_check() { # [signed | quiet]
    local reason trial
    release_sandbox=none
    if ! release_sandbox_program=$(command -v bwrap); then
        reason="bwrap is not installed (Debian's package bubblewrap: apt-get install bubblewrap)"
    else
        trial=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-sandbox.XXXXXX")
        release_sandbox_options "$trial" "$trial"
        if reason=$(env -i "$release_sandbox_program" "${release_sandbox_argv[@]}" --chdir "$trial" -- true 2>&1 </dev/null); then
            release_sandbox=bwrap
        else
            reason="bwrap cannot make it here (${reason//[$'\n\r']/ }): it needs the kernel's namespaces, for a user other than root unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0)"
        fi
        rmdir "$trial"
    fi
    [ "$release_sandbox" = none ] || return 0
    case ${1-} in
    signed) fail "the builds cannot run in their sandbox, and a signed release builds only there: $reason" ;;
    quiet) ;;
    *) say "the builds run WITHOUT a sandbox, with this user's access to everything: $reason" ;;
    esac
}

# The release's list of DLLs (python/wendaro/release_dlls.py) into the array
# that ARRAY names, one "PRESET FOLDER MACHINE" entry each.
# shellcheck disable=SC2034 # release_dlls_into names the caller's array
read_release_dlls() { # ARRAY
    local -n release_dlls_into=$1
    local listed
    listed=$(project_python -m wendaro.release_zip dlls) || fail "cannot read the release's list of DLLs"
    mapfile -t release_dlls_into <<<"$listed"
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
    release_sandboxed "$2" "$3" cmake --preset "$1" -B "$3" -DBUILD_TESTING=OFF </dev/null &&
        release_sandboxed "$2" "$3" cmake --build "$3" --parallel "${4:-1}" --target Wendaro </dev/null
}

# Runs BUILDER WORK PRESET JOBS for each preset of the release's list of
# DLLs, side by side, each with its share of the cores and its log
# WORK/logs/<LOG_PREFIX><preset>.log; the end of a failed one's log is shown,
# and fail names WHAT and the presets that failed.
release_build_each() { # WORK LOG_PREFIX WHAT BUILDER
    local work=$1 prefix=$2 what=$3 builder=$4 entries=() entry preset jobs index pids=() failed=()
    read_release_dlls entries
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
    local commit=$1 work=$2 version dlls=() entry preset folder build built_version
    [[ $commit =~ ^[0-9a-f]{40}$ ]] || fail "release_build: '$commit' is not a full commit id"
    mkdir "$work/build" "$work/dlls" "$work/logs"
    # The commit's blobs as git stores them, not git archive's output, which
    # the clone's settings (core.autocrlf, attributes, filters) change.
    # shellcheck disable=SC2154 # wendaro_root is scripts/lib.sh's
    project_python -m wendaro.git_tree export "$wendaro_root" "$commit" "$work/source" ||
        fail "the files of commit $commit cannot be exported"
    version=$(project_python -m wendaro.release_zip project-version "$work/source/CMakeLists.txt") ||
        fail "no project(Wendaro VERSION x.y.z) in CMakeLists.txt of $commit"
    {
        echo "commit: $commit"
        echo "commit-time: $(git -C "$wendaro_root" show -s --format=%cI "$commit")"
        echo "built-on: $(. /etc/os-release && echo "$PRETTY_NAME") $(dpkg --print-architecture)"
        project_python -m wendaro.project_address buildinfo "${3-}" "${4-}" || fail "the project's addresses cannot be written"
    } >"$work/buildinfo.body"
    release_build_each "$work" "" "the DLLs of commit $commit" release_dll_of_work
    read_release_dlls dlls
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
            project_python -m wendaro.release_zip toolchain "$build" "$folder/Wendaro.dll" || fail "the toolchain of $preset cannot be read"
        } >>"$work/buildinfo.body"
    done
    # The JVM check, from the commit's sources.
    mkdir "$work/check"
    project_python -m wendaro.check_jar build "$work/source" "$work/build/check" "$work/check" >"$work/logs/check.log" 2>&1 || {
        tail -n 40 "$work/logs/check.log" >&2
        fail "building the JVM check of commit $commit failed; the whole log is $work/logs/check.log"
    }
    project_python -m wendaro.check_jar toolchain >>"$work/buildinfo.body" || fail "the toolchain of the JVM check cannot be read"
}
