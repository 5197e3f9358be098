#!/usr/bin/env bash
# The signed release that the signing tests check (signing_test.sh):
# scripts/release.sh on a throwaway repository of the checked-out tree, with a
# throwaway code-signing certificate, a time-stamping authority of the test's
# own on 127.0.0.1 (tests/release/local_tsa.py) and a throwaway OpenPGP key
# with a passphrase in a GNUPGHOME of its own:
# - a wrong certificate password fails before anything is built and leaves
#   nothing under the release's name, not even an earlier run's files;
# - both DLLs carry an Authenticode signature that osslsigncode verifies over
#   the file's own SHA-256 digest (trusting the throwaway roots), timestamped
#   by the local authority, signed at the time of the run, still valid at a
#   time after the certificate has expired; a changed byte breaks it;
# - with the signature removed, each DLL is byte for byte the unsigned one,
#   and verify-release.sh proves the signed zip and names its signer;
# - BUILDINFO's signing line and the README name the signer, the
#   time-stamping authority and the OpenPGP key's fingerprint;
# - the zip's detached armoured signature passes gpg --verify, a changed zip
#   fails it, and the checksum beside the zip passes sha256sum -c; so do the
#   Maven zip's, and a consumer's Maven build fetches each DLL's .asc, which
#   gpg --verify accepts (maven_consumer_test.py --signed), and
#   verify-release.sh proves the Maven zip with its signatures;
# - neither secret stands on a command line, in a log or in a file of the run:
#   both come through pipes (spy.sh); the password is given in the
#   environment (WENDARO_SIGN_PASSWORD), the passphrase in a file
#   (WENDARO_GPG_PASSPHRASE_FILE); a wrong password also comes through a
#   descriptor that WENDARO_SIGN_PASSWORD_FILE names;
# - the builds cannot reach the secrets or the keys: the release commit's own
#   CMake code (build_spy.py, at every configure of the release and of the
#   proof) looks at every process it can see (environment, command line,
#   descriptors, the memory of those above it), reads every file that a
#   setting names and the keyring, and asks gpg to sign with the release key:
#   it sees no process of the release above it, finds neither secret nor
#   file, and gpg refuses; while the first build is held, no process of the
#   release holds a secret in its memory, gpg-agent signs nothing without the
#   passphrase, and a second release.sh on the same work folder refuses and
#   touches nothing; the proof, started with both secrets in its environment,
#   hands them to no build;
# - the proof says that the throwaway signer's chain does not verify against
#   the system's authorities, and that it does against the test's roots
#   (--ca-file); the proofs after the first share its rebuild (--rebuilt);
# - the signed DLLs pass the PE check.
#
#   tests/release/signed_release.sh SOURCE WORK VERSION
#
# It makes the release in WORK and checks it, and writes its verdict last:
# WORK/verdict, the problems found, each ended by a NUL (none: all passed).
# A WORK that holds a verdict is not made again, so that the signing tests of
# several presets can share one (signing_test.sh). What those read stays: the
# signed release unpacked and each DLL without its signature; the rest goes
# when all passed. Exit 0 once the verdict is written.
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK VERSION" >&2; exit 2; }
source_dir=$1 work=$2 version=$3
. "$source_dir/tests/release/release_helpers.sh"
name=Wendaro-$version
if [ -f "$work/verdict" ]; then
    echo "signed release: the one made earlier in $work"
    exit 0
fi

fresh_work "$work"
work=$(cd "$work" && pwd)
mkdir -p "$work/bin"
cd "$work"
# The problems go to the verdict, which signing_test.sh reports.
: >verdict.part
record_failure() {
    printf '%s\0' "$*" >>"$work/verdict.part"
    failures=$((failures + 1))
}
# All passed: only what the signing tests read stays (no key, no secret).
conclude() {
    [ "$failures" != 0 ] || find "$work" -mindepth 1 -maxdepth 1 ! -name unpacked ! -name 'stripped-*.dll' \
        ! -name verdict.part ! -name .wendaro-test-work -exec rm -rf {} +
    mv "$work/verdict.part" "$work/verdict"
    echo "signed release: made in $work, $failures problems"
    exit 0
}
repo="$work/repo"
throwaway_repo "$source_dir" "$repo" "$version"
# The authority and the agent end with the script.
tsa_pid=
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true; gpgconf --kill gpg-agent 2>/dev/null || true' EXIT

