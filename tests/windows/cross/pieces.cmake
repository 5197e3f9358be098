# Fails, naming each one, when a file of the 32-bit sub-build is missing.
#   cmake -DFILES=a|b|c -P pieces.cmake
string(REPLACE "|" ";" files "${FILES}")
if(NOT files)
    message(FATAL_ERROR "pieces.cmake: no FILES given")
endif()
set(missing "")
foreach(file IN LISTS files)
    if(NOT EXISTS "${file}")
        list(APPEND missing "${file}")
    endif()
endforeach()
if(missing)
    string(REPLACE ";" "\n  " shown "${missing}")
    message(FATAL_ERROR "The 32-bit sub-build (target win32_cross) has not made:\n  ${shown}\n"
                        "Build it with: cmake --build --preset win64")
endif()
list(LENGTH files count)
message(STATUS "all ${count} pieces of the 32-bit sub-build are there")
