# Cross toolchain for ARM64 Windows: Debian's clang and lld of LLVM_VERSION
# (facts.env, which says why), against the
# headers of mingw-w64-common and the aarch64 runtime that scripts/setup.sh
# builds from Debian's source packages into its cache folder:
#   <cache>/arm64/sysroot  the mingw-w64 CRT and import libraries, libc++,
#                          libc++abi and libunwind, the headers linked in;
#   <cache>/arm64/clang    clang's resource folder with compiler-rt's builtins.
# The cache is WENDARO_CACHE, or facts.env's DEFAULT_CACHE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

include(${CMAKE_CURRENT_LIST_DIR}/Facts.cmake)
set(wendaro_arm64_cache ${WENDARO_CACHE_FOLDER}/arm64)
if(NOT EXISTS ${wendaro_arm64_cache}/sysroot/.wendaro-ready)
    message(FATAL_ERROR "No aarch64 runtime in ${wendaro_arm64_cache}: run scripts/setup.sh")
endif()
# LLVM's own folder: llvm-windres and llvm-dlltool are not on PATH.
set(WENDARO_LLVM_BIN /usr/lib/llvm-${WENDARO_LLVM_VERSION}/bin)
set(wendaro_target aarch64-w64-mingw32)

set(CMAKE_C_COMPILER ${WENDARO_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${WENDARO_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${wendaro_target})
set(CMAKE_CXX_COMPILER_TARGET ${wendaro_target})
set(CMAKE_RC_COMPILER ${WENDARO_LLVM_BIN}/llvm-windres)
# Its preprocessor (clang) finds the headers of the sysroot like the compilers.
set(CMAKE_RC_FLAGS_INIT "--target=${wendaro_target} --preprocessor-arg=--sysroot=${wendaro_arm64_cache}/sysroot")
set(CMAKE_AR ${WENDARO_LLVM_BIN}/llvm-ar)
set(CMAKE_RANLIB ${WENDARO_LLVM_BIN}/llvm-ranlib)
set(CMAKE_SYSROOT ${wendaro_arm64_cache}/sysroot)

set(CMAKE_C_FLAGS_INIT "-resource-dir=${wendaro_arm64_cache}/clang")
set(CMAKE_CXX_FLAGS_INIT "-resource-dir=${wendaro_arm64_cache}/clang -stdlib=libc++")
# The programs link the runtime statically; the DLLs here link none
# (-nostdlib), so there the runtime choices among the compile flags, which
# CMake passes to every link, are unused on purpose.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -rtlib=compiler-rt -unwindlib=libunwind")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")

set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The ARM64 Wine that runs the tests (cmake/Wine.cmake puts it first on PATH).
set(WENDARO_WINE_BIN ${WENDARO_ARM64_WINE_BIN})
