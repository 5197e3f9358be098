#!/usr/bin/env bash
# scripts/release.sh refuses signing settings it cannot honour, before it
# builds anything, with a message that names the setting; and a refused run
# leaves no zip, checksum or signature of an earlier run under the release's
# name.
#
#   tests/release/settings_test.sh SOURCE WORK VERSION
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK VERSION" >&2; exit 2; }
source_dir=$1 work=$2 version=$3
. "$source_dir/tests/release/release_kit.sh"

rm -rf "$work"
mkdir -p "$work/gnupg"
chmod 700 "$work/gnupg"
echo "not a certificate" >"$work/readable.p12"
name=Wendaro-$version

# settings | what the message must say
cases=(
    "WENDARO_SIGN_PASSWORD=secret|WENDARO_SIGN_PASSWORD is set but WENDARO_SIGN_PKCS12 is not"
    "WENDARO_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/|WENDARO_SIGN_TIMESTAMP_URL is set but WENDARO_SIGN_PKCS12 is not"
    "WENDARO_SIGN_REQUIRED=1|WENDARO_SIGN_REQUIRED=1 but no certificate"
    "WENDARO_SIGN_REQUIRED=1 WENDARO_SIGN_PASSWORD=secret|WENDARO_SIGN_PASSWORD is set but WENDARO_SIGN_PKCS12 is not"
    "WENDARO_SIGN_PKCS12=$work/missing.p12 WENDARO_SIGN_PASSWORD=secret|$work/missing.p12, which cannot be read"
    "WENDARO_SIGN_PKCS12=$work/readable.p12|WENDARO_SIGN_PKCS12 is set but WENDARO_SIGN_PASSWORD is not"
    "WENDARO_GPG_KEY=no-such-key@invalid|WENDARO_GPG_KEY is no-such-key@invalid, which is no secret key"
    "WENDARO_GPG_PASSPHRASE=secret|WENDARO_GPG_PASSPHRASE is set but WENDARO_GPG_KEY is not"
)
for case in "${cases[@]}"; do
    settings=${case%%|*} expected=${case#*|}
    dist="$work/dist"
    rm -rf "$dist" "$work/build"
    mkdir -p "$dist"
    for old in "$name.zip" "$name.zip.sha256" "$name.zip.asc"; do
        echo "an earlier run's file" >"$dist/$old"
    done
    status=0
    # shellcheck disable=SC2086 # the settings are words of env's command line
    env $settings GNUPGHOME="$work/gnupg" WENDARO_RELEASE_WORK="$work/build" \
        "$source_dir/scripts/release.sh" "$dist" >"$work/out.log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
        fail "$settings: release.sh succeeded"
    elif ! grep -qF "$expected" "$work/out.log"; then
        fail "$settings: expected '$expected', got: $(cat "$work/out.log")"
    fi
    left=$(ls "$dist")
    [ -z "$left" ] || fail "$settings: the refused run left $left in DIST"
    [ ! -e "$work/build" ] || fail "$settings: release.sh started building before it refused"
done

finish "${#cases[@]} refused settings: each named, nothing built, no earlier file left under $name"
rm -rf "$work"
