# Windows programs run as CTest tests under Wine.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/Wine.cmake)
#   wendaro_add_wine_test(NAME name COMMAND program [args...]
#                         [LAST_LINE text] [LABELS label...] [TIMEOUT seconds])
#
# registers the test `name`, which runs program once, with all its arguments,
# in the build folder's Wine session (scripts/wine-run.sh); program is a target
# name or a path, and arguments may hold generator expressions such as
# $<TARGET_FILE:Wendaro> (a Unix path; Wine reaches it through drive Z:).
# The program is a GoogleTest program unless LAST_LINE is given. The test
# passes only on evidence that the program ran to its end: a GoogleTest
# program's XML report lists every one of its cases as run and passed; any
# other program's last line of output is `text`. Besides, it must exit with 0,
# and Wine must report no unhandled exception: an exit code alone proves
# nothing under Wine. Each test gets the label `wine` beside its own, and
# TIMEOUT (default 120 s) bounds it.
#
# The session (one Xvfb, one persistent wineserver, the prefix
# <build>/wineprefix, all the tests' own: the demo's session is another) is the
# CTest fixture `wine_session`: the test
# wine_session_start starts it before the first Wine test and wine_session_stop
# stops it after the last, also for `ctest -R name` alone. Tests of one run
# share the session and its desktop; a test whose windows must not meet those
# of the tests running beside it makes a desktop of its own.
include_guard(GLOBAL)

# The Wine of the build's processor comes first on PATH for the session and
# every run in it: the system's for x86 and x64; for ARM64 the toolchain file
# names one (WENDARO_WINE_BIN), which runs through qemu. Which prefix and
# loader each processor's programs take there: wine_for_machine in
# scripts/lib.sh.
function(wendaro_use_build_wine test)
    if(WENDARO_WINE_BIN)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION PATH=path_list_prepend:${WENDARO_WINE_BIN})
    endif()
endfunction()

# The first run in a fresh build folder also makes the Wine prefix.
set(wendaro_wine_session_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-session.sh)
add_test(NAME wine_session_start COMMAND bash ${wendaro_wine_session_script} start ${CMAKE_BINARY_DIR})
# The prefix takes the bitness of the build's DLL (scripts/wine-session.sh).
# Every Wine test waits for it, so CTest starts it first (the highest COST).
set_tests_properties(wine_session_start PROPERTIES
    FIXTURES_SETUP wine_session LABELS wine TIMEOUT 300 COST 1000)
wendaro_use_build_wine(wine_session_start)
add_test(NAME wine_session_stop COMMAND bash ${wendaro_wine_session_script} stop ${CMAKE_BINARY_DIR})
set_tests_properties(wine_session_stop PROPERTIES
    FIXTURES_CLEANUP wine_session LABELS wine TIMEOUT 60)
wendaro_use_build_wine(wine_session_stop)

function(wendaro_add_wine_test)
    cmake_parse_arguments(PARSE_ARGV 0 WINE_TEST "" "NAME;TIMEOUT;LAST_LINE" "COMMAND;LABELS")
    if(NOT WINE_TEST_NAME OR NOT WINE_TEST_COMMAND)
        message(FATAL_ERROR "wendaro_add_wine_test needs NAME and COMMAND")
    endif()
    if(WINE_TEST_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "wendaro_add_wine_test: unknown arguments ${WINE_TEST_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT WINE_TEST_TIMEOUT)
        set(WINE_TEST_TIMEOUT 120)
    endif()

    list(POP_FRONT WINE_TEST_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    if(DEFINED WINE_TEST_LAST_LINE)
        set(evidence --last-line "${WINE_TEST_LAST_LINE}")
    else()
        set(evidence --gtest)
    endif()
    add_test(NAME ${WINE_TEST_NAME}
        COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/wine-run.sh ${evidence} ${CMAKE_BINARY_DIR}
                ${program} ${WINE_TEST_COMMAND})
    set(labels wine ${WINE_TEST_LABELS})
    set_tests_properties(${WINE_TEST_NAME} PROPERTIES
        FIXTURES_REQUIRED wine_session
        LABELS "${labels}"
        TIMEOUT ${WINE_TEST_TIMEOUT})
    wendaro_use_build_wine(${WINE_TEST_NAME})
endfunction()
