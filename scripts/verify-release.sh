#!/usr/bin/env bash
# Proves a release zip by rebuilding it, in a clone of the source repository:
#
#   scripts/verify-release.sh [--untagged] [--ca-file FILE] ZIP [MAVEN_ZIP]
#   scripts/verify-release.sh [...] --keep-rebuild DIR ZIP [MAVEN_ZIP]   the rebuild stays in DIR (a new folder)
#   scripts/verify-release.sh [...] --rebuilt DIR ZIP [MAVEN_ZIP]        a rebuild that --keep-rebuild DIR kept
#
# The zip is data. It is read through Python's zipfile and refused, before
# anything of it is written, for absolute or climbing names, links and other
# special members, duplicate names, members that are none of the release's,
# and sizes that no release has; a file that the reader cannot read is named
# with the cause. Its version (folder and BUILDINFO) must be the release
# tag's: the annotated tag v<version> of this repository must name the commit
# that BUILDINFO records, and that commit's CMakeLists.txt must be the same
# version. --untagged proves a commit that no tag names, and says so: it
# builds, and runs the CMake code of, whatever commit of this clone the zip
# names, so use it only for a commit you would build yourself.
# Then the release of that commit is made again with scripts/release-lib.sh,
# the path that scripts/release.sh makes it by, from the commit's files as git
# stores them (the clone's line-ending and attribute settings change nothing),
# and compared with the zip: the member list exactly, and every member byte
# for byte, each DLL as the rebuilt one signed as BUILDINFO says, its
# signature whole (python/wendaro/authenticode.py: every DLL or none, one
# signer, nothing in the signature that signing does not write), and the
# README, BUILDINFO and SHA256SUMS recomposed for the zip's own signatures. Then the file itself: the zip that the release's writer makes of
# those members (with the zip's own date) must be the download, byte for
# byte; the first offset where they part is named. The signer of signed DLLs
# is named, and whether its chain verifies against the system's authorities
# (or FILE's, --ca-file). Where this machine's toolchain differs from
# BUILDINFO's, the lines are shown as facts beside the verdict. Uncommitted
# changes of this clone's scripts/ and python/, which the proof runs, are
# named before it starts. The self-test's zip Wendaro-<version>-selftest.zip,
# when it stands beside ZIP, is rebuilt and proven the same way, member for
# member and then as a file, its programs signed as the zip's DLLs
# (python/wendaro/selftest_zip.py). Not proven here: the files beside the zip
# (.sha256, .asc), which sha256sum -c and gpg --verify check against the proven
# file.
#
# A rebuild kept with --keep-rebuild proves other zips of the same commit
# with --rebuilt; such a proof is only as good as that folder, so take only a
# folder that you kept yourself.
#
# MAVEN_ZIP, the release's Wendaro-<version>-maven.zip, is read as hostile
# data the same way, before anything is built (its group must be the one
# that the zip's BUILDINFO records), and once the zip is proven compared with
# the repository that python/wendaro/maven_repo.py makes of the zip's own
# DLLs and the rebuilt commit: every member, in order, byte for byte (the
# POM, the DLLs, the sources jar and every checksum), its .asc files present
# exactly when the release is signed with OpenPGP (their content is gpg
# --verify's to check), then the file as the release's writer makes it.
#
# Exit codes: 0 the whole zip is the release of its tagged commit (and for
# --help); 1 it is not (each member that differs, is missing or is extra
# named, the first byte where the file parts, or what does not agree); 2 the
# check could not be made (usage, an unreadable file, an unknown commit, a
# failed build, a --rebuilt folder of another commit).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

untagged=0 zip_argument='' maven_argument='' ca_file='' keep_rebuild='' rebuilt=''
usage_error() {
    header_usage >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --untagged) untagged=1 ;;
    --ca-file | --keep-rebuild | --rebuilt)
        [ $# -ge 2 ] && [ -n "$2" ] || usage_error
        case $1 in
        --ca-file) ca_file=$2 ;;
        --keep-rebuild) keep_rebuild=$2 ;;
        --rebuilt) rebuilt=$2 ;;
        esac
        shift
        ;;
    -h | --help)
        header_usage
        exit 0
        ;;
    "" | -*) usage_error ;;
    *)
        if [ -z "$zip_argument" ]; then
            zip_argument=$1
        elif [ -z "$maven_argument" ]; then
            maven_argument=$1
        else
            usage_error
        fi
        ;;
    esac
    shift
