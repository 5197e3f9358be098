# The facts of facts.env as CMake variables WENDARO_<KEY>, and what follows
# from them; a toolchain file may include this too, before project().
include_guard(GLOBAL)

get_filename_component(wendaro_facts_file "${CMAKE_CURRENT_LIST_DIR}/../facts.env" ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wendaro_facts_file}")
file(STRINGS "${wendaro_facts_file}" wendaro_fact_lines REGEX "^[A-Z_0-9]+=")
foreach(line IN LISTS wendaro_fact_lines)
    string(FIND "${line}" "=" at)
    string(SUBSTRING "${line}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${line}" ${at} -1 value)
    set(WENDARO_${key} "${value}")
endforeach()

string(REPLACE "." "/" WENDARO_JAVA_CLASS_PATH "${WENDARO_JAVA_CLASS}")
set(WENDARO_JAVA_CLASS_PATH "${WENDARO_JAVA_CLASS_PATH}.java")
string(REPLACE "." "_" WENDARO_JNI_HEADER "${WENDARO_JAVA_CLASS}")
set(WENDARO_JNI_HEADER "${WENDARO_JNI_HEADER}.h")
if(DEFINED ENV{WENDARO_CACHE})
    set(WENDARO_CACHE_FOLDER "$ENV{WENDARO_CACHE}")
else()
    set(WENDARO_CACHE_FOLDER "${WENDARO_DEFAULT_CACHE}")
endif()
# The ARM64 Wine that scripts/setup.sh unpacks there, which runs through qemu.
set(WENDARO_ARM64_WINE_BIN "${WENDARO_CACHE_FOLDER}/arm64/wine/bin")

# The copyright line, whose one home is NOTICE (beside LICENSE; the release
# packs both), as WENDARO_COPYRIGHT: the DLLs' version resource carries it.
get_filename_component(wendaro_notice_file "${CMAKE_CURRENT_LIST_DIR}/../NOTICE" ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wendaro_notice_file}")
file(STRINGS "${wendaro_notice_file}" WENDARO_COPYRIGHT REGEX "^Copyright ")
# It stands in a resource script's string: one line of plain characters.
if(NOT WENDARO_COPYRIGHT MATCHES "^Copyright [A-Za-z0-9 .,()-]+$")
    message(FATAL_ERROR "NOTICE holds no one line 'Copyright ...' of letters, digits and .,()- alone")
endif()

# The value of `const TYPE NAME = VALUE;` in a C header: a constant whose
# home is the code that uses it, read where CMake needs it too.
function(wendaro_c_constant out header name)
    file(STRINGS "${header}" lines REGEX "[ \t]${name} = [^;]+;")
    list(LENGTH lines count)
    # file(STRINGS) writes the line's ";" as "\;", a list's escape.
    if(NOT count EQUAL 1 OR NOT lines MATCHES "[ \t]${name} = ([^;\\\\]+)\\\\?;")
        message(FATAL_ERROR "${name} is not defined once in ${header}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
