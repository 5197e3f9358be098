#!/usr/bin/env bash
# Makes the release of the checked-out commit (HEAD), for users and for
# publishing:
#
#   DIST/Wendaro-<version>.zip         one folder Wendaro-<version>/: a DLL per
#                                      processor, the Java class, the user's
#                                      README, CHANGELOG.md, BUILDINFO, SHA256SUMS
#   DIST/Wendaro-<version>.zip.sha256  sha256sum -c Wendaro-<version>.zip.sha256
#   DIST/Wendaro-<version>.zip.asc     with WENDARO_GPG_KEY: gpg --verify
#
#   scripts/release.sh [DIST]          # default DIST: dist of the repository
#
# The release is the commit itself: git archive of HEAD into a folder of its
# own, built in fresh build folders (WENDARO_RELEASE_WORK, default
# build/release, emptied first), so uncommitted changes never reach it. The
# version is project(VERSION) of that commit's CMakeLists.txt. Old files of the
# same release are removed first, and the new ones are moved into DIST only at
# the end: a failed run leaves none under the release's name. The zip is the
# same for every run on one commit and one toolchain: fixed order, modes and
# times (the commit's time, or SOURCE_DATE_EPOCH).
#
# Authenticode (osslsigncode, SHA-256) of every DLL:
#   WENDARO_SIGN_PKCS12         the code-signing certificate and key, PKCS#12
#   WENDARO_SIGN_PASSWORD       its password
#   WENDARO_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server: the signature
#                               stays valid after the certificate expires
#   WENDARO_SIGN_REQUIRED=1     fail without a certificate
# OpenPGP signature of the zip (gpg, detached, ASCII-armoured):
#   WENDARO_GPG_KEY             a key id of the secret keyring (GNUPGHOME)
#   WENDARO_GPG_PASSPHRASE      its passphrase; without it gpg asks its agent
# The passwords reach osslsigncode and gpg through pipes (/dev/fd), never a
# command line, a log or a file.
set -euo pipefail
# DIST and WENDARO_RELEASE_WORK name folders from where the caller stands.
caller_dir=$PWD
from_caller() {
    case $1 in
    /*) echo "$1" ;;
    *) echo "$caller_dir/$1" ;;
    esac
}
cd "$(dirname "$0")/.."

# The DLLs, as preset:folder in the zip; the user's README says which os.arch
# takes which folder.
builds=(win32:x86 win64:x64 winarm64:arm64)

log() {
    echo "release: $*" >&2
}
fail() {
    log "$*"
    exit 1
}

dist=$(from_caller "${1:-$PWD/dist}")
commit=$(git rev-parse --verify HEAD^{commit} 2>/dev/null) ||
    fail "not a git checkout with a commit: a release is built from a commit"
version=$(git show "$commit:CMakeLists.txt" |
    sed -n 's/^project(Wendaro VERSION \([0-9][0-9.]*\)[ )].*/\1/p')
[ -n "$version" ] || fail "no project(Wendaro VERSION x.y.z) in CMakeLists.txt of $commit"
name=Wendaro-$version

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
published=("$dist/$name.zip" "$dist/$name.zip.sha256" "$dist/$name.zip.asc")
# Whatever happens below, no older file stands under this release's name.
rm -f "${published[@]}"
finished=0
trap '[ "$finished" = 1 ] || rm -f "${published[@]}"' EXIT

# Signing settings: each one needs the certificate, and a required signature
# needs it too.
sign_pkcs12=${WENDARO_SIGN_PKCS12:-}
sign_timestamp_url=${WENDARO_SIGN_TIMESTAMP_URL:-}
if [ -z "$sign_pkcs12" ]; then
    for setting in WENDARO_SIGN_PASSWORD WENDARO_SIGN_TIMESTAMP_URL; do
        [ -z "${!setting+set}" ] ||
            fail "$setting is set but WENDARO_SIGN_PKCS12 is not: no certificate to sign with"
    done
    [ "${WENDARO_SIGN_REQUIRED:-0}" = 0 ] ||
        fail "WENDARO_SIGN_REQUIRED=${WENDARO_SIGN_REQUIRED} but no certificate: set WENDARO_SIGN_PKCS12 and WENDARO_SIGN_PASSWORD"
else
    [ -r "$sign_pkcs12" ] || fail "WENDARO_SIGN_PKCS12 names $sign_pkcs12, which cannot be read"
    [ -n "${WENDARO_SIGN_PASSWORD+set}" ] || fail "WENDARO_SIGN_PKCS12 is set but WENDARO_SIGN_PASSWORD is not"
fi
gpg_key=${WENDARO_GPG_KEY:-}
if [ -n "$gpg_key" ]; then
    gpg --batch --list-secret-keys "$gpg_key" >/dev/null 2>&1 ||
        fail "WENDARO_GPG_KEY is $gpg_key, which is no secret key of the keyring (GNUPGHOME)"
elif [ -n "${WENDARO_GPG_PASSPHRASE+set}" ]; then
    fail "WENDARO_GPG_PASSPHRASE is set but WENDARO_GPG_KEY is not: no key to sign with"
fi

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    epoch=$SOURCE_DATE_EPOCH
else
    epoch=$(git show -s --format=%ct "$commit")
fi

work=$(from_caller "${WENDARO_RELEASE_WORK:-$PWD/build/release}")
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    log "the working tree has uncommitted changes; they are not in the release, which is commit $commit"
fi
source_dir="$work/source"
mkdir "$source_dir"
git archive --format=tar "$commit" | tar -x -C "$source_dir"

stage="$work/stage/$name"
mkdir -p "$stage"
buildinfo="$stage/BUILDINFO"
{
    echo "# What made $name; scripts/verify-release.sh of the source repository rebuilds it."
    echo "version: $version"
    echo "commit: $commit"
    echo "commit-time: $(git show -s --format=%cI "$commit")"
    echo "built-on: $(. /etc/os-release && echo "$PRETTY_NAME") $(dpkg --print-architecture)"
} >"$buildinfo"

# The Debian packages of the files that turn the sources into a DLL: compiler
# driver and compiler proper, assembler, linker, resource compiler, the
# Windows headers and the system's import libraries (and libgcc where GCC
# links it). The compilers are those that CMake found for the build, asked
# with the build's own --target and --sysroot where it has them (clang).
toolchain_packages() {
    local build=$1 cxx rc compiler_id programs target_flags
    cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
    compiler_id=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
    rc=$(sed -n 's/^set(CMAKE_RC_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeRCCompiler.cmake)
    [ -n "$cxx" ] || fail "no C++ compiler recorded in $build/CMakeFiles"
    # The Wendaro target's compile flags (Makefiles or Ninja, as generated).
    mapfile -t target_flags < <(grep -rhoE -- '--(target|sysroot)=[^ ]+' \
        "$build/CMakeFiles/Wendaro.dir" "$build/build.ninja" 2>/dev/null | sort -u)
    if [ "$compiler_id" = GNU ]; then
        programs=(cc1plus as ld)
    else
        # clang assembles by itself and links with lld.
        programs=(ld.lld)
    fi
    {
        command -v "$cxx" || true
        for program in "${programs[@]}"; do "$cxx" "${target_flags[@]}" -print-prog-name="$program"; done
        [ "$compiler_id" != GNU ] || "$cxx" -print-libgcc-file-name
        "$cxx" "${target_flags[@]}" -print-file-name=libkernel32.a
        printf '#include <windows.h>\n' | "$cxx" "${target_flags[@]}" -x c++ -M - 2>/dev/null |
            tr -s ' \\' '\n' | grep '/windows\.h$' || true
        command -v "$rc" || true
    } | while read -r file; do
        [ -f "$file" ] || continue
        file=$(readlink -f "$file")
        if owners=$(dpkg-query -S "$file" 2>/dev/null); then
            owners=${owners%%: *}
            tr ',' '\n' <<<"$owners" | tr -d ' '
        elif stamp=$(cat "$(dirname "$(dirname "$file")")/.wendaro-ready" 2>/dev/null); then
            # The aarch64 runtime that scripts/setup.sh builds from Debian's
            # source packages; its stamp names their versions.
            echo "(built by scripts/setup.sh from Debian's sources, $stamp: $file)"
        else
            echo "(no Debian package: $file)"
        fi
    done | sort -u | while read -r package; do
        case $package in
        "("*) echo "$package" ;;
        *) echo "$package $(dpkg-query -W -f='${Version}' "$package")" ;;
        esac
    done
}

