#!/usr/bin/env bash
# A Wine session of one build folder: one Xvfb, one persistent wineserver and
# a Wine prefix of its own.
#
#   scripts/wine-session.sh start BUILD [NAME]   # stops a stale session first
#   scripts/wine-session.sh stop BUILD [NAME]    # leaves no Xvfb or wineserver behind
#
# Programs run in it with scripts/wine-run.sh [--session NAME] BUILD program.exe
# args. The tests' session has no name (<build>/wine-session, prefix
# <build>/wineprefix); another, such as the demo's, is named (<build>/wine-session-NAME,
# prefix <build>/wineprefix-NAME). Each session has its own prefix, so its own
# wineserver and registry, and its own display: sessions of one build folder
# or of several run side by side and never stop each other.
#
# Making a prefix costs about 590 MB and ten seconds, so it is made once per
# build folder as a template that no Wine program ever runs in
# (<build>/wine-template), and each session starts from a fresh copy of it
# that shares the template's DLLs and programs by hard links (Wine writes its
# registry files in place, so those, and every other file, are copied): under
# a second and about 11 MB, and every session starts from a clean registry.
#
# CTest starts and stops the session as the fixture of every Wine test
# (cmake/Wine.cmake). Should stop never come (an interrupted run), the
# wineserver still ends SERVER_PERSISTENCE seconds after its last client, and
# Xvfb ends with it.
set -Eeuo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# A step that fails ends the script (set -e): it says which, not silently.
trap 'say "failed (line $LINENO): $BASH_COMMAND"' ERR

usage() {
    echo "usage: $0 start|stop BUILD [NAME]" >&2
    exit 2
}
[ "${1:-}" != --help ] || { header_usage; exit 0; }
[ $# = 2 ] || [ $# = 3 ] || usage
action=$1
build=$(cd "$2" && pwd)
name=${3:-}
case "$name" in
*[!A-Za-z0-9_-]*) usage ;;
esac

session="$build/wine-session${name:+-$name}"
export WINEPREFIX="$build/wineprefix${name:+-$name}"
template="$build/wine-template"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
SERVER_PERSISTENCE=120

# True when pid is alive and is the program named.
is_running() {
    local pid=$1 name=$2
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep "$name" >/dev/null
}

