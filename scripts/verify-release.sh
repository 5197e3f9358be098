#!/usr/bin/env bash
# Proves a release zip by rebuilding it, in a clone of the source repository:
#
#   scripts/verify-release.sh [--untagged] ZIP
#
# The zip is data. It is read through Python's zipfile and refused, before
# anything of it is written, for absolute or climbing names, links and other
# special members, duplicate names, members that are none of the release's,
# and sizes that no release has. Its version (folder and BUILDINFO) must be
# the release tag's: the tag v<version> of this repository must name the
# commit that BUILDINFO records, and that commit's CMakeLists.txt must be the
# same version (--untagged proves a commit that no tag names, and says so).
# Then the release of that commit is made again with scripts/release-lib.sh,
# the path that scripts/release.sh makes it by, and compared with the zip:
# the member list exactly, and every member byte for byte, each signed DLL
# after its Authenticode signature is removed, and the README, BUILDINFO and
# SHA256SUMS recomposed for the zip's own signatures. The signer of signed
# DLLs is named; where this machine's toolchain differs from BUILDINFO's, the
# lines are shown as facts beside the verdict. The self-test's zip
# Wendaro-<version>-selftest.zip, when it stands beside ZIP, is rebuilt and
# compared the same way (python/wendaro/selftest_zip.py). Not proven: the
# zips' dates and the files beside them (.sha256, .asc: sha256sum -c and gpg
# --verify check them).
#
# Exit codes: 0 the whole zip is the release of its tagged commit (and for
# --help); 1 it is not (each member that differs, is missing or is extra
# named, or what does not agree); 2 the check could not be made (usage, an
# unreadable file, an unknown commit, a failed build).
set -euo pipefail

usage() {
    sed -n '2,/^set -euo pipefail$/{/^#/s/^# \{0,1\}//p}' "$0"
}

untagged=0 zip_argument=
while [ $# -gt 0 ]; do
    case $1 in
    --untagged) untagged=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    "" | -*)
        usage >&2
        exit 2
        ;;
    *)
        [ -z "$zip_argument" ] || {
            usage >&2
            exit 2
        }
        zip_argument=$1
        ;;
    esac
    shift
done
[ -n "$zip_argument" ] || {
    usage >&2
    exit 2
}
case $zip_argument in
/*) zip_file=$zip_argument ;;
*) zip_file=$PWD/$zip_argument ;;
esac
cd "$(dirname "$0")/.."

say() {
    echo "verify-release: $*"
}
# The check could not be made.
fail() {
    say "$*" >&2
    exit 2
}
# The zip is not the release it claims to be.
refuse() {
    say "NOT PROVEN: $*" >&2
    exit 1
}
log() {
    say "$*" >&2
}
. scripts/release-lib.sh
. scripts/selftest-lib.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
claims=$(release_py read "$zip_file" "$work/download.zip") || status=$?
[ "$status" = 0 ] || exit "$status"
folder_version='' version='' commit=''
while read -r key value; do
    case $key in
    folder-version) folder_version=$value ;;
    version) version=$value ;;
    commit) commit=$value ;;
    esac
done <<<"$claims"
[[ $commit =~ ^[0-9a-f]{40}$ ]] && [[ $version =~ ^[0-9.]+$ ]] && [[ $folder_version =~ ^[0-9.]+$ ]] ||
    fail "the zip's claims could not be read"
say "the zip claims version $version, commit $commit"
[ "$folder_version" = "$version" ] ||
    refuse "the zip's folder is Wendaro-$folder_version/, but its BUILDINFO says version $version"

if [ "$untagged" = 1 ]; then
    git cat-file -e "$commit^{commit}" 2>/dev/null ||
        fail "commit $commit is not in the repository at $PWD"
    say "--untagged: commit $commit is proven as it stands, without a release tag that names it"
else
    tagged=$(git rev-parse --verify -q "refs/tags/v$version^{commit}") ||
        refuse "this repository has no release tag v$version: the zip claims a version that was not released from it (in an old clone: git fetch --tags; for a commit that no tag names: --untagged)"
    [ "$tagged" = "$commit" ] ||
        refuse "the release tag v$version names commit $tagged, but the zip's BUILDINFO names commit $commit"
    say "the release tag v$version names commit $commit"
fi
commit_version=$(git show "$commit:CMakeLists.txt" | release_py project-version /dev/stdin) ||
    refuse "commit $commit has no project(Wendaro VERSION x.y.z) in its CMakeLists.txt"
[ "$commit_version" = "$version" ] ||
    refuse "commit $commit is version $commit_version (its CMakeLists.txt), but the zip says version $version"

say "rebuilding the release of commit $commit"
mkdir "$work/rebuild"
release_build "$commit" "$work/rebuild"
status=0
release_py prove "$work/download.zip" "$work/rebuild" || status=$?
# The self-test's zip, when it stands beside the zip, by the same rebuild.
selftest_zip="$(dirname "$zip_file")/$(selftest_py name "$version")"
if [ "$status" = 0 ] && [ -f "$selftest_zip" ]; then
    say "rebuilding the self-test of commit $commit for $(basename "$selftest_zip") beside the zip"
    selftest_build "$work/rebuild"
    selftest_py prove "$selftest_zip" "$work/rebuild" || status=$?
    if [ "$status" = 0 ]; then
        say "PROVEN: $(basename "$selftest_zip") is, member for member and byte for byte, the self-test of commit $commit"
    else
        say "NOT PROVEN: $(basename "$selftest_zip") is not the self-test of commit $commit"
    fi
elif [ "$status" = 0 ]; then
    say "no $(basename "$selftest_zip") beside the zip: the self-test is not proven"
fi
case $status in
0) say "PROVEN: Wendaro-$version.zip is, member for member and byte for byte, the release of commit $commit" ;;
1) say "NOT PROVEN: Wendaro-$version.zip is not the release of commit $commit (the members above that differ, are missing or are extra)" ;;
*) say "the comparison could not be made" ;;
esac
exit "$status"
