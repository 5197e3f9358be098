# Fails unless the library's dynamic symbol table defines exactly the three JNI
# names, and the library takes winsim from libwinsim.so rather than holding it.
# Run with -DLIBRARY=<libWendaro.so> -DNM=<nm> -DREADELF=<readelf>.
set(expected
    Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest
    Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning
    Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
    # "<address> <type> <name>"
    if(line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +([^ ]+)$")
        list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT defined)
if(NOT defined STREQUAL expected)
    string(REPLACE ";" "\n  " shown "${defined}")
    message(FATAL_ERROR "libWendaro.so defines these dynamic symbols:\n  ${shown}\nexpected only the three JNI names")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libwinsim\\.so\\]")
    message(FATAL_ERROR "libWendaro.so does not load libwinsim.so:\n${dynamic}")
endif()
message(STATUS "libWendaro.so exports exactly the three JNI names and needs libwinsim.so")
