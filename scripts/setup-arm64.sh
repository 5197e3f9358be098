#!/usr/bin/env bash
# The ARM64 part of the set-up (scripts/setup.sh installs the Debian packages
# first, then runs this): what Debian has no binary package for, made from
# Debian's own packages, once per machine, in a cache folder of our own,
# WENDARO_CACHE (default: facts.env's DEFAULT_CACHE):
#
#   arm64/wine     Debian's wine64:arm64, unpacked with dpkg-deb beside the
#                  amd64 one (both cannot be installed: they share a name);
#                  it uses the installed libwine:arm64 through two links, and
#                  bin/ holds its wine, wineserver and wineboot;
#   arm64/sysroot  the aarch64-w64-mingw32 runtime of the Windows test
#                  programs: the mingw-w64 CRT, built with LLVM_VERSION's clang from
#                  Debian's mingw-w64 source package against the headers of
#                  mingw-w64-common, and libunwind, libc++abi and libc++ from
#                  Debian's llvm-toolchain-N source package;
#   arm64/clang    a clang resource folder: that clang's own headers and the
#                  compiler-rt builtins for aarch64 Windows from the same
#                  source package.
#
# It also lets the kernel run arm64 Linux programs through qemu (binfmt).
# Idempotent: when everything is there it only checks and returns.
set -euo pipefail

# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# LLVM_VERSION and DEFAULT_CACHE.
# shellcheck source=../facts.env
. "$wendaro_root/facts.env"
cache=${WENDARO_CACHE:-$DEFAULT_CACHE}
arm64="$cache/arm64"
triple=aarch64-w64-mingw32
llvm_bin=/usr/lib/llvm-$LLVM_VERSION/bin
mingw_headers=/usr/share/mingw-w64/include

log() {
    echo "setup-arm64: [$SECONDS s] $*" >&2
}

# apt's output goes to a log of its own, as scripts/setup.sh keeps it; its
# end and its name are shown when the command fails.
logs="$cache/logs"
logged() {
    local log="$logs/$1"
    shift
    run_logged "$log" "$@"
}

version_of() {
    dpkg-query -W -f='${Version}' "$1"
}

source_version_of() {
    dpkg-query -W -f='${source:Version}' "$1"
}

# What each part is made from; a part whose stamp says otherwise is made anew.
# The recipe number counts changes to how a part is made.
wine_stamp="wine64:arm64 $(version_of libwine:arm64) recipe 1"
runtime_stamp="mingw-w64 $(source_version_of mingw-w64-common) llvm-toolchain-$LLVM_VERSION $(source_version_of "clang-$LLVM_VERSION") recipe 1"

binfmt_ready() {
    grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null
}
wine_ready() {
    [ "$(cat "$arm64/wine/.wendaro-ready" 2>/dev/null)" = "$wine_stamp" ]
}
runtime_ready() {
    [ "$(cat "$arm64/sysroot/.wendaro-ready" 2>/dev/null)" = "$runtime_stamp" ] &&
        [ "$(cat "$arm64/clang/.wendaro-ready" 2>/dev/null)" = "$runtime_stamp" ]
}

if binfmt_ready && wine_ready && runtime_ready; then
    exit 0
fi
if [ "$(id -u)" != 0 ]; then
    log "the ARM64 Wine or runtime in $arm64 is missing or out of date; run this as root, then try again:"
    log "  su -c '$(cd "$(dirname "$0")" && pwd)/setup.sh'   (or, where sudo is set up: sudo $(cd "$(dirname "$0")" && pwd)/setup.sh)"
    exit 1
fi

mkdir -p "$arm64"
exec 9>"$arm64/.lock"
flock 9

if ! binfmt_ready; then
    log "letting qemu run arm64 programs (update-binfmts)"
    update-binfmts --enable qemu-aarch64
fi

