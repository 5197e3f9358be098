#!/usr/bin/env bash
# scripts/release.sh on a throwaway repository of the checked-out tree, with a
# throwaway code-signing certificate, a time-stamping authority of the test's
# own on 127.0.0.1 (local_tsa.sh) and a throwaway OpenPGP key with a
# passphrase in a GNUPGHOME of its own:
# - a wrong certificate password fails after the build and leaves nothing
#   under the release's name, not even an earlier run's files;
# - both DLLs carry an Authenticode signature that osslsigncode verifies over
#   the file's own SHA-256 digest (trusting the throwaway roots), timestamped
#   by the local authority, signed at the time of the run, still valid at a
#   time after the certificate has expired; a changed byte breaks it;
# - with the signature removed, each DLL is byte for byte the unsigned one,
#   and verify-release.sh matches the signed zip with its rebuild;
# - the zip's detached armoured signature passes gpg --verify, a changed zip
#   fails it, and the checksum beside the zip passes sha256sum -c;
# - neither secret stands on osslsigncode's or gpg's command line, in a log or
#   in a file of the run: both come through pipes;
# - the signed DLLs pass the PE check, and the DLL of this build's bitness
#   loads and works under Wine.
#
#   tests/release/signing_test.sh SOURCE BUILD WORK VERSION BITS WINE_TEST [WINE_TEST_ARGS...]
#
# BITS is x86 or x64; WINE_TEST is a test program of BUILD run under its Wine
# session with its arguments and then the signed DLL's path.
set -euo pipefail
[ $# -ge 6 ] || { echo "usage: $0 SOURCE BUILD WORK VERSION BITS WINE_TEST [ARGS...]" >&2; exit 2; }
source_dir=$1 build=$2 work=$3 version=$4 bits=$5
shift 5
wine_test=("$@")
. "$source_dir/tests/release/release_kit.sh"
name=Wendaro-$version

rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"
repo="$work/repo"
throwaway_repo "$source_dir" "$repo"
# The authority and the agent end with the test; the files go when it passed.
passed=0
trap 'bash "$source_dir/tests/release/local_tsa.sh" stop "$work/tsa"; gpgconf --kill gpg-agent 2>/dev/null || true
    [ "$passed" = 0 ] || rm -rf "$work"' EXIT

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
tsa_url=$(bash "$source_dir/tests/release/local_tsa.sh" start "$work/tsa")

# osslsigncode and gpg as release.sh finds them on PATH: each records its
# command line and what its secret argument is, then runs the real one.
for tool in osslsigncode gpg; do
    cat >"bin/$tool" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/$tool-args.log"
previous=
for argument in "\$@"; do
    case \$previous in
    -readpass) stat -L -c '%F' "\$argument" >>"$work/secret-kinds.log" ;;
    --passphrase-fd) stat -L -c '%F' "/proc/self/fd/\$argument" >>"$work/secret-kinds.log" ;;
    esac
    previous=\$argument
done
exec "$(command -v "$tool")" "\$@"
EOF
    chmod +x "bin/$tool"
done

release() { # DIST PASSWORD LOG
    PATH="$work/bin:$PATH" WENDARO_SIGN_PKCS12="$work/signer.p12" WENDARO_SIGN_PASSWORD="$2" \
        WENDARO_SIGN_TIMESTAMP_URL="$tsa_url" WENDARO_SIGN_REQUIRED=1 \
        WENDARO_GPG_KEY="$gpg_key" WENDARO_GPG_PASSPHRASE="$passphrase" \
        WENDARO_RELEASE_WORK="$work/build" "$repo/scripts/release.sh" "$1" 2>"$3"
}

# A wrong password: the build is done, the signing fails, nothing is left.
mkdir dist
for old in "$name.zip" "$name.zip.sha256" "$name.zip.asc"; do
    echo "an earlier run's file" >"dist/$old"
done
if release dist "wrong-$password" wrong.log; then
    fail "release.sh succeeded with a wrong certificate password"
fi
grep -q 'signing x86/Wendaro.dll failed' wrong.log || fail "no message that signing failed: $(cat wrong.log)"
[ -z "$(ls dist)" ] || fail "the failed run left $(ls dist | tr '\n' ' ')in DIST"

started=$(date +%s)
if ! release dist "$password" release.log; then
    cat release.log >&2
    fail "release.sh with a certificate, a timestamp server and an OpenPGP key failed"
    finish unreachable
fi
ended=$(date +%s)
grep -q unsigned release.log && fail "release.sh says unsigned although a certificate was given"
[ "$(ls dist | tr '\n' ' ')" = "$name.zip $name.zip.asc $name.zip.sha256 " ] ||
    fail "DIST holds $(ls dist | tr '\n' ' '), not the zip, its .asc and its .sha256"

