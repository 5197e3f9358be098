# The loading baseline (empty_with_imports.cpp) stands for Wendaro.dll's
# import table: this fails when the two DLLs do not import the same functions
# of the same DLLs, as objdump lists them (GNU's "vma hint name", or LLVM's
# "hint name" where GNU's cannot read the image, as for ARM64).
#
#   cmake -DDLL=Wendaro.dll -DBASELINE=WendaroEmptyImports.dll -DOBJDUMP=objdump -P imports_agree.cmake
if(NOT DLL OR NOT BASELINE OR NOT OBJDUMP)
    message(FATAL_ERROR "usage: cmake -DDLL=Wendaro.dll -DBASELINE=baseline.dll -DOBJDUMP=objdump "
                        "-P imports_agree.cmake")
endif()

# The imported functions of one DLL as "LIBRARY.dll!Function", sorted.
function(imports_of file out)
    execute_process(COMMAND ${OBJDUMP} -p ${file}
        OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
    if(NOT dump_result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${dump_error}")
    endif()
    string(REPLACE ";" "," dump "${dump}")
    string(REPLACE "\n" ";" lines "${dump}")
    set(library "")
    set(found "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*DLL Name: (.+)$")
            set(library "${CMAKE_MATCH_1}")
        elseif(library AND line MATCHES "^[ \t]+([0-9a-fA-F]+[ \t]+)?[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)$")
            list(APPEND found "${library}!${CMAKE_MATCH_2}")
        elseif(line MATCHES "^[^ \t]")
            set(library "")
        endif()
    endforeach()
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

imports_of(${DLL} dll_imports)
imports_of(${BASELINE} baseline_imports)
if(NOT dll_imports)
    message(FATAL_ERROR "no imports read from ${DLL}: objdump's listing is not as this script expects")
endif()
set(missing ${dll_imports})
list(REMOVE_ITEM missing ${baseline_imports})
set(extra ${baseline_imports})
list(REMOVE_ITEM extra ${dll_imports})
if(missing OR extra)
    string(REPLACE ";" ", " missing "${missing}")
    string(REPLACE ";" ", " extra "${extra}")
    message(FATAL_ERROR "the baseline's imports differ from Wendaro.dll's (bench/empty_with_imports.cpp)\n"
                        "  only Wendaro.dll imports: ${missing}\n  only the baseline imports: ${extra}")
endif()
list(LENGTH dll_imports count)
message(STATUS "${BASELINE} imports the ${count} functions that ${DLL} imports")
