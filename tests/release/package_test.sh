#!/usr/bin/env bash
# scripts/release.sh without a certificate, on a throwaway repository of the
# checked-out tree. It says in one line that the DLLs ship unsigned; the zip
# unpacks into Wendaro-VERSION/ alone and holds exactly its files, in a fixed
# order, with fixed modes and times; its checksum beside it passes sha256sum -c
# from the folder; SHA256SUMS inside passes too; the README is the user's (its
# version, nothing named that the zip lacks, the licence line, this version's
# changes, Java examples that compile); BUILDINFO names the commit and each
# DLL's toolchain packages at this machine's versions; each DLL carries the
# version in its resource and passes the PE check. Made again from a working
# tree with uncommitted edits, it says so and gives the same bytes; with a
# LICENSE committed, it packs it.
#
#   tests/release/package_test.sh SOURCE WORK VERSION
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK VERSION" >&2; exit 2; }
source_dir=$1 work=$2 version=$3
. "$source_dir/tests/release/release_kit.sh"

rm -rf "$work"
mkdir -p "$work"
repo="$work/repo"
throwaway_repo "$source_dir" "$repo"
commit=$(git -C "$repo" rev-parse HEAD)
name=Wendaro-$version

release() { # DIST LOG
    WENDARO_RELEASE_WORK="$work/build" "$repo/scripts/release.sh" "$1" 2>"$2" || {
        cat "$2" >&2
        fail "release.sh into $1 failed"
        finish unreachable
    }
}

release "$work/first" "$work/first.log"
zip_file="$work/first/$name.zip"
published=$(ls "$work/first")
[ "$published" = "$name.zip
$name.zip.sha256" ] || fail "published files: $published; expected the zip and its .sha256 alone"
(cd "$work/first" && sha256sum -c --quiet "$name.zip.sha256") || fail "sha256sum -c $name.zip.sha256 in the folder of the zip"

unsigned_lines=$(grep -c 'unsigned' "$work/first.log" || true)
[ "$unsigned_lines" = 1 ] || fail "expected one line saying the DLLs ship unsigned, got $unsigned_lines:
$(cat "$work/first.log")"
grep -q 'uncommitted' "$work/first.log" && fail "a clean tree is reported as having uncommitted changes"

dll_files=()
for entry in "${release_dlls[@]}"; do
    dll_files+=("${entry%%:*}/Wendaro.dll")
done
expected_entries=$(printf "$name/%s\n" "${dll_files[@]}" \
    java/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java README.md CHANGELOG.md BUILDINFO SHA256SUMS)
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
[ "$(ls "$unpacked")" = "$name" ] || fail "the zip unpacks into $(ls "$unpacked" | tr '\n' ' '), not $name/ alone"
folder="$unpacked/$name"
(cd "$folder" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
others=$(($(wc -l <<<"$expected_entries") - 1))
[ "$(wc -l <"$folder/SHA256SUMS")" = "$others" ] || fail "SHA256SUMS does not list the $others other files"

# The user's README.
readme="$folder/README.md"
readme_title=$(head -n 1 "$readme")
[ "$readme_title" = "# Wendaro $version" ] || fail "README begins '$readme_title', not '# Wendaro $version'"
# Every file it names in backquotes, also inside a command, is in the zip:
# a word with a slash, a known extension or an upper-case file name. Not in
# it, and said so: the repository's script; beside it: the zip's companions;
# Wendaro.dll alone is the name the user gives the file.
grep -o '`[^`]*`' "$readme" | tr -d '`' | tr -s ' \t' '\n' |
    grep -E '/|^[^.].*\.(md|dll|java|sh|txt|zip)$|^[A-Z][A-Z0-9]{3,}$' | sort -u | while read -r path; do
    case $path in
    scripts/verify-release.sh | Wendaro.dll | *"<version>"*) ;;
    *) [ -e "$folder/$path" ] || echo "README.md names $path, which the zip does not hold" ;;
    esac
done >"$work/readme-paths.txt"
[ ! -s "$work/readme-paths.txt" ] || fail "$(cat "$work/readme-paths.txt")"
grep -q 'scripts/verify-release.sh' "$readme" && ! grep -q 'source repository, which is not in this zip' "$readme" &&
    fail "README.md names scripts/verify-release.sh without saying that the zip lacks it"
grep -qx 'This release ships without a licence: its owner has not chosen one yet.' "$readme" ||
    fail "README.md lacks the line that the release ships without a licence"
first_change=$(sed -n "/^## $version\$/,\$p" "$folder/CHANGELOG.md" | sed -n '3p')
{ [ -n "$first_change" ] && sed -n "/^## Changes in $version\$/,\$p" "$readme" | grep -qxF "$first_change"; } ||
    fail "README.md's 'Changes in $version' lacks the changelog's entry ('$first_change')"
# Its Java blocks: the class as declared, and the example against the zip's class.
mkdir -p "$work/java"
awk -v dir="$work/java" '
    /^```java$/ { block++; file = dir "/block" block ".java"; next }
    /^```$/ { file = ""; next }
    file != "" { print > file }' "$readme"