# The secrets: through pipes, on no command line, in no log and no file.
sign_calls=$(grep -c '^sign ' osslsigncode-args.log || true)
dll_count=${#release_dlls[@]}
[ "$sign_calls" = $((1 + dll_count)) ] ||
    fail "osslsigncode sign ran $sign_calls times, not $((1 + dll_count)) (1 refused, $dll_count signed)"
kinds=$(sort -u secret-kinds.log | tr '\n' ' ')
[ "$kinds" = "fifo " ] || fail "the secrets reached the tools through '$kinds', not through pipes alone"
[ "$(wc -l <secret-kinds.log)" = $((2 + dll_count)) ] ||
    fail "$(wc -l <secret-kinds.log) secrets handed over, not $((2 + dll_count)) ($((1 + dll_count)) passwords, 1 passphrase)"
for secret in "$password" "$passphrase"; do
    found=$(grep -rlF -- "$secret" osslsigncode-args.log gpg-args.log release.log wrong.log build dist || true)
    [ -z "$found" ] || fail "a secret stands in $found"
done

mkdir unpacked
unzip -q "dist/$name.zip" -d unpacked
folder="unpacked/$name"
(cd "$folder" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS of the signed release"
(cd dist && sha256sum -c --quiet "$name.zip.sha256") || fail "sha256sum -c $name.zip.sha256"

# OpenPGP: the armoured signature verifies; the same over a changed zip does not.
head -n 1 "dist/$name.zip.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' || fail "$name.zip.asc is not ASCII-armoured"
gpg --batch --verify "dist/$name.zip.asc" "dist/$name.zip" >gpg-verify.log 2>&1 ||
    fail "gpg --verify refuses the zip: $(cat gpg-verify.log)"
cp "dist/$name.zip" changed.zip
printf 'x' >>changed.zip
gpg --batch --verify "dist/$name.zip.asc" changed.zip >/dev/null 2>&1 && fail "gpg --verify accepts a changed zip"

verify() { # DLL [osslsigncode verify options]
    osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa-cert.pem" -in "$@" 2>&1
}
answered=$(wc -l <tsa/requests.log)
[ "$answered" = "$dll_count" ] || fail "the time-stamping authority answered $answered requests, not $dll_count"
after_expiry=$(($(date +%s) + 3 * 86400))
for entry in "${release_dlls[@]}"; do
    dll=${entry%%:*} machine=${entry#*:}
    signed="$folder/$dll/Wendaro.dll"
    report=$(verify "$signed" || true)
    echo "$report" >"verify-$dll.log"
    current=$(sed -n 's/^Current message digest *: *//p' <<<"$report")
    calculated=$(sed -n 's/^Calculated message digest *: *//p' <<<"$report")
    grep -q '^Message digest algorithm *: *SHA256' <<<"$report" ||
        fail "$dll: the signature's digest is not SHA-256 (verify-$dll.log)"
    { [ -n "$current" ] && [ "$current" = "$calculated" ]; } ||
        fail "$dll: signed digest '$current', file's digest '$calculated'"
    grep -q '^Signature verification: ok' <<<"$report" ||
        fail "$dll: osslsigncode verify does not find a valid signature (verify-$dll.log)"
    grep -q '^Timestamp Server Signature verification: ok' <<<"$report" ||
        fail "$dll: no timestamp that verifies (verify-$dll.log)"
    # The signing time is the run's, to the second.
    signing_time=$(sed -n 's/^\tSigning time: //p' <<<"$report" | head -n 1)
    signed_at=$(date -d "$signing_time" +%s 2>/dev/null || echo 0)
    { [ "$signed_at" -ge "$((started - 1))" ] && [ "$signed_at" -le "$((ended + 1))" ]; } ||
        fail "$dll: signing time '$signing_time', not within the run ($(date -u -d "@$started") to $(date -u -d "@$ended"))"
    verify "$signed" -time "$after_expiry" | grep -q '^Signature verification: ok' ||
        fail "$dll: the timestamped signature does not verify after the certificate's expiry"

    # One byte of code changed: the same check must refuse it.
    cp "$signed" "tampered-$dll.dll"
    printf '\xCC' | dd of="tampered-$dll.dll" bs=1 seek=$((0x410)) conv=notrunc status=none
    verify "tampered-$dll.dll" | grep -q '^Signature verification: ok' &&
        fail "$dll: a signature still verifies after a byte of code changed"

    # Without its signature, the unsigned DLL: the one the build made of
    # the same tree, and the one release.sh made before it signed.
    osslsigncode remove-signature -in "$signed" -out "stripped-$dll.dll" >remove.log 2>&1 ||
        fail "$dll: osslsigncode remove-signature failed: $(cat remove.log)"
    preset=$(sed -n "s|^dll: $dll/Wendaro.dll preset=||p" "$folder/BUILDINFO")
    cmp "stripped-$dll.dll" "build/build/$preset/Wendaro.dll" ||
        fail "$dll: the signed DLL without its signature differs from the unsigned one"

    PYTHONPATH="$source_dir/python" "${WENDARO_PYTHON:-python3}" -m wendaro.pe check --machine "$machine" "$signed" \
        >"pe-$dll.log" 2>&1 ||
        fail "$dll: the signed DLL fails the PE check: $(cat "pe-$dll.log")"
done
cmp "stripped-$bits.dll" "$build/Wendaro.dll" ||
    fail "$bits: the signed DLL without its signature differs from $build/Wendaro.dll"

"$repo/scripts/verify-release.sh" "dist/$name.zip" >verify-release.log 2>&1 ||
    fail "verify-release.sh does not match the signed zip: $(cat verify-release.log)"
grep -q 'its signature removed): matches the rebuild' verify-release.log ||
    fail "verify-release.sh did not remove the signatures: $(cat verify-release.log)"

if ! "$source_dir/scripts/wine-run.sh" "$build" "${wine_test[@]}" "$work/$folder/$bits/Wendaro.dll" \
    >wine-test.log 2>&1; then
    tail -n 30 wine-test.log >&2
    fail "$bits: the signed DLL does not pass ${wine_test[0]##*/} under Wine"
fi

finish "signed release: Authenticode with a local timestamp at the run's time, valid past expiry, removable to the unsigned bytes; gpg --verify; secrets through pipes only; PE check and Wine pass"
passed=1