done
[ -n "$zip_argument" ] || usage_error
[ -z "$keep_rebuild" ] || [ -z "$rebuilt" ] || usage_error
zip_file=$(from_caller "$zip_argument")
maven_file=
[ -z "$maven_argument" ] || maven_file=$(from_caller "$maven_argument")
[ -z "$ca_file" ] || ca_file=$(from_caller "$ca_file")
[ -z "$keep_rebuild" ] || keep_rebuild=$(from_caller "$keep_rebuild")
[ -z "$rebuilt" ] || rebuilt=$(from_caller "$rebuilt")
cd "$(dirname "$0")/.."

# The proof's git commands run with none of the clone's own commands: no
# fsmonitor, hooks, pager or external diff, and no system
# settings (the user's global ones, which change nothing git stores, stay).
export GIT_CONFIG_NOSYSTEM=1 GIT_PAGER=cat PAGER=cat GIT_TERMINAL_PROMPT=0
unset GIT_EXTERNAL_DIFF
git() {
    command git -c core.fsmonitor= -c core.hooksPath=/dev/null -c core.pager=cat \
        -c core.untrackedCache=false --no-pager "$@"
}

# The check could not be made: exit code 2, not lib.sh's 1 (release-lib.sh
# calls it too).
fail() {
    say "$@"
    exit 2
}
# The zip is not the release it claims to be.
refuse() {
    say "NOT PROVEN: $*"
    exit 1
}
. scripts/release-lib.sh
. scripts/selftest-lib.sh
rebuild_marker=.wendaro-verify-rebuild

# The scripts and Python that the proof runs are this clone's working tree.
changes=$(project_python -m wendaro.git_tree changes . scripts python) || fail "the clone's own changes cannot be listed"
if [ -n "$changes" ]; then
    while read -r line; do
        say "this clone's ${line}: the proof runs it as it stands, not as any commit has it"
    done <<<"$changes"
fi

if [ -n "$ca_file" ]; then
    [ -f "$ca_file" ] && [ -r "$ca_file" ] ||
        fail "--ca-file $(project_python -m wendaro.release_zip shown -- "$ca_file") is no file that can be read"
fi
if [ -n "$keep_rebuild" ]; then
    [ ! -e "$keep_rebuild" ] && [ ! -L "$keep_rebuild" ] ||
        fail "--keep-rebuild $(project_python -m wendaro.release_zip shown -- "$keep_rebuild") exists; it takes a new folder"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
claims=$(project_python -m wendaro.release_zip read -- "$zip_file" "$work/download.zip") || status=$?
[ "$status" = 0 ] || exit "$status"
version='' commit='' group='' project_url='' report_url=''
while read -r key value; do
    case $key in
    version) version=$value ;;
    commit) commit=$value ;;
    project) project_url=$value ;;
    reports) report_url=$value ;;
    maven-group) group=$value ;;
    esac
done <<<"$claims"
[[ $commit =~ ^[0-9a-f]{40}$ ]] && [[ $version =~ ^[0-9.]+$ ]] ||
    fail "the zip's claims could not be read"
tell "the zip claims version $version, commit $commit"
if [ -n "$maven_file" ]; then
    status=0
    maven_claims=$(project_python -m wendaro.maven_repo read "$maven_file" "$work/download-maven.zip" --group "$group") ||
        status=$?
    [ "$status" = 0 ] || exit "$status"
    maven_group='' maven_version=''
    while read -r key value; do
        case $key in
        group) maven_group=$value ;;
        version) maven_version=$value ;;
        esac
    done <<<"$maven_claims"
    tell "the Maven zip claims $maven_group:wendaro:$maven_version"
    [ "$maven_version" = "$version" ] ||
        refuse "the Maven zip is version $maven_version, but the zip says version $version"
fi

if [ "$untagged" = 1 ]; then
    git cat-file -e "$commit^{commit}" 2>/dev/null ||
        fail "commit $commit is not in the repository at $PWD"
    tell "--untagged: commit $commit is proven as it stands, without a release tag that names it; its code is built and its CMake code runs here, whatever it does"
else
    tagged=$(git rev-parse --verify -q "refs/tags/v$version^{commit}") ||
        refuse "this repository has no release tag v$version: the zip claims a version that was not released from it (in an old clone: git fetch --tags; for a commit that no tag names: --untagged)"
    # A release tag is annotated (git tag -a): a lightweight tag is anyone's
    # pointer, made without a word, and not how a release is published.
    [ "$(git cat-file -t "refs/tags/v$version")" = tag ] ||
        refuse "the tag v$version is a lightweight tag, not the annotated release tag (git tag -a) that a release is published with"
    [ "$tagged" = "$commit" ] ||
        refuse "the release tag v$version names commit $tagged, but the zip's BUILDINFO names commit $commit"
    tell "the release tag v$version names commit $commit"
