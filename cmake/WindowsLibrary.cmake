# Wendaro.dll for 32-bit x86, x64 or ARM64 Windows from the same sources: no C
# runtime, exactly the three exports of the .def file, importing only
# KERNEL32, USER32 and ADVAPI32, and the same bytes from every build of one
# commit.
#
# What differs between the targets lives here, chosen by the processor; ARM64
# is the x64 DLL for another processor (the same .def; the same registry view,
# src/registry/registry.h):
# - the .def file: a 32-bit JVM looks the natives up by their __stdcall
#   decorated names (_Name@8), a 64-bit JVM by the plain names;
# - the entry point's symbol: _DllMain@12 on i686, DllMain on x86-64 and ARM64;
# - HIGH_ENTROPY_VA, which only a 64-bit image can have, and NO_SEH, which
#   only a 32-bit one needs: an x86 image tells Windows where its exception
#   handlers are (a SafeSEH table) or that it has none, and the library has none;
# - the processor named in the version resource's FileDescription;
# - the compiler's helper library: gcc's for mingw-w64 (nothing of it is
#   linked today, and the link would name what is), none with clang, whose
#   ARM64 code needs neither helpers nor __chkstk;
# - unwind data: x86-64 Windows walks the stack through every frame by the
#   image's .pdata (an exception raised in the JVM below a native is dispatched
#   through it), so the 64-bit DLL keeps its unwind tables; on i686 they would
#   only be DWARF tables that nothing reads;
# -Os, chosen by the benchmark: the smallest DLL, with no ratio to the raw
# Windows calls that differs between the levels beyond the spread between
# runs; the library's own code is nanoseconds next to the system calls it
# makes. The figures are in docs/performance.md; scripts/bench.sh levels
# measures them again.
set(WENDARO_DLL_OPTIMIZATION -Os CACHE STRING "Optimisation level of Wendaro.dll in a Release build")

# The project's work on PE images (python/wendaro/pe.py: the CheckSum after
# lld's link, the PE check, the benchmark's import list) runs on Debian's
# python3 with python3-pefile; a python3 earlier on the PATH without it (a
# virtual environment, say) is passed over.
function(wendaro_python_has_pefile result candidate)
    execute_process(COMMAND ${candidate} -c "import pefile"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()
# A build folder of before keeps the python3 it found then: it must do too.
set(cached_python_usable TRUE)
if(WENDARO_PYTHON)
    wendaro_python_has_pefile(cached_python_usable ${WENDARO_PYTHON})
endif()
if(NOT cached_python_usable)
    unset(WENDARO_PYTHON CACHE)
endif()
find_program(WENDARO_PYTHON python3 VALIDATOR wendaro_python_has_pefile)
if(NOT WENDARO_PYTHON)
    message(FATAL_ERROR "no python3 with the pefile module on the PATH: "
                        "install Debian's python3-pefile (scripts/setup.sh does)")
endif()
set(WENDARO_PYTHONPATH ${CMAKE_CURRENT_SOURCE_DIR}/python)

# This build's processor: the row of processors.tsv of its toolchain file.
include(${CMAKE_CURRENT_LIST_DIR}/Processors.cmake)
wendaro_processor_of_toolchain(WENDARO_PROCESSOR)
set(WENDARO_MACHINE ${WENDARO_PROCESSOR_${WENDARO_PROCESSOR}_pe_machine})
set(WENDARO_PROCESSOR_NAME ${WENDARO_PROCESSOR_${WENDARO_PROCESSOR}_label})
if(WENDARO_PROCESSOR_${WENDARO_PROCESSOR}_bits EQUAL 64)
    set(WENDARO_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/Wendaro64.def)
    set(wendaro_entry DllMain)
    set(wendaro_bitness_link_options -Wl,--high-entropy-va)
    set(wendaro_bitness_compile_options "")
else()
    set(WENDARO_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/Wendaro.def)
    set(wendaro_entry _DllMain@12)
    set(wendaro_bitness_link_options -Wl,--no-seh)
    set(wendaro_bitness_compile_options -fno-asynchronous-unwind-tables)
endif()
if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    set(wendaro_helper_libraries "")
else()
    set(wendaro_helper_libraries -static-libgcc gcc)
endif()

enable_language(RC)
configure_file(src/bridge/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)

add_library(Wendaro SHARED
    ${WENDARO_SOURCES}
    src/bridge/dllmain.cpp
    ${WENDARO_DEF_FILE}
    ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
target_link_libraries(Wendaro PRIVATE wendaro_warnings)
set_target_properties(Wendaro PROPERTIES
    PREFIX ""
    OUTPUT_NAME Wendaro
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Our jni_md.h comes before the JDK's include folder; the JDK's linux/ folder
# is never on this path.
target_include_directories(Wendaro PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows-jni
    ${WENDARO_JNI_INCLUDE})

target_compile_options(Wendaro PRIVATE
    -fno-exceptions -fno-rtti -fno-stack-protector -fno-threadsafe-statics
    # The compiler's ident string would stand in .rdata once per source file.
    -fno-ident
    ${wendaro_bitness_compile_options}
    $<$<CONFIG:Release>:${WENDARO_DLL_OPTIMIZATION}>
    # No build folder may stand in the bytes.
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
# -nostdlib keeps the C and C++ runtimes out: a default link would import
# msvcrt.dll and libgcc_s_*.dll, which a bare machine may lack.
# --no-insert-timestamp leaves the COFF and export-directory time stamps 0, and
# -s drops the COFF symbol table (half of the file, and nothing the loader
# reads), so that one commit always gives the same bytes. Every linker warning
# is an error: a misspelt entry point, say, only warns and leaves a DLL that
# has none.
target_link_options(Wendaro PRIVATE
    -nostdlib
    -Wl,--fatal-warnings
    -Wl,-e,${wendaro_entry}
    -Wl,--dynamicbase -Wl,--nxcompat ${wendaro_bitness_link_options}
    -Wl,--no-insert-timestamp -s)
target_link_libraries(Wendaro PRIVATE kernel32 user32 advapi32 ${wendaro_helper_libraries})

# lld leaves the header's CheckSum 0 where GNU ld writes the image's checksum,
# and osslsigncode writes it whenever it adds or removes a signature: without
# it, a signed ARM64 DLL with its signature removed would not be the unsigned
# one, and no shipped DLL would match its rebuild.
if(WENDARO_MACHINE STREQUAL "ARM64")
    add_custom_command(TARGET Wendaro POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${WENDARO_PYTHONPATH}
                ${WENDARO_PYTHON} -m wendaro.pe write-checksum $<TARGET_FILE:Wendaro>
        VERBATIM)
endif()

# The Windows programs that a release ships beside the DLLs (the self-test's,
# tests/selftest) give the same bytes from every build of one commit too: no
# build folder in their bytes (the source and build folders are mapped to "."
# in every Windows target, so also in the libraries they link), no time
# stamps, no symbol table. Their CheckSum, which lld leaves 0, is written when
# the self-test's folder is laid out.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
function(wendaro_reproducible_program target)
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp -s)
endfunction()
