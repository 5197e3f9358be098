#!/usr/bin/env bash
# The release's self-test as a user runs it: the release zip and the self-test
# zip that release.sh published (the release_made fixture) unpacked side by
# side into a fresh Wine prefix, and `cmd /c selftest.cmd` run there without
# an argument, so that it tests the DLLs of the release folder beside it. One
# Wine of the two per run, so that CTest runs both side by side:
# - x64: x86 and x64 in a 64-bit prefix: every case of the processors that
#   Wine runs passes, exit 0, the counts are those of the cases listed, ARM64
#   is named once as left out, the run's report beside selftest.cmd (the one
#   it names) names each DLL's SHA-256; with a faulty release folder (the x64
#   DLL in the x86 folder; the x64 DLL missing and one byte of the x86 DLL's
#   code changed) it names the failure, says where the report goes and exits 1;
# - arm64: ARM64 under the ARM64 Wine in ARM64_WINE_BIN: every case passes.
#
#   tests/release/selftest_user_test.sh SHARED WORK VERSION x64
#   tests/release/selftest_user_test.sh SHARED WORK VERSION arm64 ARM64_WINE_BIN
set -uo pipefail

usage="usage: $0 SHARED WORK VERSION x64 | SHARED WORK VERSION arm64 ARM64_WINE_BIN"
case "$#:${4:-}" in
4:x64) arm64_wine= ;;
5:arm64) arm64_wine=$5 ;;
*) echo "$usage" >&2; exit 2 ;;
esac
shared=$1 work=$2 version=$3 processors=$4
. "$(dirname "$0")/release_helpers.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
fresh_work "$work" || exit 2
work=$(cd "$work" && pwd)
release_zip="$shared/dist/Wendaro-$version.zip"
selftest_zip="$shared/dist/Wendaro-$version-selftest.zip"
[ -f "$selftest_zip" ] || { record_failure "release.sh published no $(basename "$selftest_zip")"; finish ""; }

# A session of this test's own in a fresh prefix: BUILD is a folder of ours.
session=selftest-user
start_session() { # FOLDER ARCH
    mkdir -p "$1"
    WENDARO_WINEARCH=$2 bash "$root/scripts/wine-session.sh" start "$1" "$session" >/dev/null || return 1
    local env_file="$1/wine-session-$session/env"
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
    WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
    export DISPLAY WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}
stop_session() { # FOLDER
    [ ! -d "$1/wine-session-$session" ] || bash "$root/scripts/wine-session.sh" stop "$1" "$session" >/dev/null
}
# The prefixes (some 1.3 GB) go with the sessions; the logs stay.
trap 'stop_session "$work/wine64"; stop_session "$work/winearm64"; rm -rf "$work/wine64" "$work/winearm64"' EXIT

# Runs C:\Wendaro\Wendaro-<version>-selftest\selftest.cmd [FOLDER] with the
# loader given; its output, \r removed, in LOG; its exit code in $code.
run_selftest() { # LOADER LOG [FOLDER]
    local loader=$1 log=$2
    shift 2
    "$loader" cmd /c "C:\\Wendaro\\Wendaro-$version-selftest\\selftest.cmd" "$@" 2>&1 | tr -d '\r' >"$log"
    code=${PIPESTATUS[0]}
}

# The counts of a run's last line are those of the cases it lists.
counts_agree() { # LOG
    python3 "$root/tests/selftest/selftest_counts.py" "$1" ||
        record_failure "the counts of $(basename "$1") are not those of its cases"
}

# The report that the run's log names (its last "report: " line), as a Linux
# path inside the prefix's drive C.
report_of() { # LOG
    local named
    named=$(sed -n 's/^report: C:\\//p' "$1" | tail -n 1)
    printf '%s' "$WINEPREFIX/drive_c/${named//\\//}"
}

expect_line() { # LOG PATTERN WHAT
    grep -qE "$2" "$1" || record_failure "$3 (in $(basename "$1"))"
}

unpack() {
    mkdir -p "$WINEPREFIX/drive_c/Wendaro"
    unzip -q -o "$release_zip" -d "$WINEPREFIX/drive_c/Wendaro" &&
        unzip -q -o "$selftest_zip" -d "$WINEPREFIX/drive_c/Wendaro"
}