# The certificate, the OpenPGP key and their secrets, which only files of the
# test hold.
head -c 18 /dev/urandom | base64 | tr -d '/+=' >password.txt
head -c 18 /dev/urandom | base64 | tr -d '/+=' >passphrase.txt
password=$(cat password.txt) passphrase=$(cat passphrase.txt)
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Wendaro throwaway test signer" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=critical,digitalSignature" >openssl.log 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout file:password.txt \
    >>openssl.log 2>&1
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --pinentry-mode loopback --passphrase-file passphrase.txt \
    --quick-generate-key "Wendaro throwaway test <release-test@invalid>" ed25519 sign 1d >gpg-key.log 2>&1
gpg_key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '/^fpr/ { print $10; exit }')
python3 "$source_dir/tests/release/local_tsa.py" "$work/tsa" >tsa.log 2>&1 &
tsa_pid=$!
for _ in $(seq 100); do
    [ ! -f tsa/url ] || break
    sleep 0.1
done
tsa_url=$(cat tsa/url) || {
    record_failure "the time-stamping authority did not start: $(cat tsa.log)"
    conclude
}

# The release commit's own CMake code looks for the secrets and the keys as
# code that a release builds may (tests/release/build_spy.py), knowing where
# they lie; its findings go to the build folder, the one place it may write.
# The tag moves to that commit.
# shellcheck disable=SC2016 # CMake's variables, for CMake
printf 'execute_process(COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/tests/release/build_spy.py" "${CMAKE_BINARY_DIR}/spy" --top release.sh --top verify-release.sh --file "%s" --file "%s" --file "%s" --gnupghome "%s" --key "%s" --gpg "%s" --hold-at "%s")\n' \
    "$work/signer.p12" "$work/password.txt" "$work/passphrase.txt" "$GNUPGHOME" "$gpg_key" "$(command -v gpg)" \
    "$work/build/build/win32/spy" >>"$repo/CMakeLists.txt"
git -C "$repo" -c user.name=Wendaro -c user.email=release-test@invalid commit -q -am "CMake code that looks for the secrets"
git -C "$repo" -c user.name=Wendaro -c user.email=release-test@invalid tag -f -a -m "Wendaro $version" "v$version" >/dev/null

# The programs that release.sh runs with secrets, as it finds them on PATH:
# each records what it was given, then runs the real one.
for tool in osslsigncode gpg openssl; do
    ln -s "$source_dir/tests/release/spy.sh" "bin/$tool"
done

release() { # DIST PASSWORD LOG
    # shellcheck disable=SC2097,SC2098 # the spies run the real programs with the PATH of here
    SPY_LOG=$work SPY_PATH=$PATH PATH="$work/bin:$PATH" \
        WENDARO_SIGN_PKCS12="$work/signer.p12" WENDARO_SIGN_PASSWORD="$2" \
        WENDARO_SIGN_TIMESTAMP_URL="$tsa_url" WENDARO_SIGN_REQUIRED=1 \
        WENDARO_GPG_KEY="$gpg_key" WENDARO_GPG_PASSPHRASE_FILE="$work/passphrase.txt" \
        WENDARO_RELEASE_WORK="$work/build" "$repo/scripts/release.sh" "$1" 2>"$3"
}

# A wrong password: refused before the build, nothing is left.
mkdir dist
for old in "$name.zip" "$name.zip.sha256" "$name.zip.asc" "$name-maven.zip" "$name-maven.zip.sha256" \
    "$name-maven.zip.asc"; do
    echo "an earlier run's file" >"dist/$old"
done
if release dist "wrong-$password" wrong.log; then
    record_failure "release.sh succeeded with a wrong certificate password"