# True while our own background child has not ended. Its name is no test:
# until the forked shell has exec'd Xvfb, which under load takes a while, the
# child still carries this script's command line. Not yet reaped, its pid
# cannot belong to another process.
child_alive() {
    local pid=$1 state
    state=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

wait_until_gone() {
    local pid=$1 name=$2 tries=$3
    while [ "$tries" -gt 0 ] && is_running "$pid" "$name"; do
        sleep 0.1
        tries=$((tries - 1))
    done
    ! is_running "$pid" "$name"
}

stop_xvfb() {
    local pid
    pid=$(cat "$session/xvfb.pid" 2>/dev/null || true)
    if is_running "$pid" Xvfb; then
        kill "$pid" 2>/dev/null || true
        if ! wait_until_gone "$pid" Xvfb 50; then
            kill -9 "$pid" 2>/dev/null || true
            wait_until_gone "$pid" Xvfb 20 || say "Xvfb $pid did not end"
        fi
    fi
    rm -f "$session/xvfb.pid" "$session/display"
}

stop_session() {
    # -k ends the wineserver and every Wine process of this prefix; -w waits
    # until the server is gone, registry written out.
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    stop_xvfb
    rm -f "$session/env"
}

start_xvfb() {
    mkdir -p "$session"
    rm -f "$session/display"
    # -displayfd picks the first free display and writes its number once the
    # server accepts connections. Every descriptor is redirected: CTest waits
    # for its pipes to close, so nothing started here may hold them.
    setsid Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 \
        3>"$session/display" </dev/null >"$session/xvfb.log" 2>&1 &
    echo $! >"$session/xvfb.pid"
    local tries=100
    while [ "$tries" -gt 0 ] && ! grep -q '[0-9]' "$session/display" 2>/dev/null; do
        if ! child_alive "$(cat "$session/xvfb.pid")"; then
            cat "$session/xvfb.log" >&2
            say "Xvfb did not start"
            return 1
        fi
        sleep 0.1
        tries=$((tries - 1))
    done
    if ! grep -q '[0-9]' "$session/display" 2>/dev/null; then
        say "Xvfb gave no display number"
        return 1
    fi
    DISPLAY=":$(tr -dc '0-9' <"$session/display")"
    export DISPLAY
}

# The prefix has the bitness that the build folder's Wendaro.dll takes
# (wine_for_machine, scripts/lib.sh), a folder without the DLL that of x86;
# WENDARO_WINEARCH, where set, chooses instead.
prefix_architecture() {
    if [ -n "${WENDARO_WINEARCH-}" ]; then
        echo "$WENDARO_WINEARCH"
        return
    fi
    local machine=i386 wine
    if [ -f "$build/Wendaro.dll" ]; then
        machine=$(project_python -m wendaro.pe machine "$build/Wendaro.dll")
    fi
    if ! wine=$(wine_for_machine "$machine"); then
        say "$build/Wendaro.dll is for machine $machine, which no Wine prefix here runs"
        return 1
    fi
    echo "${wine%% *}"
}

# The prefix is made once per build folder and marked as complete, so an
# interrupted creation is redone rather than used. Should Wine's first start
# fail (a machine that other work keeps busy), the failing step and its log's
# end are shown, and the creation is tried once more from scratch.
make_prefix() {
    local ready="$WINEPREFIX/.wendaro-ready" attempt architecture
    [ -f "$ready" ] && return 0
    say "creating the Wine prefix $WINEPREFIX (once per build folder, about ten seconds)"
    architecture=$(prefix_architecture) || return 1
    for attempt in 1 2; do
        if make_prefix_once "$architecture"; then
            touch "$ready"
            return 0
        fi
        [ ! -f "$session/wineboot.log" ] || tail -n 20 "$session/wineboot.log" >&2
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        [ "$attempt" = 2 ] || say "making the prefix again (log: $session/wineboot.log)"
    done
    say "the Wine prefix $WINEPREFIX cannot be made (log: $session/wineboot.log)"
    return 1
}

make_prefix_once() { # ARCHITECTURE
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    if ! WINEARCH=$1 wineboot -i </dev/null >"$session/wineboot.log" 2>&1; then
        say "wineboot -i failed"
        return 1
    fi
    # Windows are not handed to a window manager (there is none on Xvfb):
    # otherwise every window that hides waits two seconds for one to answer.
    # A crashing program ends with its exception code instead of opening the
    # crash dialog, which nobody would close.
    if ! wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$session/wineboot.log" 2>&1 ||
        ! wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >>"$session/wineboot.log" 2>&1; then
        say "the prefix's settings could not be written"
        return 1
    fi
    # The server that wineboot started ends once the prefix is written. The
    # session's own server then starts from a finished prefix: one started
    # during the creation keeps a second services.exe, and every new desktop
    # then waits ten seconds for RpcSs.
    wineserver -w
}

# Files that Wine only reads once the prefix is made: shared with the template.
SHARED_FILES=(-iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.ocx'
    -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.tlb' -o -iname '*.ax' -o -iname '*.ds' -o -iname '*.mui'
    -o -iname '*.ttf' -o -iname '*.fon' -o -iname '*.nls')

# The session's prefix, fresh from the template, which is made first if need
# be (under a lock: sessions of one build folder may start side by side).
fresh_prefix() {
    mkdir -p "$session"
    (
        flock 9
        WINEPREFIX=$template make_prefix
    ) 9>"$build/wine-template.lock" || return 1
    rm -rf "$WINEPREFIX" "$WINEPREFIX.partial"
    cp -a --link "$template" "$WINEPREFIX.partial" || return 1
    find "$WINEPREFIX.partial" -type f ! \( "${SHARED_FILES[@]}" \) \
        -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f" || exit 1; done' copy {} + ||
        return 1
    mv "$WINEPREFIX.partial" "$WINEPREFIX"
}

start_session() {
    stop_session
    start_xvfb
    if ! fresh_prefix; then
        stop_xvfb
        return 1
    fi
    wineserver -p"$SERVER_PERSISTENCE" </dev/null >"$session/wineserver.log" 2>&1
    # The system processes (services, devices, desktop) start here, with no
    # pipe of CTest's, and stay for the session.
    wineboot </dev/null >>"$session/wineserver.log" 2>&1
    # Xvfb ends with the wineserver, however that ends.
    # shellcheck disable=SC2016 # expanded by the watching shell
    setsid bash -c 'wineserver -w; pid=$1
        if tr "\0" " " </proc/$pid/cmdline 2>/dev/null | grep Xvfb >/dev/null; then kill $pid; fi' \
        watch "$(cat "$session/xvfb.pid")" </dev/null >/dev/null 2>&1 &
    {
        echo "DISPLAY=$DISPLAY"
        echo "WINEPREFIX=$WINEPREFIX"
    } >"$session/env"
    say "session ready: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX"
}

case "$action" in
start) start_session ;;
stop) stop_session ;;
*) usage ;;
esac
