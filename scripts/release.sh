#!/usr/bin/env bash
# Makes the release of the checked-out commit (HEAD), for users and for
# publishing:
#
#   DIST/Wendaro-<version>.zip         one folder Wendaro-<version>/: a DLL per
#                                      processor, the JVM check and its source,
#                                      the Java class, the user's README,
#                                      CHANGELOG.md, LICENSE, NOTICE (the
#                                      copyright line), BUILDINFO, SHA256SUMS
#   DIST/Wendaro-<version>.zip.sha256  sha256sum -c Wendaro-<version>.zip.sha256
#   DIST/Wendaro-<version>.zip.asc     with WENDARO_GPG_KEY: gpg --verify
#   DIST/Wendaro-<version>-selftest.zip (.sha256, .asc)  the self-test for
#                                      Windows (tests/selftest/README.md),
#                                      its programs signed as the DLLs are
#   DIST/Wendaro-<version>-maven.zip   the same DLLs as a Maven repository
#                                      (python/wendaro/maven_repo.py), with
#                                      its own .sha256 and .asc beside it
#
#   scripts/release.sh [DIST]          # default DIST: dist of the repository
#   scripts/release.sh --help
#
# The release is the commit itself: HEAD's files as git stores them
# (python/wendaro/git_tree.py, not git archive's output) into a work folder of
# release.sh's own (WENDARO_RELEASE_WORK, default build/release: a new folder,
# or one that an earlier run made and marked, which it empties; any other is
# refused), built there from scratch by scripts/release-lib.sh, the path that
# scripts/verify-release.sh rebuilds by. Uncommitted changes never reach it.
# The version is project(VERSION) of that commit's CMakeLists.txt; when the
# release tag v<version> exists it must name HEAD. Old files of the same
# release are removed first, and the new ones are moved into DIST only at the
# end: a failed run leaves none under the release's name. The zip is the same
# for every run on one commit and one toolchain: fixed order, modes and times
# (the commit's time, or SOURCE_DATE_EPOCH, in seconds since 1970).
#
# Authenticode (osslsigncode, SHA-256) of every DLL:
#   WENDARO_SIGN_PKCS12         the code-signing certificate and key, PKCS#12
#   WENDARO_SIGN_PASSWORD_FILE  a file, or a descriptor (/dev/fd/N), that holds
#                               its password (without one final newline)
#   WENDARO_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server: the signature
#                               stays valid after the certificate expires
# OpenPGP signature of the zip (gpg, detached, ASCII-armoured):
#   WENDARO_GPG_KEY             the one secret key of the keyring (GNUPGHOME)
#                               that this names (a fingerprint is surest)
#   WENDARO_GPG_PASSPHRASE_FILE a file or descriptor of its passphrase;
#                               without it the key must sign
#                               without asking (gpg's agent has it)
#   WENDARO_SIGN_REQUIRED=1     fail unless all three are given: certificate,
#                               time-stamping server and OpenPGP key
#                               (0, the default: sign with what is given)
# The Maven repository's coordinates: <group>:wendaro:<version>, with
#   WENDARO_MAVEN_GROUP         the group id (default: DEFAULT_GROUP of
#                               python/wendaro/maven_repo.py)
# The project's public address (python/wendaro/project_address.py), named in
# the READMEs' clone command and report address, the self-test's report and
# the POM's url and scm; without it they say that the release has none:
#   WENDARO_PROJECT_URL         the public source repository (https://...)
#   WENDARO_REPORT_URL          where reports go, when not there (https://...)
# (The settings' one list, which the tests read: python/wendaro/release_settings.py.)
# Every setting is checked before the first build: the PKCS#12 opens with its
# password, the time-stamping server grants a timestamp, the OpenPGP key signs.
# The passwords reach osslsigncode, openssl and gpg through pipes (/dev/fd),
# never a command line, a log, a file or an environment: of release.sh itself
# and of every process it starts; they stand in no process's memory while
# the builds run. WENDARO_SIGN_PASSWORD and WENDARO_GPG_PASSPHRASE, the
# secrets themselves in the environment, are still taken: release.sh then
# starts itself again without them, before anything else runs. The builds
# run in a sandbox (bubblewrap, scripts/release-lib.sh) out of reach of the
# secrets, the keyring and its agent; a signed release refuses where it
# cannot be made. BUILDINFO's signing line and the zip's README say what
# this release is signed with.
# The closing lines name each file written into DIST and what signs it
# (Authenticode, the OpenPGP key, or unsigned), and an untagged HEAD gets the
# tag command to run (git tag -a -m ... v<version> <commit>).
#
# The work folder is locked while a run uses it: a second run on it refuses.
# A work folder named through a symbolic link is refused.
#
# Exit codes: 0 the release is made, 1 it failed or a setting is refused,
# 2 usage.
set -euo pipefail

