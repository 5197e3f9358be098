#!/usr/bin/env bash
# Installs what a command of the project needs, from Debian's packages only.
# Idempotent: when everything is present it only checks and returns.
#
#   scripts/setup.sh          everything: what the tests need (the default)
#   scripts/setup.sh demo     what the demo and the benchmark need (also
#   scripts/setup.sh bench    called so): the x86 and x64 builds and Wine, no
#                             ARM64 pieces
#
# Each step prints one line: what it installs or builds and how long it took.
# apt's output and the builds' go to logs under WENDARO_CACHE (default
# facts.env's DEFAULT_CACHE), shown when a step fails. The ARM64 pieces that Debian
# has no binary package for (the unpacked ARM64 Wine, the aarch64 mingw-w64
# runtime) are scripts/setup-arm64.sh's, run last.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# LLVM_VERSION and DEFAULT_CACHE.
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
)
architectures=(i386)
if [ "$scope" = tests ]; then
    # ARM64: clang and lld of LLVM_VERSION (lld 14 writes an export table of ordinal base
    # 0), LLVM's own tools, and Wine for arm64 run through qemu.
    packages+=("clang-$LLVM_VERSION" "lld-$LLVM_VERSION" "llvm-$LLVM_VERSION" dpkg-dev ninja-build qemu-user-static binfmt-support libwine:arm64)
    # The release's Maven repository, resolved offline by a consumer's build
    # (tests/release/maven_consumer_test.py): Maven and its dependency plugin.
    packages+=(maven libmaven-dependency-plugin-java)
    architectures+=(arm64)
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

arm64_setup="$(cd "$(dirname "$0")" && pwd)/setup-arm64.sh"
finish() {
    [ "$scope" = tests ] || exit 0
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
    [ "$scope" = tests ] && command_line+=" && $arm64_setup"
    echo "setup: missing: ${missing[*]} ${missing_architectures[*]/%/ architecture}" >&2
    echo "setup: run this as root, then try again:" >&2
    echo "  sudo sh -c '$command_line'" >&2
    exit 1
fi

logs="${WENDARO_CACHE:-$DEFAULT_CACHE}/logs"
mkdir -p "$logs"

# Runs one step with its output in a log of its own; one line when it ends,
# the log's end and its name when it fails.
step() {
    local what=$1 log="$logs/$2"
    shift 2
    local started=$SECONDS
    run_logged "$log" "$@" || fail "$what failed after $((SECONDS - started)) s"
    say "$what: $((SECONDS - started)) s"
}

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
