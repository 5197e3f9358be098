#!/usr/bin/env bash
# Proves a release zip by rebuilding it: reads the commit and the DLLs from the
# zip's BUILDINFO, builds that commit (git archive of this repository) in
# fresh folders, removes each shipped DLL's Authenticode signature and compares
# it with the rebuilt one byte for byte.
#
#   scripts/verify-release.sh ZIP
#
# Says for each DLL whether it matched, and where this machine's Debian
# package versions of the toolchain differ from those recorded in BUILDINFO
# (then a mismatch shows a different toolchain, not tampering). Exit code 0
# only when every DLL matched; 1 when one did not; 2 when the check could not
# be made (no such commit here, no BUILDINFO, a failed build).
set -euo pipefail
[ $# = 1 ] || { echo "usage: $0 ZIP" >&2; exit 2; }
zip_file=$(realpath "$1")
cd "$(dirname "$0")/.."

say() {
    echo "verify-release: $*"
}
cannot() {
    say "$*" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
unzip -q "$zip_file" -d "$work/zip" || cannot "$zip_file is not a zip that unzip can read"
shopt -s nullglob
buildinfos=("$work"/zip/*/BUILDINFO)
[ ${#buildinfos[@]} = 1 ] || cannot "$zip_file has no BUILDINFO in one top-level folder"
buildinfo=${buildinfos[0]}
unpacked=$(dirname "$buildinfo")

commit=$(sed -n 's/^commit: //p' "$buildinfo")
mapfile -t dlls < <(sed -n 's/^dll: //p' "$buildinfo")
[ -n "$commit" ] && [ ${#dlls[@]} -gt 0 ] || cannot "BUILDINFO names no commit or no DLL"
git cat-file -e "$commit^{commit}" 2>/dev/null ||
    cannot "commit $commit is not in the repository at $PWD; fetch it and run again"
say "rebuilding commit $commit"
mkdir "$work/source"
git archive --format=tar "$commit" | tar -x -C "$work/source"

matched=0 differed=0
for line in "${dlls[@]}"; do
    # "x86/Wendaro.dll preset=win32"
    dll=${line%% *} preset=${line##*preset=}
    build="$work/build/$preset"
    if ! (cd "$work/source" && cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF &&
        cmake --build "$build" --target Wendaro) >"$work/$preset.log" 2>&1; then
        tail -n 30 "$work/$preset.log" >&2
        cannot "building $dll (preset $preset) of commit $commit failed"
    fi

    shipped="$unpacked/$dll"
    [ -f "$shipped" ] || cannot "BUILDINFO names $dll, which the zip does not hold"
    unsigned="$work/unsigned.dll"
    rm -f "$unsigned"
    if osslsigncode remove-signature -in "$shipped" -out "$unsigned" >"$work/remove.log" 2>&1; then
        how="its signature removed"
    elif grep -q 'No signature found' "$work/remove.log"; then
        cp "$shipped" "$unsigned"
        how="unsigned"
    else
        cat "$work/remove.log" >&2
        cannot "cannot remove the signature of $dll"
    fi

    # The recorded package versions against this machine's.
    toolchain_differences=()
    while read -r package recorded; do
        case $package in "("*) continue ;; esac
        here=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || here="not installed"
        [ "$here" = "$recorded" ] || toolchain_differences+=("$package $recorded recorded, $here here")
    done < <(sed -n "s|^package: $dll ||p" "$buildinfo")

    if cmp -s "$unsigned" "$build/Wendaro.dll"; then
        matched=$((matched + 1))
        say "$dll ($how): matches the rebuild, byte for byte"
    else
        differed=$((differed + 1))
        if [ ${#toolchain_differences[@]} = 0 ]; then
            say "$dll ($how): DIFFERS from the rebuild with the recorded toolchain: it is not what commit $commit builds"
        else
            say "$dll ($how): differs from the rebuild, but this machine's toolchain is not the recorded one, so this shows no tampering; rebuild with the recorded versions to tell:"
            printf '    %s\n' "${toolchain_differences[@]}"
        fi
    fi
done

say "$matched of ${#dlls[@]} DLLs matched"
[ "$differed" = 0 ]
