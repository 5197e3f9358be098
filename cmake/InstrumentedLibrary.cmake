# The library, winsim and the harness's fake JVM compiled again under one
# instrumentation (a sanitizer, the fuzzer's coverage), so that the tool sees
# the library's branches and memory, not only the test's:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/InstrumentedLibrary.cmake)
#   wendaro_add_instrumented_library(name flag...)
#
# makes the static libraries name (the library, as strict as its own build),
# name_winsim and name_harness, each compiled with the flags and
# -fno-omit-frame-pointer. Each test folder makes the ones it links.
include_guard(GLOBAL)

function(wendaro_add_instrumented_library name)
    set(flags ${ARGN} -fno-omit-frame-pointer)
    list(TRANSFORM WENDARO_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE library_sources)

    add_library(${name}_winsim STATIC ${WINSIM_SOURCES})
    target_link_libraries(${name}_winsim PRIVATE wendaro_warnings)
    target_include_directories(${name}_winsim PUBLIC ${PROJECT_SOURCE_DIR}/tests/winsim)
    target_compile_options(${name}_winsim PRIVATE ${flags})

    add_library(${name} STATIC ${library_sources})
    target_link_libraries(${name} PRIVATE wendaro_warnings)
    target_include_directories(${name} PUBLIC
        ${PROJECT_SOURCE_DIR}/src ${WENDARO_JNI_INCLUDE} ${WENDARO_JNI_INCLUDE}/linux)
    target_compile_options(${name} PRIVATE ${flags} -fno-exceptions -fno-rtti)
    target_link_libraries(${name} PUBLIC ${name}_winsim)

    add_library(${name}_harness STATIC ${WENDARO_HARNESS_HOST_SOURCES})
    target_link_libraries(${name}_harness PRIVATE wendaro_warnings)
    target_include_directories(${name}_harness PUBLIC
        ${WENDARO_HARNESS_DIR} ${WENDARO_JNI_INCLUDE} ${WENDARO_JNI_INCLUDE}/linux)
    target_compile_options(${name}_harness PRIVATE ${flags})
endfunction()
