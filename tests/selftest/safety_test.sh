#!/usr/bin/env bash
# The self-test is safe on a real PC, shown under Wine with the build's own
# self-test folder and DLL, in a Wine session of this test's own:
# - a "Signal Test" of another program (the stand-in, started here on the
#   default desktop) stands through a whole run and is still there after it,
#   asked to close by nothing;
# - the registry (HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, as reg.exe exports
#   them) is the same before and after a run;
# - no window of a run is shown on the user's desktop (the default one, which
#   desktop_watch.exe watches through every run): neither the writer's
#   "Error" boxes nor a window of a test program;
# - each run's counts are those of the cases it lists;
# - a second run started while the first runs leaves the first's keys alone,
#   and both pass;
# - Ctrl+C (console_stop.exe, while the slow program runs; Wine 8 sends no
#   Ctrl+Break, nor a console's close) ends the run with exit 3: the cases of the running program that did not
#   end, and the programs after it, are "not run: stopped", never failed;
#   the report says so, and no key, file or program of the run is left;
# - a run killed midway, while its slow program runs, ends that program with
#   it (the job's kill-on-close: the program had not written all its cases),
#   leaves its keys under Software\Wendaro\SelfTest and its temporary folder,
#   and the next run removes both and says so;
# - no file is left in the prefix's temporary folder, and no desktop shell of
#   the run's desktop is left running.
#
#   tests/selftest/safety_test.sh BUILD
set -uo pipefail

