#!/usr/bin/env bash
# Installs what a command of the project needs: Debian's binary packages, the
# ARM64 runtime built from Debian's source packages (setup-arm64.sh) and the
# one npm package Debian lacks (below).
# Idempotent: when everything is present it only checks and returns.
#
#   scripts/setup.sh          everything: what the tests need (the default)
#   scripts/setup.sh demo     what the demo and the benchmark need (also
#   scripts/setup.sh bench    called so): the x86 and x64 builds and Wine, no
#                             ARM64 pieces
#
# The tests also read the CI workflow with its host's own parser, an npm
# package that Debian lacks: npm ci of tests/docs/workflow/package-lock.json
# into WENDARO_CACHE/npm (node and npm from Debian when the machine has none).
#
# Each step prints one line: what it installs or builds and how long it took.
# apt's output and the builds' go to logs under WENDARO_CACHE (default
# facts.env's DEFAULT_CACHE), shown when a step fails. The ARM64 pieces that Debian
# has no binary package for (the unpacked ARM64 Wine, the aarch64 mingw-w64
# runtime) are scripts/setup-arm64.sh's, run last.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# LLVM_VERSION and DEFAULT_CACHE.
# shellcheck source=../facts.env
. "$wendaro_root/facts.env"

usage() {
    header_usage >&2
    exit 2
}
scope=tests
case "${1-}" in
"") [ $# = 0 ] || usage ;;
demo | bench)
    [ $# = 1 ] || usage
    scope=demo
    ;;
-h | --help)
    header_usage
    exit 0
    ;;
*) usage ;;
esac

# The x86 and x64 builds, Wine, the JVM tests, the release.
packages=(
    cmake
    g++
    g++-mingw-w64-i686
    g++-mingw-w64-x86-64
    wine
    wine32:i386
    wine64
    xvfb
    xauth
    openjdk-17-jdk-headless
    googletest
    junit5
    clang
    libclang-rt-14-dev
    python3
    python3-pefile
    osslsigncode
    openssl
    zip
    unzip
    gnupg
    bubblewrap
)
architectures=(i386)
if [ "$scope" = tests ]; then
    # ARM64: clang and lld of LLVM_VERSION (lld 14 writes an export table of ordinal base
    # 0), LLVM's own tools, and Wine for arm64 run through qemu.
    packages+=("clang-$LLVM_VERSION" "lld-$LLVM_VERSION" "llvm-$LLVM_VERSION" dpkg-dev ninja-build qemu-user-static binfmt-support libwine:arm64)
    # The release's Maven repository, resolved offline by a consumer's build
    # (tests/release/maven_consumer_test.py) and by the user README's Maven
    # and Gradle snippets (tests/release/snippet_test.py): Maven and its
    # dependency plugin, Gradle 4.4.
    packages+=(maven libmaven-dependency-plugin-java gradle)
    # The tree's lint (tests/lint): shellcheck, clang-format, and pytest that runs them.
    packages+=(shellcheck clang-format python3-pytest)
    # The readers a user unpacks a download with, which must give the same
    # files of every zip the verifier proves (tests/release/zip_readers.py).
    packages+=(p7zip-full libarchive-tools)
    architectures+=(arm64)
    # A node of another origin (one that brings its own npm) is used as it is.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        packages+=(nodejs npm)
    fi
fi

# dpkg's answers are read whole before they are looked at: with pipefail, a
# grep -q that stops at its first match could make dpkg's write fail and a
# present piece look missing.
missing_architectures=()
foreign_architectures=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
for architecture in "${architectures[@]}"; do
    if [[ $foreign_architectures != *" $architecture "* ]]; then
        missing_architectures+=("$architecture")
    fi
done

missing=()
for package in "${packages[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" != "install ok installed" ]; then
        missing+=("$package")
    fi
done

logs="${WENDARO_CACHE:-$DEFAULT_CACHE}/logs"

# Runs one step with its output in a log of its own; one line when it ends,
# the log's end and its name when it fails.
step() {
    local what=$1 log="$logs/$2"
    shift 2
    local started=$SECONDS
    run_logged "$log" "$@" || fail "$what failed after $((SECONDS - started)) s"
    say "$what: $((SECONDS - started)) s"
}

setup_self="$(cd "$(dirname "$0")" && pwd)/setup.sh"
arm64_setup="$(cd "$(dirname "$0")" && pwd)/setup-arm64.sh"
npm_lock="$(cd "$(dirname "$0")/.." && pwd)/tests/docs/workflow/package-lock.json"
npm_folder="${WENDARO_CACHE:-$DEFAULT_CACHE}/npm"
# The lock that the folder was installed from is its stamp.
npm_ready() {
    cmp -s "$npm_lock" "$npm_folder/.wendaro-ready"
}
install_npm_packages() {
    # Only a folder that this set-up made is emptied.
    if [ -e "$npm_folder" ]; then
        [ -f "$npm_folder/.wendaro-npm" ] || {
            say "$npm_folder exists and is not the set-up's (it lacks .wendaro-npm): move it away"
            return 1
        }
        rm -rf "$npm_folder"
    fi
    mkdir -p "$npm_folder"
    echo "The workflow parser of scripts/setup.sh, which replaces this folder when its lock changes." >"$npm_folder/.wendaro-npm"
    cp "$npm_lock" "$(dirname "$npm_lock")/package.json" "$npm_folder/"
    (cd "$npm_folder" && npm ci --ignore-scripts --no-audit --no-fund) && cp "$npm_lock" "$npm_folder/.wendaro-ready"
}
finish() {
    [ "$scope" = tests ] || exit 0
    if ! npm_ready; then
        if [ "$(id -u)" != 0 ]; then
            say "the workflow parser in $npm_folder is missing or out of date; run this as root, then try again:"
            echo "  su -c '$setup_self'" >&2
            say "or, where sudo is set up:"
            echo "  sudo $setup_self" >&2
            exit 1
        fi
        step "npm ci of the workflow parser into $npm_folder" npm.log install_npm_packages
    fi
    exec "$arm64_setup"
}
if [ "${#missing_architectures[@]}" = 0 ] && [ "${#missing[@]}" = 0 ]; then
    finish
fi

if [ "$(id -u)" != 0 ]; then
    command_line=""
    for architecture in "${architectures[@]}"; do
        command_line+="dpkg --add-architecture $architecture && "
    done
    command_line+="apt-get update && apt-get install -y --no-remove ${packages[*]}"
    # Then the set-up itself, for what Debian has no package of.
    [ "$scope" = tests ] && command_line+=" && $setup_self"
    say "missing: ${missing[*]} ${missing_architectures[*]/%/ architecture}"
    # A Debian system need not have sudo; su is always there.
    say "run this as root (in a root shell: bash scripts/setup.sh as it stands), then try again:"
    echo "  su -c '$command_line'" >&2
    say "or, where sudo is set up:"
    echo "  sudo sh -c '$command_line'" >&2
    exit 1
fi

add_architectures() {
    for architecture in "${missing_architectures[@]}"; do
        dpkg --add-architecture "$architecture"
    done
}
if [ "${#missing_architectures[@]}" != 0 ]; then
    step "dpkg --add-architecture ${missing_architectures[*]}" dpkg-architecture.log add_architectures
fi
# apt waits for a lock that another install holds rather than failing.
step "apt-get update" apt-update.log apt-get -o DPkg::Lock::Timeout=900 update
# --no-remove: Wine for arm64 comes beside the amd64 one, never in its place.
step "apt-get install of ${#missing[@]} package(s) (${missing[*]})" apt-install.log \
    env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-remove "${missing[@]}"
finish
