# What the release tests share; sourced by them.
#
# release_dlls          the DLL folders a release must hold, each with the
#                       machine of its PE header (folder:machine); kept apart
#                       from scripts/release.sh's own list, which it checks
# fail MESSAGE          counts a problem and says it
# finish SUMMARY        exits 1 after any problem, else prints SUMMARY
# throwaway_repo SOURCE DEST
#                       a git repository in DEST holding SOURCE's working tree
#                       (tracked and untracked files, not the ignored ones) as
#                       one commit of a fixed time, so that the release tests
#                       release what is checked out, edits included
release_dlls=(x86:i386 x64:AMD64 arm64:ARM64)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish() {
    if [ "$failures" != 0 ]; then
        echo "$failures problems" >&2
        exit 1
    fi
    echo "$1"
}

throwaway_repo() {
    local source=$1 dest=$2
    mkdir -p "$dest"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard) |
        while IFS= read -r -d '' file; do
            [ ! -f "$source/$file" ] || printf '%s\0' "$file"
        done | (cd "$source" && xargs -0 cp --parents -t "$dest")
    (
        cd "$dest"
        export GIT_AUTHOR_NAME=Wendaro GIT_AUTHOR_EMAIL=release-test@invalid
        export GIT_COMMITTER_NAME=Wendaro GIT_COMMITTER_EMAIL=release-test@invalid
        export GIT_AUTHOR_DATE="@1767225600 +0000" GIT_COMMITTER_DATE="@1767225600 +0000"
        git init -q -b release-test
        git add -A
        git commit -q -m "the working tree under test"
    )
}

# The release's own settings never leak in from the caller's environment.
unset WENDARO_SIGN_PKCS12 WENDARO_SIGN_PASSWORD WENDARO_SIGN_TIMESTAMP_URL WENDARO_SIGN_REQUIRED \
    WENDARO_GPG_KEY WENDARO_GPG_PASSPHRASE SOURCE_DATE_EPOCH WENDARO_RELEASE_WORK