[ $# = 1 ] || { echo "usage: $0 BUILD" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
session=selftest-safety
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

work="$build/selftest-safety"
rm -rf "$work"
mkdir -p "$work/release/x86"
cp "$build/Wendaro.dll" "$work/release/x86/Wendaro.dll"
# A copy of the build's self-test folder, where the runs' reports go.
cp -R "$build/selftest" "$work/selftest"
rm -f "$work/selftest"/selftest-report-*.txt

bash "$root/scripts/wine-session.sh" start "$build" "$session" || exit 1
trap 'bash "$root/scripts/wine-session.sh" stop "$build" "$session"' EXIT
env_file="$build/wine-session-$session/env"
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
export DISPLAY WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

winpath() {
    printf 'Z:%s' "${1//\//\\}"
}

selftest_cmd=$(winpath "$work/selftest/selftest.cmd")
release=$(winpath "$work/release")
temp_folder="$WINEPREFIX/drive_c/users/$(id -un)/Temp"

export_registry() { # NAME
    local hive
    for hive in HKEY_CURRENT_USER HKEY_LOCAL_MACHINE; do
        wine reg export "$hive" "$(winpath "$work/$1-$hive.reg")" /y >/dev/null 2>&1 ||
            fail "reg export $hive failed"
    done
}

same_registry() { # BEFORE AFTER
    local hive
    for hive in HKEY_CURRENT_USER HKEY_LOCAL_MACHINE; do
        python3 "$root/tests/selftest/registry_export.py" "$work/$1-$hive.reg" "$work/$2-$hive.reg" ||
            fail "$hive differs between $1 and $2"
    done
}

# The processes of this session whose command line matches the pattern: other
# Wine sessions on this machine run programs of the same names.
ours() { # PATTERN
    local pid
    for pid in $(pgrep -f "$1"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -xF "WINEPREFIX=$WINEPREFIX" >/dev/null && echo "$pid"
    done
}

desktop_shells() {
    ours 'explorer.exe /desktop' | wc -l
}

# The test program of that name, running its cases (not listing them).
running_cases() { # PROGRAM
    local pid
    for pid in $(ours "$1"); do
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -vF -- --gtest_list_tests >/dev/null && echo "$pid"
    done
}

# The counts of a run's last line are those of the cases it lists.
counts_agree() { # LOG
    python3 "$root/tests/selftest/selftest_counts.py" "$1" || fail "the counts of $(basename "$1") are not those of its cases"
}

# The run's key of each run that has one, one a line.
run_keys() {
    wine reg query 'HKEY_CURRENT_USER\Software\Wendaro\SelfTest' 2>/dev/null | tr -d '\r' |
        grep -E '^HKEY_CURRENT_USER\\Software\\Wendaro\\SelfTest\\[0-9]+-[0-9]+$'
}

wait_for_line() { # LOG TEXT PID: until LOG holds TEXT or the run PID, which writes it, has ended
    while ! grep -qF -- "$2" "$1" 2>/dev/null; do
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    grep -qF -- "$2" "$1" 2>/dev/null
}

# The user's SigTest, on the default desktop.
wine "$build/sigtest_standin.exe" --log "$(winpath "$work/user-sigtest.log")" >/dev/null 2>&1 &
user_sigtest=$!
for _ in $(seq 100); do
    grep -q '^ready' "$work/user-sigtest.log" 2>/dev/null && break
    sleep 0.1
done
grep -q '^ready' "$work/user-sigtest.log" 2>/dev/null || fail "the user's stand-in did not start"
# The windows shown on the user's desktop from here on.
wine "$build/tests/selftest/selftest_desktop_watch.exe" "$(winpath "$work/desktop.log")" >/dev/null 2>&1 &
desktop_watch=$!
for _ in $(seq 100); do
    grep -q '^ready' "$work/desktop.log" 2>/dev/null && break
    sleep 0.1
done
grep -qx $'ready\r' "$work/desktop.log" 2>/dev/null || fail "the desktop's watch did not start: $(cat "$work/desktop.log" 2>/dev/null)"
shells_before=$(desktop_shells)
temp_before=$(ls -A "$temp_folder" 2>/dev/null)
export_registry before

echo "== a whole run"
wine cmd /c "$selftest_cmd" "$release" >"$work/run1.log" 2>&1
code=$?
cat "$work/run1.log"
[ "$code" = 0 ] || fail "the run exited with $code"
tr -d '\r' <"$work/run1.log" | grep -E '^[1-9][0-9]* passed, 0 failed, [0-9]+ not run$' >/dev/null ||
    fail "the run did not end with 'N passed, 0 failed, N not run'"
counts_agree "$work/run1.log"
kill -0 "$user_sigtest" 2>/dev/null || fail "the user's SigTest is gone"
[ "$(grep -v '^ready' "$work/user-sigtest.log")" = "" ] ||
    fail "the user's SigTest was asked to close: $(tr '\n' ' ' <"$work/user-sigtest.log")"
export_registry after
same_registry before after
[ "$(ls -A "$temp_folder" 2>/dev/null)" = "$temp_before" ] || fail "files are left in $temp_folder"
[ "$(desktop_shells)" = "$shells_before" ] || fail "a desktop's shell is left running"

echo "== a second run while the first runs"
wine cmd /c "$selftest_cmd" "$release" >"$work/first.log" 2>&1 &
first=$!
wait_for_line "$work/first.log" 'writer_wine_test.exe,' "$first" || fail "the first run did not reach its writer program"
first_key=$(run_keys)
[ "$(printf '%s\n' "$first_key" | grep -c .)" = 1 ] || fail "not one run's key while the first runs: $first_key"
wine cmd /c "$selftest_cmd" "$release" >"$work/second.log" 2>&1 &
second=$!
wait_for_line "$work/second.log" 'x86\Wendaro.dll: ' "$second" || fail "the second run did not get past its start"
run_keys | grep -qxF "$first_key" || fail "the second run removed the first's keys ($first_key)"
wait "$first"
first_code=$?
wait "$second"
second_code=$?
for run in first second; do
    echo "-- the $run run"
    cat "$work/$run.log"
    counts_agree "$work/$run.log"
done
[ "$first_code:$second_code" = 0:0 ] || fail "the runs side by side exited with $first_code and $second_code"
! grep -q 'removed the keys of an earlier run' "$work/second.log" || fail "the second run took the first for a stopped one"

echo "== a run killed midway, while its slow program runs"
wine cmd /c "$selftest_cmd" "$release" >"$work/run2.log" 2>&1 &
wait_for_line "$work/run2.log" 'appcontrol_wine_slow_test.exe,' $! ||
    fail "the run to be killed did not reach its slow program"
listed=$(tr -d '\r' <"$work/run2.log" | sed -n 's/^x86: appcontrol_wine_slow_test.exe, \([0-9]*\) cases\{0,1\}$/\1/p')
slow=
for _ in $(seq 600); do
    slow=$(running_cases appcontrol_wine_slow_test.exe)
    [ -n "$slow" ] && break
    sleep 0.1
done
[ -n "$slow" ] || fail "the slow program is not running"
driver=$(ours 'wendaro_selftest.exe')
[ -n "$driver" ] || fail "no wendaro_selftest.exe to kill"
kill -KILL "$driver"
# Until the slow program has gone: the job's end, or its own.
while [ -n "$(ours '_wine_slow_test.exe')" ]; do sleep 0.2; done
sleep 1
[ -z "$(ours '_wine_test.exe|_wine_slow_test.exe')" ] || fail "test programs outlive the killed run"
[ "$(ours 'sigtest_standin.exe' | wc -l)" = 1 ] || fail "stand-ins outlive the killed run"
stale=$(run_keys | head -n 1)
[ -n "$stale" ] || fail "the killed run left no key to remove"
stale_folder=$(find "$temp_folder" -mindepth 1 -maxdepth 1 -type d -name 'wendaro-selftest-*' -printf '%f\n' | head -n 1)
[ -n "$stale_folder" ] || fail "the killed run left no temporary folder to remove"
# The slow program's results, the one results file left (none when no case
# of it had ended): the cases it ended before the run was killed.
results=$(find "$temp_folder/$stale_folder" -name '*-results.txt' 2>/dev/null | head -n 1)
ended=0
[ -z "$results" ] || ended=$(grep -c . "$results")
if [ -z "$listed" ] || [ "$ended" -ge "$listed" ]; then
    fail "the slow program was not ended with the run: ${ended:-no} of its ${listed:-?} cases ended"
fi

echo "== the next run"
wine cmd /c "$selftest_cmd" "$release" >"$work/run3.log" 2>&1
code=$?
cat "$work/run3.log"
[ "$code" = 0 ] || fail "the next run exited with $code"
[ -z "$stale" ] || tr -d '\r' <"$work/run3.log" | grep -xF "removed the keys of an earlier run that was stopped: $stale" >/dev/null ||
    fail "the next run did not say that it removed $stale"
[ -z "$stale_folder" ] || tr -d '\r' <"$work/run3.log" |
    grep -E "^removed the temporary files of an earlier run that was stopped: .*\\\\$stale_folder\$" >/dev/null ||
    fail "the next run did not say that it removed $stale_folder"
counts_agree "$work/run3.log"
[ "$(ls -A "$temp_folder" 2>/dev/null)" = "$temp_before" ] || fail "files are left in $temp_folder after the next run"
export_registry again
same_registry before again
kill -0 "$user_sigtest" 2>/dev/null || fail "the user's SigTest is gone after the runs"

# The stop a user gives, to wendaro_selftest.exe itself (under cmd.exe, a
# batch that is stopped asks whether to end it), while its slow program runs;
# after the registry's last comparison, since console_stop.exe's own console
# makes HKEY_CURRENT_USER\Console.
echo "== Ctrl+C while the slow program runs"
wine "$build/tests/selftest/selftest_console_stop.exe" "$(winpath "$work/stop.log")" \
    'appcontrol_wine_slow_test.exe,' "$(winpath "$work/selftest/x86/wendaro_selftest.exe")" "$release" \
    </dev/null >/dev/null 2>&1
code=$?
tr -d '\r' <"$work/stop.log"
[ "$code" = 3 ] || fail "the run stopped by Ctrl+C exited with $code, not 3"
counts_agree "$work/stop.log"
grep -q '^  FAILED' "$work/stop.log" && fail "the run stopped by Ctrl+C counts a failure"
grep -qE '^  not run x86 appcontrol_wine_slow_test.exe .*: stopped.?$' "$work/stop.log" ||
    fail "the slow program's cases are not 'not run: stopped' after Ctrl+C"
report_path=$(tr -d '\r' <"$work/stop.log" | sed -n 's/^report: //p' | tail -n 1)
report_file="$work/selftest/${report_path##*\\}"
case "$report_path" in "$(winpath "$work/selftest")"\\selftest-report-*.txt) ;; *) report_file= ;; esac
if [ -z "$report_file" ] || ! grep -q '^stopped by Ctrl+' "$report_file"; then
    fail "the report ($report_path) does not say that the run was stopped"
fi
[ -z "$(run_keys)" ] || fail "keys are left after Ctrl+C: $(run_keys)"
[ "$(ls -A "$temp_folder" 2>/dev/null)" = "$temp_before" ] || fail "files are left in $temp_folder after Ctrl+C"
[ -z "$(ours '_wine_test.exe|_wine_slow_test.exe')" ] || fail "test programs outlive the run stopped by Ctrl+C"


kill "$desktop_watch" 2>/dev/null
# What is shown but not of a run: console_stop.exe's own console.
shown=$(tr -d '\r' <"$work/desktop.log" | grep -vx 'ready' |
    grep -vxF "WineConsoleClass|$(winpath "$build/tests/selftest/selftest_console_stop.exe")")
[ -z "$shown" ] || fail "windows of the runs were shown on the user's desktop: $(printf '%s' "$shown" | tr '\n' ';')"

kill "$user_sigtest" 2>/dev/null
if [ "$failures" = 0 ]; then
    echo "selftest safety: all as claimed"
else
    echo "selftest safety: $failures failure(s)"
    exit 1
fi