for entry in "${builds[@]}"; do
    preset=${entry%%:*} folder=${entry#*:}
    build="$work/build/$preset"
    if ! (cd "$source_dir" && cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF &&
        cmake --build "$build" --target Wendaro) >"$work/$preset.log" 2>&1; then
        tail -n 40 "$work/$preset.log" >&2
        fail "building $preset failed; the whole log is $work/$preset.log"
    fi
    built_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    [ "$built_version" = "$version" ] ||
        fail "$preset built version '$built_version', not project(VERSION) $version"
    mkdir -p "$stage/$folder"
    cp "$build/Wendaro.dll" "$stage/$folder/Wendaro.dll"
    {
        echo "dll: $folder/Wendaro.dll preset=$preset"
        toolchain_packages "$build" | sed "s|^|package: $folder/Wendaro.dll |"
    } >>"$buildinfo"
done

java_class=java/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java
mkdir -p "$stage/$(dirname "$java_class")"
cp "$source_dir/$java_class" "$stage/$java_class"
cp "$source_dir/CHANGELOG.md" "$stage/CHANGELOG.md"

# The user's README: its title names the version, then come the licence and
# this version's entry of the changelog.
changes=$(sed -n "/^## $version\\b/,/^## /p" "$source_dir/CHANGELOG.md" | sed '${/^## /d}' | sed 1d)
[ -n "$changes" ] || fail "CHANGELOG.md has no entry '## $version'"
licence_files=()
if [ -f "$source_dir/LICENSE" ]; then
    cp "$source_dir/LICENSE" "$stage/LICENSE"
    licence_files=(LICENSE)
    licence_line="The licence is in \`LICENSE\`."
else
    licence_line="This release ships without a licence: its owner has not chosen one yet."
fi
{
    sed "1s/^# Wendaro\$/# Wendaro $version/" "$source_dir/docs/user-readme.md"
    printf '\n## Licence\n\n%s\n\n## Changes in %s\n%s\n' "$licence_line" "$version" "$changes"
} >"$stage/README.md"

if [ -n "$sign_pkcs12" ]; then
    timestamp_options=()
    if [ -n "$sign_timestamp_url" ]; then
        timestamp_options=(-ts "$sign_timestamp_url")
    fi
    for entry in "${builds[@]}"; do
        dll="$stage/${entry#*:}/Wendaro.dll"
        # The signing time is now (osslsigncode's default); the password
        # comes through a pipe.
        if ! osslsigncode sign -pkcs12 "$sign_pkcs12" -readpass <(printf '%s' "$WENDARO_SIGN_PASSWORD") \
            -h sha256 -n Wendaro "${timestamp_options[@]}" -in "$dll" -out "$dll.signed" \
            >"$work/sign.log" 2>&1; then
            cat "$work/sign.log" >&2
            fail "signing ${entry#*:}/Wendaro.dll failed"
        fi
        mv "$dll.signed" "$dll"
    done
    if [ -n "$sign_timestamp_url" ]; then
        log "the DLLs are signed with $sign_pkcs12 and timestamped by $sign_timestamp_url"
    else
        log "the DLLs are signed with $sign_pkcs12, without a timestamp (WENDARO_SIGN_TIMESTAMP_URL): the signatures end with the certificate"
    fi
else
    log "no code-signing certificate (WENDARO_SIGN_PKCS12, WENDARO_SIGN_PASSWORD): the DLLs ship unsigned"
fi

files=()
for entry in "${builds[@]}"; do
    files+=("${entry#*:}/Wendaro.dll")
done
files+=("$java_class" README.md CHANGELOG.md "${licence_files[@]}" BUILDINFO)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
files+=(SHA256SUMS)

# Same modes and times for every file, entries in the order listed, all in
# the one folder $name/, no extra fields (uid, gid, other times) and no folder
# entries.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +
out="$work/out"
mkdir "$out"
(cd "$stage/.." && TZ=UTC zip -X -D -q "$out/$name.zip" "${files[@]/#/$name/}")
(cd "$out" && sha256sum "$name.zip" >"$name.zip.sha256")

if [ -n "$gpg_key" ]; then
    passphrase_options=()
    if [ -n "${WENDARO_GPG_PASSPHRASE+set}" ]; then
        passphrase_options=(--pinentry-mode loopback --passphrase-fd 3)
    fi
    if ! gpg --batch --yes --armor --detach-sign --local-user "$gpg_key" "${passphrase_options[@]}" \
        --output "$out/$name.zip.asc" "$out/$name.zip" \
        3< <(printf '%s' "${WENDARO_GPG_PASSPHRASE-}") >"$work/gpg.log" 2>&1; then
        cat "$work/gpg.log" >&2
        fail "the OpenPGP signature with $gpg_key failed"
    fi
    log "$name.zip signed with OpenPGP key $gpg_key"
fi

# The zip last: a zip under the release's name comes with its companions.
for file in "$name.zip.asc" "$name.zip.sha256" "$name.zip"; do
    [ ! -f "$out/$file" ] || mv "$out/$file" "$dist/$file"
done
finished=1
log "$dist/$name.zip (commit $commit)"