# --- the ARM64 Wine -----------------------------------------------------------
make_wine() {
    local work root version
    version=$(version_of libwine:arm64)
    log "unpacking wine64:arm64 $version into $arm64/wine"
    work=$(mktemp -d "$arm64/wine-work.XXXXXX")
    (cd "$work" && logged arm64-wine-download.log apt-get download -q -o APT::Sandbox::User=root "wine64:arm64=$version")
    root="$work/root"
    dpkg-deb -x "$work"/wine64_*_arm64.deb "$root"
    # The loader finds its DLLs and data relative to itself: in the installed
    # libwine:arm64 and the shared data of Wine.
    rm -rf "$root/usr/lib/aarch64-linux-gnu" "$root/usr/share/wine"
    ln -s /usr/lib/aarch64-linux-gnu "$root/usr/lib/aarch64-linux-gnu"
    ln -s /usr/share/wine "$root/usr/share/wine"
    mkdir -p "$root/bin"
    cat >"$root/bin/wine" <<'EOF'
#!/bin/sh
# The ARM64 Wine (scripts/setup-arm64.sh), run through qemu.
root=$(cd "$(dirname "$0")/.." && pwd)
export WINELOADER="$root/usr/lib/wine/wine64"
export WINESERVER="${WINESERVER:-$root/usr/lib/wine/wineserver64}"
exec "$WINELOADER" "$@"
EOF
    cat >"$root/bin/wineserver" <<'EOF'
#!/bin/sh
# The ARM64 Wine's server (scripts/setup-arm64.sh), run through qemu.
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/usr/lib/wine/wineserver64" "$@"
EOF
    cat >"$root/bin/wineboot" <<'EOF'
#!/bin/sh
exec "$(dirname "$0")/wine" wineboot.exe "$@"
EOF
    chmod 0755 "$root/bin/wine" "$root/bin/wineserver" "$root/bin/wineboot"
    echo "$wine_stamp" >"$root/.wendaro-ready"
    rm -rf "$arm64/wine"
    mv "$root" "$arm64/wine"
    rm -rf "$work"
}

# --- the aarch64 mingw-w64 runtime ------------------------------------------
# Debian's source packages, fetched with an apt of our own whose deb-src
# entries are those of the machine's Debian sources: the system's apt
# configuration stays as it is.
fetch_sources() {
    local work=$1 apt="$1/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    apt-cache policy | awk '
        /^ *[0-9]+ [a-z]+:\/\// { uri = $2; split($3, place, "/"); suite = place[1]; component = place[2]; next }
        /^ *release / && uri != "" {
            if ($0 ~ /[ ,]o=Debian(,|$)/ && component != "") print "deb-src " uri " " suite " " component
            uri = ""
        }' | sort -u >"$apt/sources.list"
    if [ ! -s "$apt/sources.list" ]; then
        log "no Debian source among the machine's apt sources"
        return 1
    fi
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root
        -o Acquire::Languages=none)
    logged arm64-sources-update.log apt-get -q "${options[@]}" update
    (cd "$work" && logged arm64-sources-download.log apt-get -q "${options[@]}" source --download-only \
        "mingw-w64=$(source_version_of mingw-w64-common)" \
        "llvm-toolchain-$LLVM_VERSION=$(source_version_of "clang-$LLVM_VERSION")")
}

# One CMake part of the runtime: configured with make_runtime's cmake_common
# and the options given, built and installed, in the work folder's NAME and
# NAME.log; on failure the log's end is shown.
runtime_part() {
    local name=$1 source=$2
    shift 2
    {
        cmake -S "$source" -B "$work/$name" "${cmake_common[@]}" "$@" &&
            cmake --build "$work/$name" -j"$jobs" &&
            cmake --install "$work/$name"
    } >"$work/$name.log" 2>&1 || {
        tail -n 30 "$work/$name.log" >&2
        return 1
    }
}

