# The library's own declarations of its three natives (src/bridge/wendaro.h)
# against the header that javac -h writes for the class users declare
# (java/): the library's build stops when the two differ. Every build that
# compiles the natives takes this check, each with its own compiler and jni.h:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/JniDeclarations.cmake)
#   wendaro_check_jni_declarations(Wendaro jni-include-folder...)
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Facts.cmake)

set(WENDARO_JAVA_CLASS_SOURCE "${PROJECT_SOURCE_DIR}/java/${WENDARO_JAVA_CLASS_PATH}")

function(wendaro_check_jni_declarations target)
    set(out "${CMAKE_BINARY_DIR}/jni-declarations")
    # Whatever a previous build left in the folder must not survive into a run.
    add_custom_command(
        OUTPUT "${out}/include/${WENDARO_JNI_HEADER}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${out}/classes" "${out}/include"
        COMMAND "${WENDARO_JAVAC}" --release 8 -encoding UTF-8 -d "${out}/classes" -h "${out}/include"
                "${WENDARO_JAVA_CLASS_SOURCE}"
        DEPENDS "${WENDARO_JAVA_CLASS_SOURCE}"
        COMMENT "javac -h: the natives that the Java class declares"
        VERBATIM)
    add_custom_target(${target}_jni_header DEPENDS "${out}/include/${WENDARO_JNI_HEADER}")
    add_library(${target}_jni_declarations OBJECT
        "${PROJECT_SOURCE_DIR}/cmake/jni-declarations/declarations_agree.c")
    target_link_libraries(${target}_jni_declarations PRIVATE wendaro_warnings)
    add_dependencies(${target}_jni_declarations ${target}_jni_header)
    target_include_directories(${target}_jni_declarations PRIVATE
        "${out}/include" "${PROJECT_SOURCE_DIR}/src" ${ARGN})
    add_dependencies(${target} ${target}_jni_declarations)
endfunction()
