#!/usr/bin/env bash
# scripts/release.sh with a throwaway self-signed code-signing certificate:
# both DLLs carry an Authenticode signature that osslsigncode verifies over the
# file's own SHA-256 digest (trusting the throwaway root), a changed byte breaks
# it, the password never stands on osslsigncode's command line and reaches it
# in a file of mode 0600 that is gone afterwards, the signed DLLs still pass
# the PE check, and the DLL of this build's bitness loads and works under Wine.
#
#   tests/release/signing_test.sh SOURCE BUILD WORK BITS WINE_TEST [WINE_TEST_ARGS...]
#
# BITS is x86 or x64; WINE_TEST is a test program of BUILD run under its Wine
# session with its arguments and then the signed DLL's path.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 SOURCE BUILD WORK BITS WINE_TEST [ARGS...]" >&2; exit 2; }
source_dir=$1 build=$2 work=$3 bits=$4
shift 4
# The x86-64 objdump reads both bitnesses.
objdump=x86_64-w64-mingw32-objdump
wine_test=("$@")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"

# The certificate and its password, which only files hold.
head -c 18 /dev/urandom | base64 | tr -d '/+=' >password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Wendaro throwaway test signer" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=critical,digitalSignature" >openssl.log 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout file:password.txt \
    >>openssl.log 2>&1

# osslsigncode as release.sh finds it on PATH: records its command line and
# the mode of the file handed to -readpass, then runs the real one.
real_osslsigncode=$(command -v osslsigncode)
cat >bin/osslsigncode <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/osslsigncode-args.log"
previous=
for argument in "\$@"; do
    if [ "\$previous" = -readpass ]; then
        stat -c '%a' "\$argument" >>"$work/readpass-modes.log"
        echo "\$argument" >>"$work/readpass-files.log"
    fi
    previous=\$argument
done
exec "$real_osslsigncode" "\$@"
EOF
chmod +x bin/osslsigncode

password=$(cat password.txt)
if ! PATH="$work/bin:$PATH" WENDARO_SIGN_PKCS12="$work/signer.p12" WENDARO_SIGN_PASSWORD="$password" \
    WENDARO_RELEASE_WORK="$work/build" "$source_dir/scripts/release.sh" "$work/dist" 2>release.log; then
    cat release.log >&2
    echo "FAIL: release.sh with a certificate failed" >&2
    exit 1
fi
grep -q unsigned release.log && fail "release.sh says unsigned although a certificate was given"

sign_calls=$(grep -c '^sign ' osslsigncode-args.log || true)
[ "$sign_calls" = 2 ] || fail "osslsigncode sign ran $sign_calls times, not twice"
grep -qF -- "$password" osslsigncode-args.log && fail "the password stood on osslsigncode's command line"
touch readpass-modes.log readpass-files.log osslsigncode-args.log
modes=$(sort -u readpass-modes.log)
[ "$modes" = 600 ] || fail "the -readpass file had mode $modes, not 600"
while read -r file; do
    [ ! -e "$file" ] || fail "the password file $file is still there"
done <readpass-files.log

mkdir unpacked
unzip -q dist/Wendaro-*.zip -d unpacked
(cd unpacked && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS of the signed release"

verify() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1
}
for dll in x86 x64; do
    signed="unpacked/$dll/Wendaro.dll"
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

    # One byte of code changed: the same check must refuse it.
    cp "$signed" "tampered-$dll.dll"
    printf '\xCC' | dd of="tampered-$dll.dll" bs=1 seek=$((0x410)) conv=notrunc status=none
    verify "tampered-$dll.dll" | grep -q '^Signature verification: ok' &&
        fail "$dll: a signature still verifies after a byte of code changed"

    if [ "$dll" = x64 ]; then
        def=Wendaro64.def machine=AMD64
    else
        def=Wendaro.def machine=i386
    fi
    cmake -DDLL="$signed" -DOBJDUMP="$objdump" -DDEF="$source_dir/src/bridge/$def" -DMACHINE="$machine" \
        -P "$source_dir/tests/win32/pe_check.cmake" >"pe-$dll.log" 2>&1 ||
        fail "$dll: the signed DLL fails the PE check: $(cat "pe-$dll.log")"
done

if ! "$source_dir/scripts/wine-run.sh" "$build" "${wine_test[@]}" "$work/unpacked/$bits/Wendaro.dll" \
    >wine-test.log 2>&1; then
    tail -n 30 wine-test.log >&2
    fail "$bits: the signed DLL does not pass ${wine_test[0]##*/} under Wine"
fi

if [ "$failures" != 0 ]; then
    echo "$failures problems; logs in $work" >&2
    exit 1
fi
echo "both DLLs signed (SHA-256, signature verifies, a changed byte does not), password only in a 0600 file," \
    "PE check passed, $bits/Wendaro.dll passed ${wine_test[0]##*/} under Wine"
rm -rf "$work"
