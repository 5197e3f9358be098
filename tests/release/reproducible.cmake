# Builds Wendaro.dll twice from copies of the same sources, in two folders of
# different names and lengths, one after the other, and fails unless the two
# DLLs (and the build folder's own, when DLL is given) are byte for byte the
# same: no build path and no time may stand in the file.
#
#   cmake -DSOURCE=repo -DTOOLCHAIN=cmake/mingw-i686.cmake -DWORK=scratch
#         [-DBUILD_TYPE=Release] [-DDLL=build/win32/Wendaro.dll] -P reproducible.cmake
if(NOT SOURCE OR NOT TOOLCHAIN OR NOT WORK)
    message(FATAL_ERROR "usage: cmake -DSOURCE=repo -DTOOLCHAIN=file -DWORK=dir [-DBUILD_TYPE=t] "
                        "[-DDLL=file] -P reproducible.cmake")
endif()
if(NOT BUILD_TYPE)
    set(BUILD_TYPE Release)
endif()

file(REMOVE_RECURSE ${WORK})
set(copies ${WORK}/a ${WORK}/second-build-folder-with-a-longer-name)
set(built "")
foreach(copy IN LISTS copies)
    # The source tree as a clone has it, without build output.
    file(MAKE_DIRECTORY ${copy}/source)
    file(GLOB parts LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
    list(REMOVE_ITEM parts .git build dist)
    foreach(part IN LISTS parts)
        file(COPY ${SOURCE}/${part} DESTINATION ${copy}/source)
    endforeach()
    get_filename_component(toolchain_name ${TOOLCHAIN} NAME)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${copy}/source -B ${copy}/build
                --toolchain ${copy}/source/cmake/${toolchain_name}
                -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF
        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
    if(result EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${copy}/build --target Wendaro
            OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
    endif()
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "building Wendaro in ${copy} failed:\n${log}")
    endif()
    list(APPEND built ${copy}/build/Wendaro.dll)
    # The second build starts in a later second than the first.
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
endforeach()
if(DLL)
    list(APPEND built ${DLL})
endif()

list(POP_FRONT built first)
set(problems "")
foreach(other IN LISTS built)
    execute_process(COMMAND cmp -l ${first} ${other} OUTPUT_VARIABLE differences RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        string(REGEX MATCHALL "[^\n]+" lines "${differences}")
        list(LENGTH lines count)
        list(SUBLIST lines 0 8 shown)
        string(REPLACE ";" "\n      " shown "${shown}")
        file(SIZE ${first} first_size)
        file(SIZE ${other} other_size)
        string(CONCAT problem "${other} (${other_size} bytes) differs from ${first} "
                              "(${first_size} bytes) in ${count} bytes (offset, octal bytes):\n      ${shown}")
        list(APPEND problems "${problem}")
    endif()
endforeach()
if(problems)
    string(REPLACE ";" "\n  - " shown "${problems}")
    message(FATAL_ERROR "Wendaro.dll is not reproducible:\n  - ${shown}")
endif()
file(SIZE ${first} size)
message(STATUS "Wendaro.dll (${size} bytes) is the same in every build folder")
file(REMOVE_RECURSE ${WORK})