# ---- x86 and x64, in a 64-bit prefix ----
if [ "$processors" = x64 ]; then
    x64_wine=/usr/lib/wine/wine64
    start_session "$work/wine64" win64 || { record_failure "no 64-bit Wine session"; finish ""; }
    unpack || record_failure "the zips do not unpack"
    release_folder="$WINEPREFIX/drive_c/Wendaro/Wendaro-$version"
    SECONDS=0
    run_selftest "$x64_wine" "$work/x64.log"
    echo "x86 and x64 under 64-bit Wine: exit $code after $SECONDS s"
    cat "$work/x64.log"
    [ "$code" = 0 ] || record_failure "the self-test exited with $code on the release's DLLs"
    expect_line "$work/x64.log" '^[1-9][0-9]* passed, 0 failed, [0-9]+ not run$' "no line 'N passed, 0 failed, N not run'"
    for folder in x86 x64; do
        expect_line "$work/x64.log" "^  passed  $folder writer_wine_test.exe " "no $folder case passed"
        expect_line "$work/x64.log" "^  passed  $folder appcontrol_wine_slow_test.exe " "no $folder appcontrol case passed"
    done
    expect_line "$work/x64.log" \
        '^  left out arm64 Wendaro.dll: not tested on this Windows: only arm64 Windows runs arm64 programs$' \
        "ARM64 is not named as left out"
    counts_agree "$work/x64.log"
    report=$(report_of "$work/x64.log")
    for folder in x86 x64; do
        digest=$(sha256sum "$release_folder/$folder/Wendaro.dll" | cut -d' ' -f1)
        grep -qF "$folder\\Wendaro.dll: SHA-256 $digest," "$report" ||
            record_failure "the report does not give the SHA-256 of $folder\\Wendaro.dll"
    done
    grep -qE '^Windows: [0-9]+\.[0-9]+ build [0-9]+, processor x64$' "$report" ||
        record_failure "the report does not name Windows and the processor"

    # The faults, each in a copy of the release folder that the self-test is named.
    faulty="$WINEPREFIX/drive_c/Wendaro/faulty-machine"
    cp -R "$release_folder" "$faulty"
    cp "$release_folder/x64/Wendaro.dll" "$faulty/x86/Wendaro.dll"
    run_selftest "$x64_wine" "$work/faulty-machine.log" 'C:\Wendaro\faulty-machine'
    echo "the x64 DLL in the x86 folder: exit $code"
    cat "$work/faulty-machine.log"
    [ "$code" = 1 ] || record_failure "the x64 DLL in the x86 folder: exit $code, not 1"
    expect_line "$work/faulty-machine.log" '^  FAILED  x86 Wendaro.dll: is no x86 DLL \(its machine: x64\)$' \
        "the x64 DLL in the x86 folder is not named"
    expect_line "$work/faulty-machine.log" '^[0-9]+ passed, [1-9][0-9]* failed, [0-9]+ not run$' "no failure counted"
    counts_agree "$work/faulty-machine.log"
    expect_line "$work/faulty-machine.log" '^(send this report to .+|this release names no address for reports: .+)$' \
        "a failed run does not say where its report goes"

    faulty="$WINEPREFIX/drive_c/Wendaro/faulty-code"
    cp -R "$release_folder" "$faulty"
    rm "$faulty/x64/Wendaro.dll"
    "${WENDARO_PYTHON:-python3}" "$root/tests/selftest/faulty_dll.py" "$release_folder/x86/Wendaro.dll" \
        "$faulty/x86/Wendaro.dll" || record_failure "no faulty DLL made"
    run_selftest "$x64_wine" "$work/faulty-code.log" 'C:\Wendaro\faulty-code'
    echo "one byte of the x86 DLL's code changed, the x64 DLL missing: exit $code"
    cat "$work/faulty-code.log"
    [ "$code" = 1 ] || record_failure "a changed byte and a missing DLL: exit $code, not 1"
    expect_line "$work/faulty-code.log" '^  FAILED  x64 Wendaro.dll: missing: ' "the missing x64 DLL is not named"
    expect_line "$work/faulty-code.log" '^  FAILED  x86 appcontrol_wine_test.exe ' "the changed byte fails no x86 case"
    counts_agree "$work/faulty-code.log"
    stop_session "$work/wine64"
fi

# ---- ARM64, under ARM64 Wine ----
if [ "$processors" = arm64 ]; then
    [ -x "$arm64_wine/wine" ] || { record_failure "no ARM64 Wine in $arm64_wine (scripts/setup.sh unpacks it)"; finish ""; }
    PATH="$arm64_wine:$PATH"
    start_session "$work/winearm64" win64 || record_failure "no ARM64 Wine session"
    unpack || record_failure "the zips do not unpack under ARM64 Wine"
    SECONDS=0
    run_selftest wine "$work/arm64.log"
    echo "ARM64 under ARM64 Wine: exit $code after $SECONDS s"
    cat "$work/arm64.log"
    [ "$code" = 0 ] || record_failure "the self-test exited with $code under ARM64 Wine"
    expect_line "$work/arm64.log" '^[1-9][0-9]* passed, 0 failed, [0-9]+ not run$' \
        "no line 'N passed, 0 failed, N not run' under ARM64 Wine"
    expect_line "$work/arm64.log" '^  passed  arm64 writer_wine_test.exe ' "no arm64 case passed"
    counts_agree "$work/arm64.log"
    stop_session "$work/winearm64"
fi

if [ "$processors" = x64 ]; then
    finish "the self-test passes on the release's x86 and x64 DLLs and fails on faulty ones"
else
    finish "the self-test passes on the release's ARM64 DLL under ARM64 Wine"
fi
