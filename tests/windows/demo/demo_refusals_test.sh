#!/usr/bin/env bash
# scripts/demo.sh refuses each wrong command line with exit code 2 and a
# "demo: " line before it installs, builds or starts anything. The build
# folder is placed under a file, so that a command line it lets through fails
# at its first mkdir instead of building.
set -uo pipefail
demo="$(dirname "$0")/../../../scripts/demo.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/not-a-folder"
export WENDARO_BUILD_DIR="$scratch/not-a-folder/build"

failures=0
check() {
    local why=$1
    shift
    local output code
    output=$(bash "$demo" "$@" 2>&1)
    code=$?
    if [ "$code" != 2 ] || [[ $output != "demo: "* ]] || [ "$(wc -l <<<"$output")" != 1 ]; then
        echo "FAIL $why: exit code $code (2 expected), output:"
        sed 's/^/    /' <<<"$output"
        failures=$((failures + 1))
    else
        echo "ok   $why: $output"
    fi
}

check "unknown command" writ A B C 1 D
check "empty command with arguments" "" x
check "write with four arguments" write HKEY_CURRENT_USER Software Name 1
check "write with six arguments" write HKEY_CURRENT_USER Software Name 1 D E
check "sigtest with an argument" sigtest now
check "KIND with a space in front" write HKEY_CURRENT_USER Software Name " 2" D
check "KIND with a space behind" write HKEY_CURRENT_USER Software Name "2 " D
check "KIND empty" write HKEY_CURRENT_USER Software Name "" D
check "KIND a sign alone" write HKEY_CURRENT_USER Software Name - D
check "KIND in hexadecimal" write HKEY_CURRENT_USER Software Name 0x1F D
check "KIND above the largest int" write HKEY_CURRENT_USER Software Name 2147483648 D
check "KIND below the least int" write HKEY_CURRENT_USER Software Name -2147483649 D
check "KIND of eleven digits" write HKEY_CURRENT_USER Software Name 99999999999 D

# And a KIND that Java takes goes on to the build, whose folder cannot be made.
for kind in 2 -2147483648 +2147483647 007; do
    output=$(bash "$demo" write HKEY_CURRENT_USER Software Name "$kind" D 2>&1)
    code=$?
    if [ "$code" = 2 ] || [[ $output == *"demo: KIND"* ]]; then
        echo "FAIL KIND $kind refused (exit code $code): $output"
        failures=$((failures + 1))
    else
        echo "ok   KIND $kind taken (exit code $code at the build folder)"
    fi
done

[ -e "$WENDARO_BUILD_DIR" ] && { echo "FAIL a build folder was made"; failures=$((failures + 1)); }
echo "$failures of 17 command lines not handled as they should be"
[ "$failures" = 0 ]
