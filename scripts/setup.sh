#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: when everything is present it only checks and returns.
# The ARM64 pieces that Debian has no binary package for (the unpacked ARM64
# Wine, the aarch64 mingw-w64 runtime) are scripts/setup-arm64.sh's, run last.
set -euo pipefail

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
    osslsigncode
    openssl
    zip
    unzip
    gnupg
    socat
    # ARM64: clang and lld 16 (lld 14 writes an export table of ordinal base
    # 0), LLVM's own tools, and Wine for arm64 run through qemu.
    clang-16
    lld-16
    llvm-16
    dpkg-dev
    ninja-build
    python3
    python3-pefile
    qemu-user-static
    binfmt-support
    libwine:arm64
)
architectures=(i386 arm64)

missing_architectures=()
for architecture in "${architectures[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        missing_architectures+=("$architecture")
    fi
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

arm64_setup="$(cd "$(dirname "$0")" && pwd)/setup-arm64.sh"
if [ "${#missing_architectures[@]}" = 0 ] && [ "${#missing[@]}" = 0 ]; then
    exec "$arm64_setup"
fi

command_line="dpkg --add-architecture i386 && dpkg --add-architecture arm64 && apt-get update"
command_line+=" && apt-get install -y --no-remove ${packages[*]} && $arm64_setup"
if [ "$(id -u)" != 0 ]; then
    echo "setup: missing: ${missing[*]} ${missing_architectures[*]/%/ architecture}" >&2
    echo "setup: run this as root, then try again:" >&2
    echo "  sudo sh -c '$command_line'" >&2
    exit 1
fi

echo "setup: installing ${missing[*]} ${missing_architectures[*]/%/ architecture}" >&2
for architecture in "${missing_architectures[@]}"; do
    dpkg --add-architecture "$architecture"
done
apt-get -o DPkg::Lock::Timeout=900 update -qq
# --no-remove: Wine for arm64 comes beside the amd64 one, never in its place.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-remove "${missing[@]}" >&2
exec "$arm64_setup"