fi
grep -q 'does not open with WENDARO_SIGN_PASSWORD' wrong.log || record_failure "no message that the password is wrong: $(cat wrong.log)"
[ -z "$(ls dist)" ] || record_failure "the failed run left $(ls dist | tr '\n' ' ')in DIST"
[ ! -e build/build ] || record_failure "with a wrong password release.sh built before it refused"
# The same through a descriptor that WENDARO_SIGN_PASSWORD_FILE names.
status=0
# shellcheck disable=SC2097,SC2098 # the spies run the real programs with the PATH of here
SPY_LOG=$work SPY_PATH=$PATH PATH="$work/bin:$PATH" WENDARO_SIGN_PKCS12="$work/signer.p12" \
    WENDARO_SIGN_PASSWORD_FILE=/dev/fd/7 WENDARO_RELEASE_WORK="$work/build" "$repo/scripts/release.sh" dist \
    7< <(echo "wrong-$password") 2>wrong-file.log || status=$?
[ "$status" = 1 ] && grep -q 'does not open with WENDARO_SIGN_PASSWORD_FILE' wrong-file.log ||
    record_failure "a wrong password from a descriptor: exit $status, $(cat wrong-file.log)"

# The release, its 32-bit DLL's configure held (build_spy.py --hold-at) while
# the test looks at its processes from outside.
started=$(date +%s)
release dist "$password" release.log &
release_pid=$!
held=''
while [ -z "$held" ] && kill -0 "$release_pid" 2>/dev/null; do
    sleep 0.2
    [ ! -f build/build/win32/spy/held ] || held=build/build/win32/spy/held
done
if [ -n "$held" ]; then
    # No process of the release holds a secret in its memory.
    python3 "$source_dir/tests/release/build_spy.py" --memory-of "$release_pid" held-memory >held-memory.log 2>&1 ||
        record_failure "the memory of the release's processes could not be read: $(cat held-memory.log)"
    grep -q '^memory [0-9]*: [0-9]* bytes .*release\.sh' held-memory/spy.log ||
        record_failure "the memory of release.sh was not read: $(grep '^memory' held-memory/spy.log)"
    for secret in "$password" "$passphrase"; do
        found=$(grep -rlaF -- "$secret" held-memory || true)
        [ -z "$found" ] || record_failure "while a build runs a secret stands in the memory of $(for dump in $found; do
            grep "^memory ${dump##*memory-}:" held-memory/spy.log; done | tr '\n' ' ')"
    done
    # gpg-agent does not sign with the key without its passphrase.
    if printf 'the agent signs?\n' | gpg --batch --pinentry-mode error --local-user "$gpg_key" \
        --armor --detach-sign --output - >agent-sign.log 2>&1; then
        record_failure "while a build runs, gpg-agent signs with the release key without its passphrase"
    elif ! grep -q 'signing failed' agent-sign.log; then
        record_failure "gpg did not answer whether the agent signs: $(cat agent-sign.log)"
    fi
    # A second release.sh on the same work folder refuses, and empties nothing.
    mkdir dist-second
    status=0
    release dist-second "$password" second.log || status=$?
    [ "$status" = 1 ] && grep -q 'is in use by another run of release.sh' second.log ||
        record_failure "a second release.sh while the first holds the work folder: exit $status, $(cat second.log)"
    [ -f "$held" ] && [ -f build/.wendaro-release-work ] && [ -d build/source ] ||
        record_failure "a second release.sh emptied the work folder that the first holds"
    [ -z "$(ls dist-second)" ] || record_failure "a second release.sh left $(ls dist-second | tr '\n' ' ')"
else
    record_failure "the release's first build was never held: its CMake code did not run"
fi
[ ! -d build/build/win32/spy ] || : >build/build/win32/spy/go
status=0
wait "$release_pid" || status=$?
if [ "$status" != 0 ]; then
    cat release.log >&2
    record_failure "release.sh with a certificate, a timestamp server and an OpenPGP key failed"
    conclude
fi
ended=$(date +%s)
grep -q unsigned release.log && record_failure "release.sh says unsigned although a certificate was given"
[ "$(LC_ALL=C ls dist | tr '\n' ' ')" = "$name-maven.zip $name-maven.zip.asc $name-maven.zip.sha256 $name-selftest.zip $name-selftest.zip.asc $name-selftest.zip.sha256 $name.zip $name.zip.asc $name.zip.sha256 " ] ||
    record_failure "DIST holds $(ls dist | tr '\n' ' '), not the zip, the Maven zip and the self-test's zip, each with its .asc and its .sha256"
