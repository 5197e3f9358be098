#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: when everything is present it only checks and returns.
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
)

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ "$need_i386" = 0 ] && [ "${#missing[@]}" = 0 ]; then
    exit 0
fi

command_line="dpkg --add-architecture i386 && apt-get update && apt-get install -y ${packages[*]}"
# Other installs may hold the package lock for a while: wait for it.
apt_options=(-o DPkg::Lock::Timeout=900)
if [ "$(id -u)" != 0 ]; then
    echo "setup: missing: ${missing[*]:-the i386 architecture}" >&2
    echo "setup: run this as root, then try again:" >&2
    echo "  sudo sh -c '$command_line'" >&2
    exit 1
fi

echo "setup: installing ${missing[*]:-the i386 architecture}" >&2
if [ "$need_i386" = 1 ]; then
    dpkg --add-architecture i386
fi
apt-get "${apt_options[@]}" update -qq
DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y -qq "${missing[@]}" >&2
