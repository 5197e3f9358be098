# The project's warnings, set once: every target of ours links
# wendaro_warnings (GoogleTest, built from Debian's sources beside the tests,
# does not), and every warning is an error. wendaro_require_warnings(), at the
# end of the top-level CMakeLists.txt, fails the configure for a target of
# ours that does not link it.
include_guard(GLOBAL)

add_library(wendaro_warnings INTERFACE)
# C and C++ only: the version resource's compiler takes no such flags.
target_compile_options(wendaro_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)

function(wendaro_require_warnings directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(linked ${target} LINK_LIBRARIES)
            if(NOT "wendaro_warnings" IN_LIST linked)
                message(FATAL_ERROR "${target} (${directory}) does not link wendaro_warnings")
            endif()
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
        if(ours)
            wendaro_require_warnings("${subdirectory}")
        endif()
    endforeach()
endfunction()
