#!/usr/bin/env bash
# scripts/verify-release.sh on a throwaway repository of the checked-out tree:
# the genuine zip passes (every DLL matched); a zip whose DLL was changed and
# whose SHA256SUMS was recomputed fails and names that DLL; the same zip
# claiming another toolchain version is reported as a toolchain difference,
# not as tampering; a zip of a commit the repository lacks cannot be checked.
#
#   tests/release/verify_test.sh SOURCE WORK VERSION
set -euo pipefail
[ $# = 3 ] || { echo "usage: $0 SOURCE WORK VERSION" >&2; exit 2; }
source_dir=$1 work=$2 version=$3
. "$source_dir/tests/release/release_kit.sh"

rm -rf "$work"
mkdir -p "$work"
repo="$work/repo"
throwaway_repo "$source_dir" "$repo"
name=Wendaro-$version
WENDARO_RELEASE_WORK="$work/build" "$repo/scripts/release.sh" "$work/dist" 2>"$work/release.log" || {
    cat "$work/release.log" >&2
    fail "release.sh failed"
    finish unreachable
}
genuine="$work/dist/$name.zip"

# A variant of the genuine zip: EDIT runs in its unpacked folder, then
# SHA256SUMS is made anew and the zip packed again as release.sh packs it.
variant() { # NAME EDIT
    local dir="$work/$1"
    mkdir -p "$dir"
    unzip -q "$genuine" -d "$dir"
    (cd "$dir/$name" && eval "$2" && sha256sum $(zipinfo -1 "$genuine" | sed "s|^$name/||" | grep -vx SHA256SUMS) >SHA256SUMS)
    (cd "$dir/$name" && sha256sum -c --quiet SHA256SUMS) || fail "$1: its recomputed SHA256SUMS does not pass"
    (cd "$dir" && zip -X -D -q "$dir.zip" $(zipinfo -1 "$genuine"))
    echo "$dir.zip"
}
changed_byte='printf "\x90" | dd of=x64/Wendaro.dll bs=1 seek=$((0x420)) conv=notrunc status=none'
tampered=$(variant tampered "$changed_byte")
other_toolchain=$(variant other-toolchain "$changed_byte && sed -i 's|^\(package: x64/Wendaro.dll binutils-mingw-w64-x86-64\) .*|\1 0.0-0|' BUILDINFO")
unknown_commit=$(variant unknown-commit "sed -i 's|^commit: .*|commit: 0123456789abcdef0123456789abcdef01234567|' BUILDINFO")

dll_count=${#release_dlls[@]}
all_matched=
for entry in "${release_dlls[@]}"; do
    all_matched+="${entry%%:*}/Wendaro.dll (unsigned): matches the rebuild;"
done

# zip | exit code | lines the report must hold, or with ! must not (separated by ;)
cases=(
    "$genuine|0|${all_matched}$dll_count of $dll_count DLLs matched"
    "$tampered|1|x86/Wendaro.dll (unsigned): matches the rebuild;x64/Wendaro.dll (unsigned): DIFFERS from the rebuild with the recorded toolchain;$((dll_count - 1)) of $dll_count DLLs matched"
    "$other_toolchain|1|x64/Wendaro.dll (unsigned): differs from the rebuild, but this machine's toolchain is not the recorded one, so this shows no tampering;!DIFFERS;binutils-mingw-w64-x86-64 0.0-0 recorded, $(dpkg-query -W -f='${Version}' binutils-mingw-w64-x86-64) here"
    "$unknown_commit|2|commit 0123456789abcdef0123456789abcdef01234567 is not in the repository"
)
for case in "${cases[@]}"; do
    IFS='|' read -r zip expected_status expected_lines <<<"$case"
    status=0
    "$repo/scripts/verify-release.sh" "$zip" >"$work/verify.log" 2>&1 || status=$?
    label=$(basename "$zip")
    [ "$status" = "$expected_status" ] || fail "$label: exit code $status, expected $expected_status: $(cat "$work/verify.log")"
    IFS=';' read -r -a lines <<<"$expected_lines"
    for line in "${lines[@]}"; do
        case $line in
        !*) ! grep -qF -- "${line#!}" "$work/verify.log" ||
            fail "$label: the report says '${line#!}': $(cat "$work/verify.log")" ;;
        *) grep -qF -- "$line" "$work/verify.log" || fail "$label: the report lacks '$line': $(cat "$work/verify.log")" ;;
        esac
    done
done

finish "verify-release.sh: the genuine zip matched; a changed DLL with recomputed sums failed by name; another toolchain reported as such; an unknown commit refused"
rm -rf "$work"
