#!/usr/bin/env bash
# scripts/release.sh without a certificate: it says so in one line, and the
# zip holds exactly the five files, in a fixed order, with fixed modes and
# times, the version of project(VERSION) in its name, the README and both
# version resources, checksums that sha256sum -c accepts, and the same bytes
# when it is made again later.
#
#   tests/release/package_test.sh SOURCE WORK VERSION
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK VERSION" >&2; exit 2; }
source_dir=$1 work=$2 version=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
unset WENDARO_SIGN_PKCS12 WENDARO_SIGN_PASSWORD
export WENDARO_RELEASE_WORK="$work/build"

"$source_dir/scripts/release.sh" "$work/first" 2>"$work/first.log" || {
    cat "$work/first.log" >&2
    fail "release.sh failed"
    exit 1
}
zip_file="$work/first/Wendaro-$version.zip"
[ -f "$zip_file" ] || fail "no $zip_file; made: $(ls "$work/first")"

unsigned_lines=$(grep -c 'unsigned' "$work/first.log" || true)
[ "$unsigned_lines" = 1 ] || fail "expected one line saying the DLLs ship unsigned, got $unsigned_lines:
$(cat "$work/first.log")"

expected_entries="x86/Wendaro.dll
x64/Wendaro.dll
java/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java
README.md
SHA256SUMS"
entries=$(zipinfo -1 "$zip_file")
[ "$entries" = "$expected_entries" ] || fail "zip entries, in order:
$entries
expected:
$expected_entries"
# Permissions and date-time columns of zipinfo's long listing.
modes=$(zipinfo -l "$zip_file" | awk '/^-/ { print $1 }' | sort -u)
[ "$modes" = "-rw-r--r--" ] || fail "entry modes are $modes, not -rw-r--r-- alone"
times=$(zipinfo -T -l "$zip_file" | awk '/^-/ { print $(NF-1) }' | sort -u | wc -l)
[ "$times" = 1 ] || fail "entries carry $times different times, not one"

unpacked="$work/unpacked"
mkdir -p "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
(cd "$unpacked" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
[ "$(wc -l <"$unpacked/SHA256SUMS")" = 4 ] || fail "SHA256SUMS does not list the four other files"
readme_title=$(head -n 1 "$unpacked/README.md")
[ "$readme_title" = "# Wendaro $version" ] || fail "README begins '$readme_title', not '# Wendaro $version'"
for dll in x86 x64; do
    for field in FileVersion ProductVersion; do
        found=$(strings -el "$unpacked/$dll/Wendaro.dll" | grep -A1 -x "$field" | sed -n 2p)
        [ "$found" = "$version" ] || fail "$dll/Wendaro.dll: $field is '$found', not $version"
    done
done

# Later, again: the same bytes.
sleep 2
"$source_dir/scripts/release.sh" "$work/second" 2>"$work/second.log" || {
    cat "$work/second.log" >&2
    fail "the second release.sh failed"
}
cmp "$zip_file" "$work/second/Wendaro-$version.zip" || fail "the second zip differs from the first"

if [ "$failures" != 0 ]; then
    echo "$failures problems" >&2
    exit 1
fi
echo "Wendaro-$version.zip: 5 entries in order, modes and times fixed, checksums good, version $version throughout, reproducible"
rm -rf "$work"