# The secrets never stand in an environment: a process's environment block
# (/proc/PID/environ) keeps what it started with whatever bash unsets, and
# every process started from it inherits it. Nor in this shell's memory,
# which the builds could read were they not sandboxed. So a run given a
# secret starts again at once, before anything else has run, through
# python/wendaro/secret_hold.py, which moves each secret into a memory file
# at descriptor 8 (the password) or 9 (the passphrase), read anew by each
# step that uses it and closed to the builds. A secret in the environment
# goes there on a pipe (a here-string that the shell writes itself, with no
# process of its own) named by the setting's _FILE form.
# (WENDARO_RELEASE_SECRETS_HELD marks the run that started again.)
if [ -n "${WENDARO_SIGN_PASSWORD+set}${WENDARO_GPG_PASSPHRASE+set}" ] || { [ -z "${WENDARO_RELEASE_SECRETS_HELD+set}" ] &&
    [ -n "${WENDARO_SIGN_PASSWORD_FILE+set}${WENDARO_GPG_PASSPHRASE_FILE+set}" ]; }; then
    # Both forms of one secret: refused once the run has started again.
    WENDARO_RELEASE_SECRETS_FROM=
    if [ -n "${WENDARO_SIGN_PASSWORD+set}" ] && [ -n "${WENDARO_SIGN_PASSWORD_FILE+set}" ]; then
        WENDARO_RELEASE_SECRETS_FROM=both:WENDARO_SIGN_PASSWORD
    elif [ -n "${WENDARO_SIGN_PASSWORD+set}" ]; then
        exec 8<<<"$WENDARO_SIGN_PASSWORD"
        export WENDARO_SIGN_PASSWORD_FILE=/dev/fd/8
        WENDARO_RELEASE_SECRETS_FROM+=" WENDARO_SIGN_PASSWORD"
    fi
    if [ -n "${WENDARO_GPG_PASSPHRASE+set}" ] && [ -n "${WENDARO_GPG_PASSPHRASE_FILE+set}" ]; then
        WENDARO_RELEASE_SECRETS_FROM=both:WENDARO_GPG_PASSPHRASE
    elif [ -n "${WENDARO_GPG_PASSPHRASE+set}" ]; then
        exec 9<<<"$WENDARO_GPG_PASSPHRASE"
        export WENDARO_GPG_PASSPHRASE_FILE=/dev/fd/9
        WENDARO_RELEASE_SECRETS_FROM+=" WENDARO_GPG_PASSPHRASE"
    fi
    export WENDARO_RELEASE_SECRETS_FROM
    unset WENDARO_SIGN_PASSWORD WENDARO_GPG_PASSPHRASE
    case $0 in
    */*) exec python3 -I -B "${0%/*}/../python/wendaro/secret_hold.py" "$BASH" "$0" "$@" ;;
    *) exec python3 -I -B ../python/wendaro/secret_hold.py "$BASH" "$0" "$@" ;;
    esac
fi
# Each secret given is now /dev/fd/8 or /dev/fd/9 (secret_hold.py lists the
# settings it holds); a _FILE setting that it could not read names what it
# named, and is refused with the other settings, below.
secret_problem=''
sign_password_set='' gpg_passphrase_set=''
password_setting=WENDARO_SIGN_PASSWORD_FILE passphrase_setting=WENDARO_GPG_PASSPHRASE_FILE
case ${WENDARO_RELEASE_SECRETS_FROM-} in
both:*)
    secret_problem="${WENDARO_RELEASE_SECRETS_FROM#both:} and ${WENDARO_RELEASE_SECRETS_FROM#both:}_FILE are both set: give the secret once"
    ;;
esac
# The files that held a secret, which the builds' sandbox hides.
secret_files=()
for secret_file in "${WENDARO_RELEASE_SECRET_FILE_8-}" "${WENDARO_RELEASE_SECRET_FILE_9-}"; do
    [ -z "$secret_file" ] || secret_files+=("$secret_file")
done
if [ -n "${WENDARO_SIGN_PASSWORD_FILE+set}" ]; then
    case " ${WENDARO_RELEASE_SECRETS_FROM-} " in
    *" WENDARO_SIGN_PASSWORD "*) password_setting=WENDARO_SIGN_PASSWORD ;;
    esac
    case " ${WENDARO_RELEASE_SECRETS_HELD-} " in
    *" WENDARO_SIGN_PASSWORD_FILE "*) sign_password_set="set" ;;
    *) secret_problem=${secret_problem:-"$password_setting names $WENDARO_SIGN_PASSWORD_FILE, which cannot be read"} ;;
    esac
fi
if [ -n "${WENDARO_GPG_PASSPHRASE_FILE+set}" ]; then
    case " ${WENDARO_RELEASE_SECRETS_FROM-} " in
    *" WENDARO_GPG_PASSPHRASE "*) passphrase_setting=WENDARO_GPG_PASSPHRASE ;;
    esac
    case " ${WENDARO_RELEASE_SECRETS_HELD-} " in
    *" WENDARO_GPG_PASSPHRASE_FILE "*) gpg_passphrase_set="set" ;;
    *) secret_problem=${secret_problem:-"$passphrase_setting names $WENDARO_GPG_PASSPHRASE_FILE, which cannot be read"} ;;
    esac
fi
unset WENDARO_SIGN_PASSWORD_FILE WENDARO_GPG_PASSPHRASE_FILE WENDARO_RELEASE_SECRETS_FROM \
    WENDARO_RELEASE_SECRETS_HELD WENDARO_RELEASE_SECRET_FILE_8 WENDARO_RELEASE_SECRET_FILE_9
# A secret on a pipe to the program that uses it, read from its memory file
# by a cat of its own: secret_pipe 8 (the password) or 9 (the passphrase),
# inside <(...).
secret_pipe() { # DESCRIPTOR
    exec cat "/dev/fd/$1"
}
# The shared helpers start programs (basename, dirname): only after the
# restart above, which nothing may precede.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

case $# in
0) dist_setting= ;;
1)
    case $1 in
    -h | --help)
        header_usage
        exit 0
        ;;
    -* | "")
        header_usage >&2
        exit 2
        ;;
    *) dist_setting=$1 ;;
    esac
    ;;
*)
    header_usage >&2
    exit 2
    ;;
esac

# DIST and WENDARO_RELEASE_WORK name folders from where the caller stands
# (from_caller).
cd "$(dirname "$0")/.."
dist_setting=${dist_setting:-$PWD/dist}

. scripts/release-lib.sh
. scripts/selftest-lib.sh

commit=$(git rev-parse --verify -q 'HEAD^{commit}' 2>/dev/null) ||
    fail "not a git checkout with a commit: a release is built from a commit"
version=$(git show "$commit:CMakeLists.txt" | project_python -m wendaro.release_zip project-version /dev/stdin) ||
    fail "no project(Wendaro VERSION x.y.z) in CMakeLists.txt of $commit"
name=Wendaro-$version

dist=$(from_caller "$dist_setting")
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
selftest_name=$(project_python -m wendaro.selftest_zip name "$version")
published=("$dist/$name.zip" "$dist/$name.zip.sha256" "$dist/$name.zip.asc"
    "$dist/$selftest_name" "$dist/$selftest_name.sha256" "$dist/$selftest_name.asc"
    "$dist/$name-maven.zip" "$dist/$name-maven.zip.sha256" "$dist/$name-maven.zip.asc")
# Whatever happens below, no older file stands under this release's name.
rm -f "${published[@]}"
finished=0
trap '[ "$finished" = 1 ] || rm -f "${published[@]}"; [ -z "${gpg_home-}" ] || gpg_home_close' EXIT

# The release tag: a version is released once, from one commit.
if tagged=$(git rev-parse --verify -q "refs/tags/v$version^{commit}"); then
    # scripts/verify-release.sh proves by an annotated tag alone.
    [ "$(git cat-file -t "refs/tags/v$version")" = tag ] ||
        fail "the tag v$version is a lightweight tag: a release tag is annotated (git tag -d v$version; git tag -a -m \"Wendaro $version\" v$version $commit)"
    [ "$tagged" = "$commit" ] ||
        fail "the tag v$version names commit $tagged, not HEAD ($commit): version $version is released; a new release needs a new project(VERSION) in CMakeLists.txt"
    say "HEAD is the release tag v$version"
else
    say "HEAD is not tagged: tag it when you publish (git tag -a -m \"Wendaro $version\" v$version $commit), since scripts/verify-release.sh proves a zip by its tag"
fi

# The checks of the settings, each setting's own; run in the order below,
# every one before anything is built.

# WENDARO_SIGN_REQUIRED: 0 or 1, in $required.
check_sign_required() {
    required=${WENDARO_SIGN_REQUIRED-0}
    case $required in
    0 | 1) ;;
    *) fail "WENDARO_SIGN_REQUIRED is '$required': 1 requires a certificate, a time-stamping server and an OpenPGP key, 0 (the default) signs with what is given" ;;
    esac
}

# A password or a time-stamping server without a certificate, a passphrase
# without a key: a setting that nothing would use.
check_signing_settings_used() {
    if [ -z "$sign_pkcs12" ]; then
        [ -z "$sign_password_set" ] ||
            fail "$password_setting is set but WENDARO_SIGN_PKCS12 is not: no certificate to sign with"
        [ -z "${WENDARO_SIGN_TIMESTAMP_URL+set}" ] ||
            fail "WENDARO_SIGN_TIMESTAMP_URL is set but WENDARO_SIGN_PKCS12 is not: no certificate to sign with"
    fi
    [ -n "$gpg_key" ] || [ -z "$gpg_passphrase_set" ] ||
        fail "$passphrase_setting is set but WENDARO_GPG_KEY is not: no key to sign with"
}

# WENDARO_SIGN_REQUIRED=1: a certificate, a time-stamping server and a key.
check_signing_required() {
    [ "$required" = 1 ] || return 0
    [ -n "$sign_pkcs12" ] ||
        fail "WENDARO_SIGN_REQUIRED=1 but no certificate: set WENDARO_SIGN_PKCS12 and WENDARO_SIGN_PASSWORD_FILE"
    [ -n "$sign_timestamp_url" ] ||
        fail "WENDARO_SIGN_REQUIRED=1 but no time-stamping server: set WENDARO_SIGN_TIMESTAMP_URL"
    [ -n "$gpg_key" ] ||
        fail "WENDARO_SIGN_REQUIRED=1 but no OpenPGP key: set WENDARO_GPG_KEY"
}

# The certificate opens with its password; the time-stamping server, when
# one is named, grants a timestamp.
check_certificate() {
    [ -n "$sign_pkcs12" ] || return 0
    [ -f "$sign_pkcs12" ] && [ -r "$sign_pkcs12" ] ||
        fail "WENDARO_SIGN_PKCS12 names $sign_pkcs12, which cannot be read"
    [ -n "$sign_password_set" ] || fail "WENDARO_SIGN_PKCS12 is set but WENDARO_SIGN_PASSWORD is not (WENDARO_SIGN_PASSWORD_FILE names a file or descriptor that holds it)"
    openssl pkcs12 -in "$sign_pkcs12" -noout -passin fd:3 3< <(secret_pipe 8) >/dev/null 2>&1 ||
        fail "WENDARO_SIGN_PKCS12 $sign_pkcs12 does not open with $password_setting: a wrong password, or not a PKCS#12 file"
    if [ -n "$sign_timestamp_url" ]; then
        project_python -m wendaro.release_zip tsa-check -- "$sign_timestamp_url" || fail "WENDARO_SIGN_TIMESTAMP_URL: see above"
    fi
}

# With a passphrase, gpg signs in a throwaway copy of the keyring, with an
# agent of its own that is ended, and the copy removed, as soon as the
# signing is done: no agent holds the passphrase while the builds run, and
# the user's agent never sees it. (Flushing the user's agent after the trial
# instead, gpg-connect-agent reloadagent, would drop what the user had cached
# there.) Without a passphrase the key signs as the user's agent allows, and
# the sandbox keeps the builds from that agent's socket.
gpg_home=''
gpg_home_open() {
    [ -n "$gpg_passphrase_set" ] || return 0
    local keyring=${GNUPGHOME:-$HOME/.gnupg}
    gpg_home=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-gnupg.XXXXXX")
    # Not the sockets and locks of the keyring's own agent.
    tar -C "$keyring" --exclude='./S.*' --exclude='*.lock' -cf - . | tar -C "$gpg_home" -xf - ||
        fail "the keyring $keyring cannot be copied for signing"
}
gpg_home_close() {
    [ -n "$gpg_home" ] || return 0
    gpgconf --homedir "$gpg_home" --kill gpg-agent 2>/dev/null || true
    rm -rf "$gpg_home"
    gpg_home=''
}
signing_gpg() { # ARGUMENTS: gpg with the keyring that signs
    if [ -n "$gpg_home" ]; then
        GNUPGHOME=$gpg_home gpg "$@"
    else
        gpg "$@"
    fi
}

# The OpenPGP key is one secret key of the keyring and signs: its
# fingerprint in $gpg_fingerprint (empty without a key), gpg's options for
# its passphrase in gpg_options.
check_openpgp_key() {
    local keys count
    gpg_fingerprint=
    gpg_options=(--pinentry-mode error)
    if [ -n "$gpg_passphrase_set" ]; then
        gpg_options=(--pinentry-mode loopback --passphrase-fd 3)
    fi
    [ -n "$gpg_key" ] || return 0
    # gpg fails for a name that matches no key: then the list is empty.
    keys=$({ gpg --batch --with-colons --list-secret-keys -- "$gpg_key" 2>/dev/null || true; } |
        project_python -m wendaro.release_zip gpg-secret-keys)
    count=$(grep -c . <<<"$keys" || true)
    [ "$count" != 0 ] || fail "WENDARO_GPG_KEY is $gpg_key, which is no secret key of the keyring (GNUPGHOME)"
    [ "$count" = 1 ] ||
        fail "WENDARO_GPG_KEY $gpg_key matches $count secret keys ($(cut -d' ' -f1 <<<"$keys" | tr '\n' ' ')): name one by its fingerprint"
    gpg_fingerprint=${keys%% *}
    # The trial signature goes to standard output, thrown away by the shell:
    # gpg --yes --output FILE replaces FILE, which for /dev/null run as root
    # is the device itself.
    gpg_home_open
    if ! printf 'Wendaro release: can this key sign?\n' |
        signing_gpg --batch --armor --detach-sign --local-user "$gpg_fingerprint" "${gpg_options[@]}" \
            --output - 3< <(secret_pipe 9) >/dev/null 2>&1; then
        gpg_home_close
        if [ -n "$gpg_passphrase_set" ]; then
            fail "WENDARO_GPG_KEY $gpg_fingerprint cannot sign with $passphrase_setting: a wrong passphrase, or a key without signing capability"
        fi
        fail "WENDARO_GPG_KEY $gpg_fingerprint cannot sign without asking for its passphrase: set WENDARO_GPG_PASSPHRASE_FILE"
    fi
    gpg_home_close
}

# WENDARO_MAVEN_GROUP, or the default group, in $maven_group; maven_repo.py
# says what is wrong with a group it refuses.
check_maven_group() {
    maven_group=${WENDARO_MAVEN_GROUP-$(project_python -m wendaro.maven_repo default-group)}
    project_python -m wendaro.maven_repo check-group "$maven_group" || exit 1
}

# WENDARO_PROJECT_URL and WENDARO_REPORT_URL, in $project_url and
# $report_url; project_address.py says what is wrong with one it refuses.
check_project_address() {
    project_url=${WENDARO_PROJECT_URL-} report_url=${WENDARO_REPORT_URL-}
    [ -z "${WENDARO_PROJECT_URL+set}" ] || project_python -m wendaro.project_address check WENDARO_PROJECT_URL "$project_url" || exit 1
    [ -z "${WENDARO_REPORT_URL+set}" ] || project_python -m wendaro.project_address check WENDARO_REPORT_URL "$report_url" || exit 1
    [ -n "$project_url" ] || [ -z "$report_url" ] ||
        fail "WENDARO_REPORT_URL is set but WENDARO_PROJECT_URL is not: a release that names where reports go names its repository too"
}

# The zip's time in $epoch: SOURCE_DATE_EPOCH, else the commit's time.
check_source_date_epoch() {
    if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
        [[ $SOURCE_DATE_EPOCH =~ ^[0-9]{1,10}$ ]] && [ "$SOURCE_DATE_EPOCH" -ge 315532800 ] &&
            [ "$SOURCE_DATE_EPOCH" -le 4354819199 ] ||
            fail "SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a number of seconds since 1970 within the years a zip can date (1980 to 2107)"
        epoch=$SOURCE_DATE_EPOCH
    else
        epoch=$(git show -s --format=%ct "$commit")
    fi
}

[ -z "$secret_problem" ] || fail "$secret_problem"
check_sign_required
sign_pkcs12=${WENDARO_SIGN_PKCS12:-}
sign_timestamp_url=${WENDARO_SIGN_TIMESTAMP_URL:-}
gpg_key=${WENDARO_GPG_KEY:-}
check_signing_settings_used
check_signing_required
check_certificate
check_openpgp_key
check_maven_group
check_project_address
check_source_date_epoch
# The builds' sandbox (scripts/release-lib.sh), which hides the secrets'
# files besides the keyring: a signed release builds only there.
release_sandbox_hidden=(${sign_pkcs12:+"$sign_pkcs12"} "${secret_files[@]}")
if [ -n "$sign_pkcs12$gpg_key" ]; then
    release_sandbox_check signed
else
    release_sandbox_check
fi

# The work folder: a new one, or one this script made before.
marker=.wendaro-release-work
work=$(from_caller "${WENDARO_RELEASE_WORK:-$PWD/build/release}")
# "link/" names the folder the link leads to: the slashes go before the test.
while [ "${work%/}" != "$work" ] && [ "$work" != / ]; do
    work=${work%/}
done
[ ! -L "$work" ] ||
    fail "WENDARO_RELEASE_WORK names $work, a symbolic link: release.sh empties its work folder, so it takes the folder's own name, never a link to it"
if [ -e "$work" ]; then
    [ -d "$work" ] && [ -f "$work/$marker" ] ||
        fail "WENDARO_RELEASE_WORK names $work, which exists and is not a work folder of release.sh (it lacks $marker); release.sh empties its work folder, so it takes a new folder or one of its own"
else
    mkdir -p "$work"
fi
# The lock of the folder, held until this run ends: a run that finds it
# held refuses, and a folder is emptied only under its lock.
exec {work_lock}<"$work"
flock --nonblock "$work_lock" ||
    fail "the work folder $work is in use by another run of release.sh (it holds the folder's lock): wait until that run ends"
[ -f "$work/$marker" ] || [ -z "$(ls -A "$work")" ] ||
    fail "WENDARO_RELEASE_WORK names $work, which is not a work folder of release.sh (it lacks $marker)"
find "$work" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
work=$(cd "$work" && pwd -P)
echo "A work folder of scripts/release.sh, which empties it on every run." >"$work/$marker"

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    say "the working tree has uncommitted changes; they are not in the release, which is commit $commit"
fi
release_build "$commit" "$work" "$project_url" "$report_url"
selftest_build "$work"
mapfile -t dlls < <(project_python -m wendaro.release_zip dlls | cut -d' ' -f2)

subject='' timestamp_used=''
if [ -n "$sign_pkcs12" ]; then
    timestamp_options=()
    if [ -n "$sign_timestamp_url" ]; then
        timestamp_options=(-ts "$sign_timestamp_url")
    fi
    for folder in "${dlls[@]}"; do
        dll="$work/dlls/$folder/Wendaro.dll"
        # The signing time is now (osslsigncode's default); the password
        # comes through a pipe.
        if ! osslsigncode sign -pkcs12 "$sign_pkcs12" -readpass <(secret_pipe 8) \
            -h sha256 -n Wendaro "${timestamp_options[@]}" -in "$dll" -out "$dll.signed" \
            >"$work/logs/sign.log" 2>&1; then
            cat "$work/logs/sign.log" >&2
            fail "signing $folder/Wendaro.dll failed"
        fi
        mv "$dll.signed" "$dll"
        # What the zip says of the signature is read from the signed DLL,
        # as scripts/verify-release.sh reads it.
        mapfile -t signer < <(project_python -m wendaro.release_zip signer "$dll")
        [ "${signer[0]:-none}" != none ] || fail "$folder/Wendaro.dll carries no signature after signing"
        [ -z "$subject" ] || [ "$subject" = "${signer[0]}" ] || fail "the DLLs name different signers"
        subject=${signer[0]}
        if [ -n "$sign_timestamp_url" ] && [ "${signer[1]}" != timestamped ]; then
            fail "$folder/Wendaro.dll has no timestamp from $sign_timestamp_url"
        fi
    done
    selftest_sign "$work" "$sign_pkcs12" secret_pipe "${timestamp_options[@]}"
    timestamp_used=$sign_timestamp_url
    if [ -n "$sign_timestamp_url" ]; then
        say "the DLLs are signed by $subject and timestamped by $sign_timestamp_url"
    else
        say "the DLLs are signed by $subject, without a timestamp (WENDARO_SIGN_TIMESTAMP_URL): the signatures end with the certificate"
    fi
else
    say "no code-signing certificate (WENDARO_SIGN_PKCS12, WENDARO_SIGN_PASSWORD_FILE): the DLLs ship unsigned"
fi
signing=$(project_python -m wendaro.release_zip signing-line -- "$subject" "$timestamp_used" "$gpg_fingerprint")

out="$work/out"
mkdir "$out"
project_python -m wendaro.release_zip pack -- "$work" "$signing" "$maven_group" "$epoch" "$out/$name.zip" || fail "packing $name.zip failed"
(cd "$out" && sha256sum "$name.zip" >"$name.zip.sha256")
project_python -m wendaro.selftest_zip pack "$work" "$epoch" "$out/$selftest_name" || fail "packing $selftest_name failed"
(cd "$out" && sha256sum "$selftest_name" >"$selftest_name.sha256")

openpgp_sign() { # FILE: FILE.asc
    if ! signing_gpg --batch --yes --armor --detach-sign --local-user "$gpg_fingerprint" "${gpg_options[@]}" \
        --output "$1.asc" "$1" \
        3< <(secret_pipe 9) >"$work/logs/gpg.log" 2>&1; then
        cat "$work/logs/gpg.log" >&2
        fail "the OpenPGP signature of ${1##*/} with $gpg_fingerprint failed"
    fi
}
# The builds are over: from here to the Maven zip's signature gpg signs in
# its own keyring (gpg_home_open).
gpg_home_open
if [ -n "$gpg_fingerprint" ]; then
    openpgp_sign "$out/$name.zip"
    openpgp_sign "$out/$selftest_name"