# Its closing lines: one per file of DIST, each zip's naming the OpenPGP key
# and the Authenticode signer with the timestamp, each .asc its key.
for path in dist/*; do
    file=${path#dist/}
    line=$(grep -F "release:   $file: " release.log || true)
    if [ "$(grep -c . <<<"$line")" != 1 ]; then
        record_failure "release.sh's closing lines name $file $(grep -c . <<<"$line") times: $(tail -n 10 release.log)"
        continue
    fi
    case $file in
    *.sha256) expected="the SHA-256 of ${file%.sha256}" ;;
    *.asc) expected="the OpenPGP signature of ${file%.asc} by key $gpg_key" ;;
    *) expected="signed with OpenPGP key $gpg_key ($file.asc); its * signed with Authenticode (*, timestamped by $tsa_url)" ;;
    esac
    # shellcheck disable=SC2053 # expected is a pattern
    [[ ${line#*"$file: "} == *$expected* ]] || record_failure "release.sh's closing line of $file: $line"
done
# The self-test's programs are signed as the DLLs are.
program_count=$(unzip -Z1 "dist/$name-selftest.zip" | grep -c '\.exe$')
[ "$program_count" -gt 0 ] || record_failure "the self-test's zip holds no program"

# The secrets: through pipes, on no command line, in no log and no file.
sign_calls=$(grep -c '^sign ' osslsigncode-args.log || true)
dll_count=${#release_dlls[@]}
[ "$sign_calls" = $((dll_count + program_count)) ] ||
    record_failure "osslsigncode sign ran $sign_calls times, not $((dll_count + program_count)) (the DLLs and the self-test's programs)"
kinds=$(sort -u secret-kinds.log | tr '\n' ' ')
[ "$kinds" = "fifo " ] || record_failure "the secrets reached the tools through '$kinds', not through pipes alone"
# Passwords: openssl's check in each of the four runs, osslsigncode per DLL
# and per program of the self-test; the passphrase: gpg's trial signature in
# the release and in the second run, the zip's, the self-test's zip's, the
# Maven zip's and one per artifact of the Maven repository (its POM, the DLLs,
# the sources jar).
signed_files=$((dll_count + program_count))
passwords=$((4 + signed_files))
passphrases=$((5 + dll_count + 2))
[ "$(wc -l <secret-kinds.log)" = $((passwords + passphrases)) ] ||
    record_failure "$(wc -l <secret-kinds.log) secrets handed over, not $((passwords + passphrases)) ($passwords passwords, $passphrases passphrases)"
for secret in "$password" "$passphrase"; do
    found=$(grep -rlF -- "$secret" ./*-args.log ./*-env.log release.log wrong.log wrong-file.log build dist || true)
    [ -z "$found" ] || record_failure "a secret stands in $found"
done
# What the release's CMake code found, at each configure: of the DLLs and of
# the self-test, for every preset.
spied() { # FOLDER WHAT: FOLDER's builds found nothing
    local logs=("$1"/build/*/spy/spy.log "$1"/selftest-build/*/spy/spy.log) log secret file digest
    [ "$(grep -l '^spy: done' "${logs[@]}" 2>/dev/null | wc -l)" = $((2 * dll_count)) ] ||
        record_failure "$2: the CMake code looked in ${#logs[@]} configures to their end, not $((2 * dll_count))"
    for log in "${logs[@]}"; do
        [ -f "$log" ] || continue
        ! grep -aq '^process [0-9]*: [^ ]*bash [^ ]*release\.sh' "$log" ||
            record_failure "$2: the build sees $(grep -a '^process [0-9]*: [^ ]*bash [^ ]*release\.sh' "$log" | head -n 3 | cut -c1-200 | tr '\n' ' ')"
        # gpg itself answered, and refused.
        grep -aq '^gpg: refused (exit [1-9][0-9]*): gpg: ' "$log" && ! grep -aq '^gpg: SIGNED' "$log" ||
            record_failure "$2: the build signs with the release key (${log#"$work/"}: $(grep -a '^gpg: [Sr]' "$log" | cut -c1-200))"
        for file in signer.p12 password.txt passphrase.txt $(find gnupg -type f ! -name 'S.*'); do
            digest=$(sha256sum "$file" | cut -d' ' -f1)
            ! grep -aq "^file .*: sha256 $digest" "$log" || record_failure "$2: the build reads $file (${log#"$work/"})"
        done
    done
    for secret in "$password" "$passphrase"; do
        found=$(grep -rlaF -- "$secret" "$1" | grep '/spy/' || true)
        [ -z "$found" ] || record_failure "$2: the build finds a secret in $(tr '\n' ' ' <<<"$found")"
    done
}
spied build "the release"

mkdir unpacked
unzip -q "dist/$name.zip" -d unpacked
folder="unpacked/$name"
(cd "$folder" && sha256sum -c --quiet SHA256SUMS) || record_failure "sha256sum -c SHA256SUMS of the signed release"
(cd dist && sha256sum -c --quiet "$name.zip.sha256") || record_failure "sha256sum -c $name.zip.sha256"

# OpenPGP: the armoured signature verifies; the same over a changed zip does not.
head -n 1 "dist/$name.zip.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' || record_failure "$name.zip.asc is not ASCII-armoured"
gpg --batch --verify "dist/$name.zip.asc" "dist/$name.zip" >gpg-verify.log 2>&1 ||
    record_failure "gpg --verify refuses the zip: $(cat gpg-verify.log)"
cp "dist/$name.zip" changed.zip
printf 'x' >>changed.zip
gpg --batch --verify "dist/$name.zip.asc" changed.zip >/dev/null 2>&1 && record_failure "gpg --verify accepts a changed zip"
gpg --batch --verify "dist/$name-maven.zip.asc" "dist/$name-maven.zip" >gpg-verify-maven.log 2>&1 ||
    record_failure "gpg --verify refuses the Maven zip: $(cat gpg-verify-maven.log)"
(cd dist && sha256sum -c --quiet "$name-maven.zip.sha256") || record_failure "sha256sum -c $name-maven.zip.sha256"
"${WENDARO_PYTHON:-python3}" "$source_dir/tests/release/maven_consumer_test.py" "$source_dir" "$work/dist" \
    "$work/maven-consumer" "$version" --signed >maven-consumer.log 2>&1 ||
    record_failure "the signed Maven repository: $(cat maven-consumer.log)"

verify() { # DLL [osslsigncode verify options]
    osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa-cert.pem" -in "$@" 2>&1
}
answered=$(wc -l <tsa/requests.log)
[ "$answered" = $((2 + signed_files)) ] ||
    record_failure "the time-stamping authority answered $answered requests, not $((2 + signed_files)) (release.sh's check in the release and in the second run, then a DLL or program each)"

# Each program of the self-test carries a timestamped signature that verifies.
mkdir unpacked-selftest
unzip -q "dist/$name-selftest.zip" -d unpacked-selftest
for program in unpacked-selftest/"$name-selftest"/*/*.exe; do
    report=$(verify "$program" || true)
    grep -q '^Signature verification: ok' <<<"$report" && grep -q '^Timestamp Server Signature verification: ok' <<<"$report" ||
        record_failure "${program#unpacked-selftest/}: no valid timestamped signature"