make_runtime() {
    local work sysroot resource jobs
    # At most six jobs: the machine may be shared.
    jobs=$(nproc)
    [ "$jobs" -le 6 ] || jobs=6
    # One name on every machine (the lock above keeps it ours), so that the
    # libraries are made alike everywhere.
    work="$arm64/runtime-work"
    rm -rf "$work"
    mkdir -p "$work"
    sysroot="$work/sysroot"
    resource="$work/clang"
    log "building the $triple runtime from Debian's source packages in $work"
    fetch_sources "$work"

    # The sysroot: Debian's mingw-w64 headers where clang looks for them, the
    # libraries made here beside them. clang's own headers in the resource
    # folder, where the builtins go.
    mkdir -p "$sysroot/$triple" "$sysroot/lib" "$sysroot/include" "$resource"
    ln -s "$mingw_headers" "$sysroot/$triple/include"
    ln -s "$(cd "$llvm_bin/../lib/clang"/*/include && pwd)" "$resource/include"

    # One compiler command for every part, as the project's toolchain file
    # uses it (cmake/clang-aarch64.cmake).
    mkdir -p "$work/bin"
    for tool in clang clang++; do
        cat >"$work/bin/$triple-$tool" <<EOF
#!/bin/sh
exec $llvm_bin/$tool --target=$triple --sysroot=$sysroot -resource-dir=$resource \
    -fuse-ld=lld -rtlib=compiler-rt -unwindlib=libunwind -stdlib=libc++ "\$@"
EOF
        chmod 0755 "$work/bin/$triple-$tool"
    done
    local cc="$work/bin/$triple-clang" cxx="$work/bin/$triple-clang++"
    local tools=(AR="$llvm_bin/llvm-ar" RANLIB="$llvm_bin/llvm-ranlib" DLLTOOL="$llvm_bin/llvm-dlltool")

    # The CRT: startup code, the C library over msvcrt.dll, import libraries.
    log "mingw-w64 CRT"
    # dpkg-source checks the files' sums; it cannot check the .dsc's
    # signature (no keyring), but apt checked the files against the signed
    # Sources index when it fetched them.
    (cd "$work" && dpkg-source -x mingw-w64_*.dsc mingw-w64 >"$work/unpack.log" 2>&1) || {
        cat "$work/unpack.log" >&2
        return 1
    }
    mkdir -p "$work/crt"
    (cd "$work/crt" &&
        "$work/mingw-w64/mingw-w64-crt/configure" -q --host=$triple --prefix="$sysroot" \
            --enable-libarm64 --disable-lib32 --disable-lib64 --with-default-msvcrt=msvcrt \
            CC="$cc" CXX="$cxx" "${tools[@]}" &&
        make -s -j"$jobs" && make -s install) >"$work/crt.log" 2>&1 || {
        tail -n 30 "$work/crt.log" >&2
        return 1
    }

    # From the LLVM sources only the runtimes' folders and the CMake modules
    # they use (every cmake/ folder, llvm/cmake among them).
    log "LLVM runtimes: unpacking"
    mkdir -p "$work/llvm"
    tar -xf "$work/llvm-toolchain-${LLVM_VERSION}_"*.orig.tar.xz -C "$work/llvm" --strip-components=1 \
        --wildcards --exclude='*/test/*' \
        '*/cmake/*' '*/runtimes/*' '*/llvm/utils/llvm-lit/*' \
        '*/compiler-rt/*' '*/libunwind/*' '*/libcxxabi/*' '*/libcxx/*'
    local cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows
        -DCMAKE_SYSTEM_PROCESSOR=ARM64
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_ASM_COMPILER="$cc"
        -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_CXX_COMPILER_WORKS=ON
        -DCMAKE_AR="$llvm_bin/llvm-ar" -DCMAKE_RANLIB="$llvm_bin/llvm-ranlib")

    log "compiler-rt builtins"
    runtime_part builtins "$work/llvm/compiler-rt/lib/builtins" \
        -DCMAKE_C_COMPILER_TARGET=aarch64-w64-windows-gnu -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON \
        -DCMAKE_INSTALL_PREFIX="$resource" || return 1

    log "libunwind, libc++abi, libc++"
    runtime_part runtimes "$work/llvm/runtimes" \
        -DCMAKE_CXX_COMPILER_TARGET=aarch64-w64-windows-gnu -DCMAKE_INSTALL_PREFIX="$sysroot" \
        -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
        -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF \
        -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_SHARED=OFF \
        -DLIBCXXABI_LIBDIR_SUFFIX="" \
        -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
        -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_LIBDIR_SUFFIX="" -DLIBCXX_INCLUDE_TESTS=OFF \
        -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF || return 1

    # The work folder's path stands only in the libraries' debug records,
    # which nothing reads: the parts move into place whole.
    echo "$runtime_stamp" >"$sysroot/.wendaro-ready"
    echo "$runtime_stamp" >"$resource/.wendaro-ready"
    rm -rf "$arm64/sysroot" "$arm64/clang"
    mv "$sysroot" "$arm64/sysroot"
    mv "$resource" "$arm64/clang"
    rm -rf "$work"
}

# (Called as commands, not in a condition, so that a failing step stops them.)
if ! wine_ready; then
    make_wine
fi
if ! runtime_ready; then
    make_runtime
fi
log "ready: $arm64"
