#!/usr/bin/env bash
# The self-test in the folders users have, under Wine with the build's own
# self-test folder and DLL, in a Wine session of this test's own, the
# self-test and its release unpacked side by side under C:\Тест 测试 (letters
# outside the ANSI code page), run there without an argument as a user runs it:
# - it passes, prints and reports that folder as text (UTF-8 when its output
#   is a file), and the counts of its last line are those of its cases; so
#   it does under C:\Mes essais été ü (letters of the ANSI code page);
# - each run writes a report of its own beside selftest.cmd, named on the
#   console, and leaves the reports of other runs as they were: two runs
#   started at once, in the same second, have two reports;
# - where its folder cannot be written, the report goes to the temporary
#   folder and the console says so;
# - a folder that does not exist, or holds no release, is one line and exit 2,
#   and writes no report.
#
#   tests/selftest/folders_test.sh BUILD VERSION
set -uo pipefail

[ $# = 2 ] || { echo "usage: $0 BUILD VERSION" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
session='selftest-folders'
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

work="$build/selftest-folders"
rm -rf "$work"
mkdir -p "$work"

bash "$root/scripts/wine-session.sh" start "$build" "$session" || exit 1
# A folder that nobody may write: root may write any, unless it is immutable.
read_only() { # FOLDER
    chmod a-w "$1" && { [ "$(id -u)" != 0 ] || chattr +i "$1"; }
}
writable() { # FOLDER
    { [ "$(id -u)" != 0 ] || chattr -i "$1"; } && chmod u+w "$1"
}
trap '[ -z "${selftest:-}" ] || [ ! -d "$selftest" ] || writable "$selftest"
      bash "$root/scripts/wine-session.sh" stop "$build" "$session"' EXIT
env_file="$build/wine-session-$session/env"
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
# A UTF-8 locale, so that Wine takes the Linux names of the prefix's files,
# and this script's arguments, as UTF-8.
export DISPLAY WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8

temp_folder="$WINEPREFIX/drive_c/users/$(id -un)/Temp"

# The self-test and its release side by side in C:\FOLDER; $selftest and
# $windows_folder name them.
unpack() { # FOLDER
    windows_folder="C:\\$1"
    local place="$WINEPREFIX/drive_c/$1"
    selftest="$place/Wendaro-$version-selftest"
    mkdir -p "$place/Wendaro-$version/x86"
    cp "$build/Wendaro.dll" "$place/Wendaro-$version/x86/Wendaro.dll"
    cp -R "$build/selftest" "$selftest"
    # Reports of runs of the build's folder are not this test's.
    rm -f "$selftest"/selftest-report-*.txt
}

# Runs selftest.cmd [FOLDER] from its folder, as a user in a prompt there does
# (cmd /c takes a quoted program and a quoted argument apart only so); its
# output, \r removed, in LOG; its exit code in $code.
run_selftest() { # LOG [FOLDER]
    local log=$1
    shift
    (cd "$selftest" && wine cmd /c selftest.cmd "$@") 2>&1 | tr -d '\r' >"$log"
    code=${PIPESTATUS[0]}
}

# The counts of a run's last line are those of the cases it lists.
counts_agree() { # LOG
    python3 "$root/tests/selftest/selftest_counts.py" "$1" || fail "the counts of $(basename "$1") are not those of its cases"
}

# The report that the run's log names (its last "report: " line), as a Linux
# path inside the prefix's drive C, or "".
report_of() { # LOG
    local named
    named=$(sed -n 's/^report: //p' "$1" | tail -n 1)
    case "$named" in
    "C:\\"*) named=${named#C:\\}; printf '%s' "$WINEPREFIX/drive_c/${named//\\//}" ;;
    esac
}

reports() {
    find "$selftest" -maxdepth 1 -name 'selftest-report-*.txt' -printf '%f\n' | sort
}

# A whole run from the self-test's folder, without an argument; the report
# it names in $first_report.
whole_run() { # LOG
    local log=$1
    echo "== from $windows_folder, without an argument"
    run_selftest "$log"
    cat "$log"
    [ "$code" = 0 ] || fail "the run under $windows_folder exited with $code"
    grep -qE '^[1-9][0-9]* passed, 0 failed, [0-9]+ not run$' "$log" ||
        fail "the run under $windows_folder did not end with 'N passed, 0 failed, N not run'"
    grep -qxF "release folder: $windows_folder\\Wendaro-$version" "$log" ||
        fail "the console does not name the release folder as text"
    grep -qE '^  passed  x86 writer_wine_test\.exe ' "$log" || fail "no x86 case passed"
    counts_agree "$log"
    first_report=$(report_of "$log")
    case "$first_report" in
    "$selftest"/selftest-report-[0-9]*Z.txt) ;;
    *) fail "the report is not named beside selftest.cmd by the run's date and time: $first_report" ;;
    esac
    if [ -f "$first_report" ]; then
        grep -qxF "release folder: $windows_folder\\Wendaro-$version" "$first_report" ||
            fail "the report does not name the release folder as text"
        tail -n 1 "$log" | cmp -s - <(tail -n 1 "$first_report" | tr -d '\r') ||
            fail "the report does not end with the run's counts"
    else
        fail "no report $first_report"
    fi
}