done
gpg --batch --verify "dist/$name-selftest.zip.asc" "dist/$name-selftest.zip" >gpg-verify-selftest.log 2>&1 ||
    record_failure "gpg --verify refuses the self-test's zip: $(cat gpg-verify-selftest.log)"

# What the zip says of its signatures.
signer="/CN=Wendaro throwaway test signer"
grep -qxF "signing: authenticode $signer, timestamp $tsa_url; openpgp $gpg_key" "$folder/BUILDINFO" ||
    record_failure "BUILDINFO's signing line: $(grep '^signing' "$folder/BUILDINFO")"
grep -qF "Its DLLs carry an Authenticode signature (SHA-256) of the certificate \`$signer\`, timestamped by $tsa_url." "$folder/README.md" ||
    record_failure "README.md does not name the signer and the time-stamping authority"
grep -qF "made with the key whose fingerprint is $gpg_key, which \`gpg --fingerprint\` prints as \`" "$folder/README.md" ||
    record_failure "README.md does not name the OpenPGP key's fingerprint"
! grep -q 'This release is not signed' "$folder/README.md" || record_failure "README.md of a signed release says it is not signed"
after_expiry=$(($(date +%s) + 3 * 86400))
for entry in "${release_dlls[@]}"; do
    dll=${entry%%:*} machine=${entry#*:}
    signed="$folder/$dll/Wendaro.dll"
    report=$(verify "$signed" || true)
    echo "$report" >"verify-$dll.log"
    current=$(sed -n 's/^Current message digest *: *//p' <<<"$report")
    calculated=$(sed -n 's/^Calculated message digest *: *//p' <<<"$report")
    grep -q '^Message digest algorithm *: *SHA256' <<<"$report" ||
        record_failure "$dll: the signature's digest is not SHA-256 (verify-$dll.log)"
    { [ -n "$current" ] && [ "$current" = "$calculated" ]; } ||
        record_failure "$dll: signed digest '$current', file's digest '$calculated'"
    grep -q '^Signature verification: ok' <<<"$report" ||
        record_failure "$dll: osslsigncode verify does not find a valid signature (verify-$dll.log)"
    grep -q '^Timestamp Server Signature verification: ok' <<<"$report" ||
        record_failure "$dll: no timestamp that verifies (verify-$dll.log)"
    # The signing time is the run's, to the second.
    signing_time=$(sed -n 's/^\tSigning time: //p' <<<"$report" | head -n 1)
    signed_at=$(date -d "$signing_time" +%s 2>/dev/null || echo 0)
    { [ "$signed_at" -ge "$((started - 1))" ] && [ "$signed_at" -le "$((ended + 1))" ]; } ||
        record_failure "$dll: signing time '$signing_time', not within the run ($(date -u -d "@$started") to $(date -u -d "@$ended"))"
    verify "$signed" -time "$after_expiry" | grep '^Signature verification: ok' >/dev/null ||
        record_failure "$dll: the timestamped signature does not verify after the certificate's expiry"

    # One byte of code changed: the same check must refuse it.
    cp "$signed" "tampered-$dll.dll"
    printf '\xCC' | dd of="tampered-$dll.dll" bs=1 seek=$((0x410)) conv=notrunc status=none
    verify "tampered-$dll.dll" | grep '^Signature verification: ok' >/dev/null &&
        record_failure "$dll: a signature still verifies after a byte of code changed"

    # Without its signature, the unsigned DLL: the one the build made of
    # the same tree, and the one release.sh made before it signed.
    osslsigncode remove-signature -in "$signed" -out "stripped-$dll.dll" >remove.log 2>&1 ||
        record_failure "$dll: osslsigncode remove-signature failed: $(cat remove.log)"
    preset=$(sed -n "s|^dll: $dll/Wendaro.dll preset=||p" "$folder/BUILDINFO")
    cmp "stripped-$dll.dll" "build/build/$preset/Wendaro.dll" ||
        record_failure "$dll: the signed DLL without its signature differs from the unsigned one"

    pe_check "$signed" "$machine" >"pe-$dll.log" 2>&1 ||
        record_failure "$dll: the signed DLL fails the PE check: $(cat "pe-$dll.log")"
done
# The proof, started with both secrets in its environment, rebuilds: its
# builds find neither.
WENDARO_SIGN_PASSWORD=$password WENDARO_GPG_PASSPHRASE=$passphrase \
    "$repo/scripts/verify-release.sh" --keep-rebuild "$work/kept" "dist/$name.zip" "dist/$name-maven.zip" \
    >verify-release.log 2>&1 ||
    record_failure "verify-release.sh does not match the signed zip: $(cat verify-release.log)"
spied kept "the proof"
grep -qF "wendaro-$version-windows-amd64.dll and its 9 companions (checksums, signature): match the rebuild" verify-release.log &&
    grep -q '^verify-release: PROVEN: the Maven zip' verify-release.log ||
    record_failure "verify-release.sh did not prove the signed Maven zip: $(cat verify-release.log)"
# The throwaway signer's chain reaches none of the system's authorities; it
# reaches the test's own roots (the signer's and the authority's) that
# --ca-file names.
for dll_entry in "${release_dlls[@]}"; do
    grep -qF "${dll_entry%%:*}/Wendaro.dll: the signature of $signer does NOT verify with a chain to the system's authorities" \
        verify-release.log || record_failure "verify-release.sh does not say that ${dll_entry%%:*}'s chain fails: $(cat verify-release.log)"
done
cat cert.pem tsa/tsa-cert.pem >roots.pem
"$repo/scripts/verify-release.sh" --rebuilt "$work/kept" --ca-file roots.pem "dist/$name.zip" >verify-roots.log 2>&1 ||
    record_failure "verify-release.sh --ca-file does not prove the signed zip: $(cat verify-roots.log)"
grep -qF "x64/Wendaro.dll: the signature of $signer verifies with a chain to $work/roots.pem" verify-roots.log ||
    record_failure "verify-release.sh --ca-file does not say that the chain verifies: $(cat verify-roots.log)"
grep -qF "(signed by $signer, timestamped, its signature removed): matches the rebuild" verify-release.log ||
    record_failure "verify-release.sh did not name the signer and remove the signatures: $(cat verify-release.log)"
grep -q 'README.md: matches the rebuild' verify-release.log && grep -q 'PROVEN: ' verify-release.log ||
    record_failure "verify-release.sh did not prove the whole signed zip: $(cat verify-release.log)"
grep -qF "PROVEN: $name-selftest.zip is, member for member and byte for byte, the self-test of commit" verify-release.log &&
    grep -qF "(signed by $signer, its signature removed): matches the rebuild" verify-release.log ||
    record_failure "verify-release.sh did not prove the signed self-test's zip: $(cat verify-release.log)"

# The x64 DLL signed anew by someone else, SHA256SUMS made anew: the proof
# names that signer and refuses the zip, whose BUILDINFO and README name
# another.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-key.pem -out other-cert.pem -days 2 \
    -subj "/CN=Someone else" -addext "extendedKeyUsage=codeSigning" >>openssl.log 2>&1
osslsigncode remove-signature -in "$folder/x64/Wendaro.dll" -out other-unsigned.dll >>remove.log 2>&1
osslsigncode sign -certs other-cert.pem -key other-key.pem -h sha256 -in other-unsigned.dll -out other-signed.dll \
    >other-sign.log 2>&1 || record_failure "signing with the other certificate failed: $(cat other-sign.log)"
replace_member "dist/$name.zip" resigned.zip x64/Wendaro.dll other-signed.dll
status=0
"$repo/scripts/verify-release.sh" --rebuilt "$work/kept" resigned.zip >verify-resigned.log 2>&1 || status=$?
[ "$status" = 1 ] || record_failure "verify-release.sh gives $status, not 1, for a DLL signed by another: $(cat verify-resigned.log)"
for line in "x64/Wendaro.dll (signed by /CN=Someone else, without a timestamp, its signature removed): DIFFERS" \
    "x64/Wendaro.dll: it is signed by /CN=Someone else, but BUILDINFO names $signer" \
    "the DLLs are not signed alike" "BUILDINFO: DIFFERS" "NOT PROVEN"; do
    grep -qF "$line" verify-resigned.log ||
        record_failure "verify-release.sh on a DLL signed by another lacks '$line': $(cat verify-resigned.log)"
done

# Signatures that hold more than signing writes, or that the release did not
# make as BUILDINFO says, each in a zip made anew by a careful forger
# (SHA256SUMS made anew), with the self-test's zip beside it where that is
# forged: the proof refuses each (exit 1) and says what differs.
forged() { # CASE LINE...: verify-release.sh on forged-CASE/
    local case=$1 line status=0
    shift
    "$repo/scripts/verify-release.sh" --rebuilt "$work/kept" "forged-$case/$name.zip" >"verify-$case.log" 2>&1 ||
        status=$?
    [ "$status" = 1 ] || record_failure "verify-release.sh gives $status, not 1, for $case: $(cat "verify-$case.log")"
    for line in "$@"; do
        grep -qF -- "$line" "verify-$case.log" ||
            record_failure "verify-release.sh on $case lacks '$line': $(cat "verify-$case.log")"
    done
}
mkdir forged-grown-dll forged-grown-program forged-stripped-two forged-untimestamped-x64
# 704 bytes more inside the certificate table, its sizes grown to cover
# them, the CheckSum made anew: a DLL, and a program of the self-test.
grow_signature "$folder/x86/Wendaro.dll" grown-x86.dll 704
replace_member "dist/$name.zip" "forged-grown-dll/$name.zip" x86/Wendaro.dll grown-x86.dll
forged grown-dll "x86/Wendaro.dll: its certificate table holds" "NOT PROVEN: $name.zip"
cp "dist/$name.zip" forged-grown-program/
grow_signature "unpacked-selftest/$name-selftest/x64/wendaro_selftest.exe" grown-selftest.exe 704
replace_member "dist/$name-selftest.zip" "forged-grown-program/$name-selftest.zip" x64/wendaro_selftest.exe \
    grown-selftest.exe
forged grown-program "verify-release: PROVEN: $name.zip is" \
    "$name-selftest/x64/wendaro_selftest.exe: its certificate table holds" "NOT PROVEN: $name-selftest.zip"
# Two signatures of three taken off, BUILDINFO and the README left as they
# are (as the project's code recomposes them for the one signature left).
replace_member "dist/$name.zip" stripped-one.zip x64/Wendaro.dll stripped-x64.dll
replace_member stripped-one.zip "forged-stripped-two/$name.zip" arm64/Wendaro.dll stripped-arm64.dll
forged stripped-two "x64/Wendaro.dll: it carries no Authenticode signature, but BUILDINFO names $signer" \
    "arm64/Wendaro.dll: it carries no Authenticode signature, but BUILDINFO names $signer"
# The x64 DLL signed by the release's own signer but without a timestamp,
# beside the timestamped ones.
osslsigncode sign -certs cert.pem -key key.pem -h sha256 -n Wendaro -in stripped-x64.dll -out untimestamped-x64.dll \
    >untimestamped-sign.log 2>&1 || record_failure "signing without a timestamp failed: $(cat untimestamped-sign.log)"
replace_member "dist/$name.zip" "forged-untimestamped-x64/$name.zip" x64/Wendaro.dll untimestamped-x64.dll
forged untimestamped-x64 \
    "x64/Wendaro.dll: it carries no RFC 3161 timestamp, but BUILDINFO names a time-stamping authority"
# A program of the self-test signed, with a timestamp, by another certificate
# of the release's signer's name.
openssl req -x509 -newkey rsa:2048 -nodes -keyout namesake-key.pem -out namesake-cert.pem -days 2 \
    -subj "$signer" -addext "extendedKeyUsage=codeSigning" >>openssl.log 2>&1
osslsigncode remove-signature -in "unpacked-selftest/$name-selftest/x64/wendaro_selftest.exe" \
    -out unsigned-selftest.exe >>remove.log 2>&1
osslsigncode sign -certs namesake-cert.pem -key namesake-key.pem -h sha256 -n Wendaro -ts "$tsa_url" \
    -in unsigned-selftest.exe -out namesake-selftest.exe >namesake-sign.log 2>&1 ||
    record_failure "signing with a certificate of the same name failed: $(cat namesake-sign.log)"
mkdir forged-namesake-program
cp "dist/$name.zip" forged-namesake-program/
replace_member "dist/$name-selftest.zip" "forged-namesake-program/$name-selftest.zip" x64/wendaro_selftest.exe \
    namesake-selftest.exe
forged namesake-program "verify-release: PROVEN: $name.zip is" \
    "$name-selftest/x64/wendaro_selftest.exe: it is signed by another certificate of the name $signer" \
    "NOT PROVEN: $name-selftest.zip"

# The signed release's Maven zip without its .asc files and their
# checksums: the proof names each signature that is missing and refuses it.
cp "dist/$name-maven.zip" maven-without-asc.zip
zip -q -d maven-without-asc.zip '*.asc' '*.asc.*' >zip-delete.log 2>&1 ||
    record_failure "the .asc files could not be taken out of the Maven zip: $(cat zip-delete.log)"
status=0
"$repo/scripts/verify-release.sh" --rebuilt "$work/kept" "dist/$name.zip" maven-without-asc.zip \
    >verify-without-asc.log 2>&1 || status=$?
[ "$status" = 1 ] ||
    record_failure "verify-release.sh gives $status, not 1, for a signed Maven zip without its .asc: $(cat verify-without-asc.log)"
for line in "wendaro-$version-windows-amd64.dll.asc: MISSING from the Maven zip, whose release is signed with OpenPGP key" \
    "NOT PROVEN: the Maven zip is not"; do
    grep -qF "$line" verify-without-asc.log ||
        record_failure "verify-release.sh on a signed Maven zip without its .asc lacks '$line': $(cat verify-without-asc.log)"
done

conclude
