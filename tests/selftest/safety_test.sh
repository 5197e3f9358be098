#!/usr/bin/env bash
# The self-test is safe on a real PC, shown under Wine with the build's own
# self-test folder and DLL, in a Wine session of this test's own:
# - a "Signal Test" of another program (the stand-in, started here on the
#   default desktop) stands through a whole run and is still there after it,
#   asked to close by nothing;
# - the registry (HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, as reg.exe exports
#   them) is the same before and after a run;
# - a run killed midway leaves its keys under Software\Wendaro\SelfTest (and
#   no test program or stand-in running), and the next run removes them and
#   says so;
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

bash "$root/scripts/wine-session.sh" start "$build" "$session" || exit 1
trap 'bash "$root/scripts/wine-session.sh" stop "$build" "$session"' EXIT
env_file="$build/wine-session-$session/env"
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$env_file")
WINEPREFIX=$(sed -n 's/^WINEPREFIX=//p' "$env_file")
export DISPLAY WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

winpath() {
    printf 'Z:%s' "${1//\//\\}"
}

selftest_cmd=$(winpath "$build/selftest/selftest.cmd")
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

# The user's SigTest, on the default desktop.
wine "$build/sigtest_standin.exe" --log "$(winpath "$work/user-sigtest.log")" >/dev/null 2>&1 &
user_sigtest=$!
for _ in $(seq 100); do
    grep -q '^ready' "$work/user-sigtest.log" 2>/dev/null && break
    sleep 0.1
done
grep -q '^ready' "$work/user-sigtest.log" 2>/dev/null || fail "the user's stand-in did not start"
shells_before=$(desktop_shells)
export_registry before

echo "== a whole run"
wine cmd /c "$selftest_cmd" "$release" >"$work/run1.log" 2>&1
code=$?
cat "$work/run1.log"
[ "$code" = 0 ] || fail "the run exited with $code"
tr -d '\r' <"$work/run1.log" | grep -E '^[1-9][0-9]* passed, 0 failed, [0-9]+ not run$' >/dev/null ||
    fail "the run did not end with 'N passed, 0 failed, N not run'"
kill -0 "$user_sigtest" 2>/dev/null || fail "the user's SigTest is gone"
[ "$(grep -v '^ready' "$work/user-sigtest.log")" = "" ] ||
    fail "the user's SigTest was asked to close: $(tr '\n' ' ' <"$work/user-sigtest.log")"
export_registry after
same_registry before after
left=("$temp_folder"/*wendaro-selftest*)
[ ! -e "${left[0]}" ] || fail "files are left in $temp_folder: ${left[*]##*/}"
[ "$(desktop_shells)" = "$shells_before" ] || fail "a desktop's shell is left running"

echo "== a run killed midway"
wine cmd /c "$selftest_cmd" "$release" >"$work/run2.log" 2>&1 &
for _ in $(seq 600); do
    grep -q 'appcontrol_wine_test.exe,' "$work/run2.log" && break
    sleep 0.1
done
grep -q 'appcontrol_wine_test.exe,' "$work/run2.log" || fail "the run to be killed did not reach its appcontrol program"
driver=$(ours 'wendaro_selftest.exe')
[ -n "$driver" ] || fail "no wendaro_selftest.exe to kill"
kill -KILL $driver
sleep 3
[ -z "$(ours '_wine_test.exe|_wine_slow_test.exe')" ] || fail "test programs outlive the killed run"
[ "$(ours 'sigtest_standin.exe' | wc -l)" = 1 ] || fail "stand-ins outlive the killed run"
stale=$(wine reg query 'HKEY_CURRENT_USER\Software\Wendaro\SelfTest' 2>/dev/null | tr -d '\r' |
    grep -E '^HKEY_CURRENT_USER\\Software\\Wendaro\\SelfTest\\[0-9]+-[0-9]+$' | head -n 1)
[ -n "$stale" ] || fail "the killed run left no key to remove"

echo "== the next run"
wine cmd /c "$selftest_cmd" "$release" >"$work/run3.log" 2>&1
code=$?
cat "$work/run3.log"
[ "$code" = 0 ] || fail "the next run exited with $code"
[ -z "$stale" ] || tr -d '\r' <"$work/run3.log" | grep -xF "removed the keys of an earlier run that was stopped: $stale" >/dev/null ||
    fail "the next run did not say that it removed $stale"
export_registry again
same_registry before again
kill -0 "$user_sigtest" 2>/dev/null || fail "the user's SigTest is gone after the runs"

kill "$user_sigtest" 2>/dev/null
if [ "$failures" = 0 ]; then
    echo "selftest safety: all as claimed"
else
    echo "selftest safety: $failures failure(s)"
    exit 1
fi
