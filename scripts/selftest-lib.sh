# shellcheck shell=bash
# The release's self-test zip (tests/selftest), made beside the release zip by
# scripts/release.sh and proven by scripts/verify-release.sh by the same
# rebuild; sourced after scripts/release-lib.sh:
#
#   selftest_build WORK      after release_build COMMIT WORK: each preset of
#                            the release's list of DLLs builds its self-test
#                            folder from WORK/source (the target
#                            selftest_folder, tests on), side by side; the
#                            folders are joined in WORK/selftest
#   selftest_sign WORK PKCS12 SECRET [osslsigncode timestamp options]
#                            Authenticode-signs every program there, as the
#                            DLLs are signed, the password read by the
#                            command SECRET 8 (release.sh's secret_pipe)
#
# python/wendaro/selftest_zip.py packs, reads and proves its zip. The caller
# defines fail MESSAGE, as for release-lib.sh.

# One processor's self-test folder, from WORK/source with the tests on, and
# the release's addresses (BUILDINFO's, python/wendaro/project_address.py).
selftest_of_work() { # WORK PRESET JOBS
    local project report
    project=$(project_python -m wendaro.project_address of-work "$1" project) &&
        report=$(project_python -m wendaro.project_address of-work "$1" report) || return 1
    release_sandboxed "$1/source" "$1/selftest-build/$2" \
        cmake --preset "$2" -B "$1/selftest-build/$2" -DBUILD_TESTING=ON \
        "-DWENDARO_PROJECT_URL=$project" "-DWENDARO_REPORT_URL=$report" &&
        release_sandboxed "$1/source" "$1/selftest-build/$2" \
            cmake --build "$1/selftest-build/$2" --parallel "$3" --target selftest_folder
}

selftest_build() {
    local work=$1 entries=() entry preset folder build
    mkdir "$work/selftest-build" "$work/selftest"
    release_build_each "$work" selftest- "the self-test" selftest_of_work
    read_release_dlls entries
    for entry in "${entries[@]}"; do
        read -r preset folder _ <<<"$entry"
        build="$work/selftest-build/$preset/selftest"
        cp -R "$build/$folder" "$work/selftest/$folder"
        cp "$build/selftest.cmd" "$build/README.md" "$work/selftest/"
    done
}

selftest_sign() {
    local work=$1 pkcs12=$2 secret=$3 program
    shift 3
    for program in "$work"/selftest/*/*.exe; do
        # The password through a pipe, as for the DLLs.
        if ! osslsigncode sign -pkcs12 "$pkcs12" -readpass <("$secret" 8) -h sha256 -n Wendaro "$@" \
            -in "$program" -out "$program.signed" >"$work/logs/selftest-sign.log" 2>&1; then
            cat "$work/logs/selftest-sign.log" >&2
            fail "signing the self-test's ${program#"$work/selftest/"} failed"
        fi
        mv "$program.signed" "$program"
    done
}
