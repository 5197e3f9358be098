#!/usr/bin/env bash
# Makes the release package: dist/Wendaro-<version>.zip with x86/Wendaro.dll
# (32-bit JVMs), x64/Wendaro.dll (64-bit JVMs), the Java class, the README and
# SHA256SUMS (checked with sha256sum -c).
#
#   scripts/release.sh [DIST]     # default DIST: dist
#
# The version is project(VERSION) of CMakeLists.txt, read back from the build.
# The DLLs are built from scratch without tests (presets win32 and win64, in
# WENDARO_RELEASE_WORK, default build/release). The zip is the same for every
# run on one commit: fixed order, modes and times (the commit's time, or
# SOURCE_DATE_EPOCH).
#
# Signing: when WENDARO_SIGN_PKCS12 names a PKCS#12 file and
# WENDARO_SIGN_PASSWORD holds its password, both DLLs are Authenticode-signed
# (SHA-256) before the checksums are made. The password reaches osslsigncode in
# a file of mode 0600 that is removed afterwards, never on a command line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

dist=${1:-dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
work=${WENDARO_RELEASE_WORK:-build/release}
mkdir -p "$work"
work=$(cd "$work" && pwd)

log() {
    echo "release: $*" >&2
}

sign_pkcs12=${WENDARO_SIGN_PKCS12:-}
sign_password=${WENDARO_SIGN_PASSWORD-}
if [ -n "$sign_pkcs12" ] && [ ! -r "$sign_pkcs12" ]; then
    log "WENDARO_SIGN_PKCS12 names $sign_pkcs12, which cannot be read"
    exit 1
fi
if [ -n "$sign_pkcs12" ] && [ -z "${WENDARO_SIGN_PASSWORD+set}" ]; then
    log "WENDARO_SIGN_PKCS12 is set but WENDARO_SIGN_PASSWORD is not"
    exit 1
fi

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    epoch=$SOURCE_DATE_EPOCH
elif epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    :
else
    log "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
    exit 1
fi

# preset:folder in the zip
builds=(win32:x86 win64:x64)
for entry in "${builds[@]}"; do
    preset=${entry%%:*}
    build="$work/$preset"
    if ! { cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF &&
        cmake --build "$build" --target Wendaro; } >"$work/$preset.log" 2>&1; then
        tail -n 40 "$work/$preset.log" >&2
        log "building $preset failed; the whole log is $work/$preset.log"
        exit 1
    fi
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/win32/CMakeCache.txt")
if [ -z "$version" ]; then
    log "no project version in $work/win32/CMakeCache.txt"
    exit 1
fi

stage="$work/stage"
rm -rf "$stage"
java_class=java/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java
mkdir -p "$stage/x86" "$stage/x64" "$stage/$(dirname "$java_class")"
for entry in "${builds[@]}"; do
    cp "$work/${entry%%:*}/Wendaro.dll" "$stage/${entry#*:}/Wendaro.dll"
done
cp "$java_class" "$stage/$java_class"
# The README names the version it ships with.
sed "1s/^# Wendaro\$/# Wendaro $version/" README.md >"$stage/README.md"

if [ -n "$sign_pkcs12" ]; then
    password_file=$(mktemp)
    chmod 600 "$password_file"
    trap 'rm -f "$password_file"' EXIT
    printf '%s' "$sign_password" >"$password_file"
    for entry in "${builds[@]}"; do
        dll="$stage/${entry#*:}/Wendaro.dll"
        # -time fixes the signing time, so that a signed release is
        # reproducible too.
        if ! osslsigncode sign -pkcs12 "$sign_pkcs12" -readpass "$password_file" -h sha256 \
            -n Wendaro -time "$epoch" -in "$dll" -out "$dll.signed" >"$work/sign.log" 2>&1; then
            cat "$work/sign.log" >&2
            log "signing ${entry#*:}/Wendaro.dll failed"
            exit 1
        fi
        mv "$dll.signed" "$dll"
    done
    rm -f "$password_file"
    log "both DLLs signed with $sign_pkcs12"
else
    log "no code-signing certificate (WENDARO_SIGN_PKCS12, WENDARO_SIGN_PASSWORD): the DLLs ship unsigned"
fi

files=(x86/Wendaro.dll x64/Wendaro.dll "$java_class" README.md)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
files+=(SHA256SUMS)

# Same modes and times for every file, entries in the order listed, no extra
# fields (uid, gid, other times) and no folder entries.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +
zip_file="$dist/Wendaro-$version.zip"
rm -f "$zip_file"
(cd "$stage" && TZ=UTC zip -X -D -q "$zip_file" "${files[@]}")
log "$zip_file"
