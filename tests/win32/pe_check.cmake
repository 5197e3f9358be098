# Reads the built Wendaro.dll with objdump and fails on any difference from
# what a 32-bit JVM and a bare Windows machine need: the export table holds
# exactly the three decorated natives, the imports are the three system DLLs
# alone, ASLR and DEP are on, and the DLL has no writable data of its own.
#
#   cmake -DDLL=path/Wendaro.dll -DOBJDUMP=i686-w64-mingw32-objdump -P pe_check.cmake
if(NOT DLL OR NOT OBJDUMP)
    message(FATAL_ERROR "usage: cmake -DDLL=Wendaro.dll -DOBJDUMP=objdump -P pe_check.cmake")
endif()

execute_process(COMMAND ${OBJDUMP} -p -h ${DLL}
    OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p -h ${DLL} failed: ${dump_error}")
endif()
# One list element per line. CMake does not split a list inside square
# brackets, so they become angle brackets first.
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(problems "")
macro(problem text)
    list(APPEND problems "${text}")
endmacro()

# The first match of regex in the dump, as its group 1, or "".
function(first_match regex out)
    set(found "")
    foreach(line IN LISTS lines)
        if(line MATCHES "${regex}")
            set(found "${CMAKE_MATCH_1}")
            break()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

first_match("file format (.*)$" format)
if(NOT format STREQUAL "pei-i386")
    problem("file format is '${format}', not pei-i386 (a 32-bit DLL)")
endif()

# The export table: module name, ordinal base, three entries, three names.
first_match("^Name[ \t]+[0-9a-fA-F]+ (.*)$" module)
if(NOT module STREQUAL "Wendaro.dll")
    problem("export module name is '${module}', not Wendaro.dll")
endif()
first_match("^Ordinal Base[ \t]+(.*)$" base)
if(NOT base STREQUAL "1")
    problem("ordinal base is '${base}', not 1")
endif()
first_match("Export Address Table[ \t]+([0-9a-fA-F]+)$" address_count)
first_match("<Name Pointer/Ordinal> Table[ \t]+([0-9a-fA-F]+)$" name_count)
if(NOT address_count STREQUAL "00000003" OR NOT name_count STREQUAL "00000003")
    problem("the export table holds ${address_count} entries and ${name_count} names, not 3 and 3")
endif()

set(expected_exports
    "1 _Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest@8"
    "2 _Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning@8"
    "3 _Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry@28")
set(exports "")
set(in_names FALSE)
set(forwarders 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^<Ordinal/Name Pointer> Table")
        set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]*< *([0-9]+)> (.+)$")
        # objdump gives the ordinal less the base.
        math(EXPR ordinal "${CMAKE_MATCH_1} + 1")
        list(APPEND exports "${ordinal} ${CMAKE_MATCH_2}")
    elseif(in_names)
        set(in_names FALSE)
    endif()
    if(line MATCHES "Forwarder RVA")
        math(EXPR forwarders "${forwarders} + 1")
    endif()
endforeach()
if(NOT exports STREQUAL expected_exports)
    string(REPLACE ";" "\n      " shown "${exports}")
    problem("the exported names (ordinal name) are\n      ${shown}\n    not the three decorated natives at 1, 2 and 3")
endif()
if(NOT forwarders EQUAL 0)
    problem("${forwarders} exports are forwarders")
endif()

# Imports: the three system DLLs, nothing else, nothing loaded late.
set(imports "")
foreach(line IN LISTS lines)
    if(line MATCHES "DLL Name: (.+)$")
        list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT imports)
string(REPLACE ";" ", " shown_imports "${imports}")
if(NOT imports STREQUAL "ADVAPI32.dll;KERNEL32.dll;USER32.dll")
    problem("imports are ${shown_imports}, not ADVAPI32.dll, KERNEL32.dll and USER32.dll alone")
endif()
first_match("^Entry d ([0-9a-fA-F]+ [0-9a-fA-F]+) Delay Import Directory" delay_imports)
if(NOT delay_imports STREQUAL "00000000 00000000")
    problem("there is a delay import directory (${delay_imports})")
endif()
# A TLS directory would run callbacks of the DLL's own at every thread start.
first_match("^Entry 9 ([0-9a-fA-F]+ [0-9a-fA-F]+) Thread Storage Directory" tls)
if(NOT tls STREQUAL "00000000 00000000")
    problem("there is a thread storage directory (${tls})")
endif()

# ASLR and DEP.
foreach(flag DYNAMIC_BASE NX_COMPAT)
    if(NOT dump MATCHES "\n[ \t]+${flag}\n")
        problem("DllCharacteristics lack ${flag}")
    endif()
endforeach()

# No writable data of our own: no .data, .bss or .tls section with content,
# and no uninitialised data at all.
foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+ (\\.[^ ]+) +([0-9a-fA-F]+) ")
        set(section "${CMAKE_MATCH_1}")
        set(size "${CMAKE_MATCH_2}")
        if(section MATCHES "^\\.(data|bss|tls|CRT)" AND NOT size MATCHES "^0+$")
            problem("section ${section} holds 0x${size} bytes of writable data")
        endif()
    endif()
endforeach()
first_match("^SizeOfUninitializedData[ \t]+([0-9a-fA-F]+)$" uninitialised)
if(NOT uninitialised MATCHES "^0+$")
    problem("SizeOfUninitializedData is ${uninitialised}")
endif()

if(problems)
    string(REPLACE ";" "\n  - " shown "${problems}")
    message(FATAL_ERROR "${DLL} differs:\n  - ${shown}")
endif()
message(STATUS "${DLL}: Wendaro.dll, exports 1..3 as expected, imports ${shown_imports}, "
               "DYNAMIC_BASE and NX_COMPAT, no writable data")