fi

# The Maven repository of the same DLLs, each artifact signed as the zip is.
artifacts=$(project_python -m wendaro.maven_repo layout "$work" "$maven_group" "$epoch" "$work/maven") || fail "the Maven repository failed"
if [ -n "$gpg_fingerprint" ]; then
    while IFS= read -r artifact; do
        openpgp_sign "$work/maven/$artifact"
    done <<<"$artifacts"
fi
project_python -m wendaro.maven_repo pack "$work/maven" "$epoch" "$out/$name-maven.zip" || fail "packing $name-maven.zip failed"
(cd "$out" && sha256sum "$name-maven.zip" >"$name-maven.zip.sha256")
[ -z "$gpg_fingerprint" ] || openpgp_sign "$out/$name-maven.zip"
gpg_home_close

# The zips last: a zip under the release's name comes with its companions.
for file in "$selftest_name.asc" "$selftest_name.sha256" "$selftest_name" \
    "$name-maven.zip.asc" "$name-maven.zip.sha256" "$name-maven.zip" \
    "$name.zip.asc" "$name.zip.sha256" "$name.zip"; do
    [ ! -f "$out/$file" ] || mv "$out/$file" "$dist/$file"
done
finished=1

# What was written, and what signs each file: one line per file, in the order
# of a listing of DIST.
# The signer's name is the certificate's: printed escaped.
signer_shown=$(project_python -m wendaro.release_zip shown -- "$subject")
stamp="without a timestamp"
[ -z "$timestamp_used" ] || stamp="timestamped by $timestamp_used"
signed_by() { # FILE PARTS: what signs the zip FILE and the PARTS inside it
    local openpgp="no OpenPGP signature" authenticode="its $2 unsigned (no Authenticode signature)"
    [ -z "$gpg_fingerprint" ] || openpgp="signed with OpenPGP key $gpg_fingerprint ($1.asc)"
    [ -z "$subject" ] || authenticode="its $2 signed with Authenticode ($signer_shown, $stamp)"
    echo "$openpgp; $authenticode"
}
written=()
for file in "$name-maven.zip" "$name-maven.zip.asc" "$name-maven.zip.sha256" \
    "$selftest_name" "$selftest_name.asc" "$selftest_name.sha256" \
    "$name.zip" "$name.zip.asc" "$name.zip.sha256"; do
    [ -f "$dist/$file" ] || continue
    case $file in
    *.sha256) what="the SHA-256 of ${file%.sha256} (sha256sum -c), no signature of its own" ;;
    *.asc) what="the OpenPGP signature of ${file%.asc} by key $gpg_fingerprint (gpg --verify)" ;;
    "$name-maven.zip")
        what="the Maven repository $maven_group:wendaro:$version; $(signed_by "$file" DLLs)"
        [ -z "$gpg_fingerprint" ] || what+="; each artifact's .asc inside by the same key"
        ;;
    "$selftest_name") what="the self-test; $(signed_by "$file" programs)" ;;
    *) what="the release of commit $commit; $(signed_by "$file" DLLs)" ;;
    esac
    written+=("  $file: $what")
done
say "wrote ${#written[@]} files into $(project_python -m wendaro.release_zip shown -- "$dist"):"
for line in "${written[@]}"; do
    say "$line"
done