[ -f "$work/java/block1.java" ] && [ -f "$work/java/block2.java" ] || fail "README.md has not two Java blocks"
mkdir -p "$work/java/declared/quallo/apps/dso/pelm/FBDIMM/model" "$work/java/example"
cp "$work/java/block1.java" "$work/java/declared/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java"
cp "$work/java/block2.java" "$work/java/example/WendaroExample.java"
javac --release 8 -d "$work/java/classes1" \
    "$work/java/declared/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java" >"$work/javac.log" 2>&1 ||
    fail "README.md's class declaration does not compile: $(cat "$work/javac.log")"
javac --release 8 -Xlint:all -Werror -d "$work/java/classes2" "$work/java/example/WendaroExample.java" \
    "$folder/java/quallo/apps/dso/pelm/FBDIMM/model/SigTestIntegrator.java" >"$work/javac.log" 2>&1 ||
    fail "README.md's example does not compile with the zip's class: $(cat "$work/javac.log")"
grep -qF '"Software\\Quallo\\SigTest"' "$work/java/example/WendaroExample.java" ||
    fail "the example's sub key does not show escaped backslashes"

# BUILDINFO: the commit, and each DLL's toolchain at this machine's versions.
buildinfo="$folder/BUILDINFO"
grep -qx "version: $version" "$buildinfo" || fail "BUILDINFO lacks 'version: $version'"
grep -qx "commit: $commit" "$buildinfo" || fail "BUILDINFO lacks 'commit: $commit'"
for entry in "${release_dlls[@]}"; do
    dll=${entry%%:*}
    grep -qx "dll: $dll/Wendaro.dll preset=win[a-z0-9]*" "$buildinfo" || fail "BUILDINFO has no line for $dll/Wendaro.dll"
    packages=$(sed -n "s|^package: $dll/Wendaro.dll ||p" "$buildinfo")
    # GCC for x86 and x64, clang and lld for ARM64; the Windows headers either way.
    if [ "$dll" = arm64 ]; then
        kinds=(clang-16 lld-16 llvm-16 mingw-w64-common)
    else
        kinds=(binutils-mingw-w64 g++-mingw-w64 mingw-w64-.*-dev mingw-w64-common)
    fi
    for kind in "${kinds[@]}"; do
        grep -q "^$kind" <<<"$packages" || fail "BUILDINFO names no $kind package for $dll: $packages"
    done
    if [ "$dll" = arm64 ]; then
        grep -q "^(built by scripts/setup.sh from Debian's sources, mingw-w64 $(dpkg-query -W -f='${source:Version}' mingw-w64-common) .*/libkernel32\.a)$" <<<"$packages" ||
            fail "BUILDINFO does not say which sources made arm64's import libraries: $packages"
    fi
    while read -r package recorded; do
        case $package in "("*) continue ;; esac
        here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo none)
        [ "$here" = "$recorded" ] || fail "BUILDINFO: $package $recorded, installed $here"
    done <<<"$packages"
    for field in FileVersion ProductVersion; do
        found=$(strings -el "$folder/$dll/Wendaro.dll" | grep -A1 -x "$field" | sed -n 2p)
        [ "$found" = "$version" ] || fail "$dll/Wendaro.dll: $field is '$found', not $version"
    done
    # The shipped DLL is hardened as the build's: the PE check holds for it.
    PYTHONPATH="$source_dir/python" "${WENDARO_PYTHON:-python3}" -m wendaro.pe check --machine "${entry#*:}" \
        "$folder/$dll/Wendaro.dll" >"$work/pe-$dll.log" 2>&1 ||
        fail "$dll/Wendaro.dll fails the PE check: $(cat "$work/pe-$dll.log")"
done

# Uncommitted edits, a packed file and an untracked one, are not released:
# the same bytes come out, later.
echo "an uncommitted edit" >>"$repo/CHANGELOG.md"
echo "an untracked file" >"$repo/docs/untracked.md"
sleep 1
release "$work/second" "$work/second.log"
grep -q "uncommitted changes; they are not in the release, which is commit $commit" "$work/second.log" ||
    fail "release.sh does not say that the edits are left out: $(cat "$work/second.log")"
cmp "$zip_file" "$work/second/$name.zip" || fail "the zip made from the edited tree differs from the first"
git -C "$repo" checkout -q -- CHANGELOG.md
rm "$repo/docs/untracked.md"

# A committed LICENSE is packed, and the README says so.
echo "A licence of the test's own" >"$repo/LICENSE"
git -C "$repo" add LICENSE
GIT_COMMITTER_NAME=Wendaro GIT_COMMITTER_EMAIL=release-test@invalid git -C "$repo" \
    -c user.name=Wendaro -c user.email=release-test@invalid commit -q -m "a licence"
release "$work/third" "$work/third.log"
licensed_entries=$(zipinfo -1 "$work/third/$name.zip" | sed -n '/CHANGELOG/{n;p}')
[ "$licensed_entries" = "$name/LICENSE" ] || fail "after CHANGELOG.md comes '$licensed_entries', not $name/LICENSE"
unzip -p "$work/third/$name.zip" "$name/README.md" | grep -qx 'The licence is in `LICENSE`.' ||
    fail "with a LICENSE the README does not point to it"

finish "$name.zip: one folder, $((others + 1)) entries in order, modes and times fixed, checksums beside and inside, the user's README with its examples compiling, BUILDINFO, version $version throughout, uncommitted edits left out, LICENSE packed when committed"
rm -rf "$work"