# Letters of the ANSI code page (Windows-1252 here), given to the test
# programs as they are; then letters outside it, given as short names.
unpack 'Mes essais été ü'
whole_run "$work/ansi.log"
unpack 'Тест 测试'
whole_run "$work/unicode.log"
before=$(sha256sum "$first_report" 2>/dev/null)

echo "== two runs at once, beside the first one's report"
run_selftest "$work/both-1.log" &
one=$!
run_selftest "$work/both-2.log" &
two=$!
wait "$one"
one_code=$?
wait "$two"
two_code=$?
for n in 1 2; do
    cat "$work/both-$n.log"
    counts_agree "$work/both-$n.log"
done
[ "$one_code:$two_code" = 0:0 ] || fail "the runs at once exited with $one_code and $two_code"
one_report=$(report_of "$work/both-1.log")
two_report=$(report_of "$work/both-2.log")
if [ -z "$one_report" ] || [ "$one_report" = "$two_report" ] || [ ! -f "$one_report" ] || [ ! -f "$two_report" ]; then
    fail "the runs at once have no reports of their own: '$one_report', '$two_report'"
fi
[ "$(reports | wc -l)" = 3 ] || fail "not three reports after three runs: $(reports | tr '\n' ' ')"
[ "$(sha256sum "$first_report" 2>/dev/null)" = "$before" ] || fail "the first run's report was changed"

echo "== a folder that does not exist, and one that holds no release"
mkdir -p "$WINEPREFIX/drive_c/empty folder"
for case in 'C:\nowhere|there is no folder C:\nowhere' \
    'C:\empty folder|C:\empty folder holds no Wendaro release (none of '; do
    named=${case%%|*} said=${case#*|}
    run_selftest "$work/wrong.log" "$named"
    cat "$work/wrong.log"
    [ "$code" = 2 ] || fail "$named: exit $code, not 2"
    if [ "$(wc -l <"$work/wrong.log")" != 1 ] || ! grep -qF "selftest: $said" "$work/wrong.log"; then
        fail "$named: not the one line 'selftest: $said...'"
    fi
    [ "$(reports | wc -l)" = 3 ] || fail "$named: a report was written"
done

echo "== a self-test folder that cannot be written"
read_only "$selftest" || fail "cannot make $selftest read-only"
temp_before=$(find "$temp_folder" -maxdepth 1 -name 'selftest-report-*.txt' | wc -l)
run_selftest "$work/read-only.log"
writable "$selftest"
cat "$work/read-only.log"
[ "$code" = 0 ] || fail "the run from a folder that cannot be written exited with $code"
grep -qF "the self-test's folder $windows_folder\\Wendaro-$version-selftest cannot be written" "$work/read-only.log" ||
    fail "the console does not say that the self-test's folder cannot be written"
temp_report=$(report_of "$work/read-only.log")
case "$temp_report" in
"$temp_folder"/selftest-report-*.txt) [ -f "$temp_report" ] || fail "no report $temp_report" ;;
*) fail "the report is not in the temporary folder: $temp_report" ;;
esac
[ "$(find "$temp_folder" -maxdepth 1 -name 'selftest-report-*.txt' | wc -l)" = $((temp_before + 1)) ] ||
    fail "not one report more in the temporary folder"
[ "$(reports | wc -l)" = 3 ] || fail "a report was written in the folder that cannot be written"

if [ "$failures" = 0 ]; then
    echo "selftest folders: all as claimed"
else
    echo "selftest folders: $failures failure(s)"
    exit 1
fi
