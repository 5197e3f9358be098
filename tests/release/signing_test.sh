#!/usr/bin/env bash
# A signed release (signed_release.sh: scripts/release.sh with a throwaway
# certificate, time-stamping authority and OpenPGP key, and everything it
# checks of what that release ships, signs and proves), and then, for this
# build's bitness: the signed DLL without its signature is this build's own
# DLL, and it loads and works under Wine.
#
#   tests/release/signing_test.sh SOURCE BUILD WORK VERSION BITS WINE_TEST [WINE_TEST_ARGS...]
#
# BITS is x86 or x64; WINE_TEST is a test program of BUILD run under its Wine
# session with its arguments and then the signed DLL's path.
#
# Under scripts/test.sh the signing tests of the 32-bit and the 64-bit build
# read one signed release of the run's (WENDARO_TEST_SHARED): the first to
# take its lock makes it, the other waits for its verdict, and each reports
# every problem of it. Run alone, the test makes its own in WORK.
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 SOURCE BUILD WORK VERSION BITS WINE_TEST [ARGS...]" >&2; exit 2; }
source_dir=$1 build=$2 work=$3 version=$4 bits=$5
shift 5
wine_test=("$@")
. "$source_dir/tests/release/release_helpers.sh"
name=Wendaro-$version

fresh_work "$work"
work=$(cd "$work" && pwd)
cd "$work"
passed=0
trap '[ "$passed" = 0 ] || rm -rf "$work"' EXIT
if [ -n "${WENDARO_TEST_SHARED:-}" ]; then
    signed=$WENDARO_TEST_SHARED/signed-release
    # -o: the lock is flock's alone, not the builds' that the script starts.
    flock -o "$signed.lock" bash "$source_dir/tests/release/signed_release.sh" "$source_dir" "$signed" "$version" ||
        record_failure "signed_release.sh failed"
else
    signed=$work/signed-release
    bash "$source_dir/tests/release/signed_release.sh" "$source_dir" "$signed" "$version" ||
        record_failure "signed_release.sh failed"
fi
if [ ! -f "$signed/verdict" ]; then
    record_failure "the signed release has no verdict in $signed"
    finish unreachable
fi
while IFS= read -r -d '' problem; do
    record_failure "$problem"
done <"$signed/verdict"

cmp "$signed/stripped-$bits.dll" "$build/Wendaro.dll" ||
    record_failure "$bits: the signed DLL without its signature differs from $build/Wendaro.dll"

# In a Wine session of this test's own: the build's session ends with its
# wineserver, SERVER_PERSISTENCE seconds after its last program, which the
# releases and proofs above (the self-test's builds among them) may outlast.
bash "$source_dir/scripts/wine-session.sh" start "$build" release-signing >/dev/null ||
    record_failure "no Wine session for the signed DLL"
if ! "$source_dir/scripts/wine-run.sh" --session release-signing "$build" "${wine_test[@]}" "$signed/unpacked/$name/$bits/Wendaro.dll" \
    >wine-test.log 2>&1; then
    tail -n 30 wine-test.log >&2
    record_failure "$bits: the signed DLL does not pass ${wine_test[0]##*/} under Wine"
fi
bash "$source_dir/scripts/wine-session.sh" stop "$build" release-signing >/dev/null

finish "signed release: Authenticode with a local timestamp at the run's time, valid past expiry, removable to the unsigned bytes, its signer named by the proof, another's refused; gpg --verify; the Maven repository signed alike, each .asc fetched by Maven and verified, proven; secrets through pipes only, in no process's memory while the builds run; the builds sandboxed, reaching no secret, key or agent; PE check and Wine pass"
passed=1