fi
commit_version=$(git show "$commit:CMakeLists.txt" | project_python -m wendaro.release_zip project-version /dev/stdin) ||
    refuse "commit $commit has no project(Wendaro VERSION x.y.z) in its CMakeLists.txt"
[ "$commit_version" = "$version" ] ||
    refuse "commit $commit is version $commit_version (its CMakeLists.txt), but the zip says version $version"

# The rebuild runs the commit's CMake code in the builds' sandbox
# (scripts/release-lib.sh); where none can be made, a line says so.
release_sandbox_check
if [ -n "$rebuilt" ]; then
    [ -d "$rebuilt" ] && [ -f "$rebuilt/$rebuild_marker" ] ||
        fail "--rebuilt $(project_python -m wendaro.release_zip shown -- "$rebuilt") is no rebuild that --keep-rebuild kept (it lacks $rebuild_marker)"
    [ "$(head -n 1 "$rebuilt/buildinfo.body")" = "commit: $commit" ] ||
        fail "--rebuilt $(project_python -m wendaro.release_zip shown -- "$rebuilt") is a rebuild of another commit than $commit"
    rebuild=$rebuilt
    tell "the rebuild of commit $commit that --rebuilt names, made earlier by this command"
else
    rebuild=${keep_rebuild:-$work/rebuild}
    tell "rebuilding the release of commit $commit"
    mkdir "$rebuild"
    release_build "$commit" "$rebuild" "$project_url" "$report_url"
    if [ -n "$keep_rebuild" ]; then
        echo "A rebuild of commit $commit that scripts/verify-release.sh kept (--keep-rebuild)." >"$rebuild/$rebuild_marker"
        tell "the rebuild stays in $(project_python -m wendaro.release_zip shown -- "$rebuild") (--rebuilt proves other zips of commit $commit with it)"
    fi
fi
mkdir "$work/proof"
proof_options=(--name "$zip_argument")
[ -z "$ca_file" ] || proof_options+=(--ca-file "$ca_file")
status=0
project_python -m wendaro.zip_proof prove "$work/download.zip" "$rebuild" "$work/proof" "${proof_options[@]}" ||
    status=$?
maven_status=0
if [ -n "$maven_file" ]; then
    if [ "$status" = 0 ]; then
        project_python -m wendaro.maven_repo prove "$work/download-maven.zip" "$work/download.zip" "$rebuild/source" || maven_status=$?
    else
        tell "the Maven zip is not compared: the zip it is made of is not proven"
    fi
fi
# The self-test's zip, when it stands beside the zip, by the same rebuild.
selftest_zip="$(dirname "$zip_file")/$(project_python -m wendaro.selftest_zip name "$version")"
selftest_status=none
# A self-test's zip beside the zip that is no regular file (a named pipe) is
# a download that cannot be read.
if [ -e "$selftest_zip" ] && [ ! -f "$selftest_zip" ]; then
    fail "$(project_python -m wendaro.release_zip shown -- "$selftest_zip") is not a regular file"
fi
if [ "$status" = 0 ] && [ -f "$selftest_zip" ]; then
    tell "rebuilding the self-test of commit $commit for $(basename "$selftest_zip") beside the zip"
    [ -d "$rebuild/selftest" ] || selftest_build "$rebuild"
    selftest_status=0
    project_python -m wendaro.selftest_zip prove "$selftest_zip" "$rebuild" "$work/download.zip" || selftest_status=$?
fi
case $status in
0) tell "PROVEN: Wendaro-$version.zip is, member for member and byte for byte, the release of commit $commit" ;;
1) tell "NOT PROVEN: Wendaro-$version.zip is not the release of commit $commit (what differs is named above)" ;;
*) tell "the comparison could not be made" ;;
esac
if [ "$status" = 0 ]; then
    case $selftest_status in
    none) tell "no $(basename "$selftest_zip") beside the zip: the self-test is not proven" ;;
    0) tell "PROVEN: $(basename "$selftest_zip") is, member for member and byte for byte, the self-test of commit $commit" ;;
    *) tell "NOT PROVEN: $(basename "$selftest_zip") is not the self-test of commit $commit" ;;
    esac
fi
if [ -n "$maven_file" ] && [ "$status" = 0 ]; then
    case $maven_status in
    0) tell "PROVEN: the Maven zip is, member for member and byte for byte, the repository of Wendaro-$version.zip's DLLs and commit $commit" ;;
    1) tell "NOT PROVEN: the Maven zip is not the repository of Wendaro-$version.zip's DLLs and commit $commit (what differs is named above)" ;;
    *) tell "the Maven zip's comparison could not be made" ;;
    esac
    status=$maven_status
fi
if [ "$status" = 0 ] && [ "$selftest_status" != none ]; then
    status=$selftest_status
fi
exit "$status"
