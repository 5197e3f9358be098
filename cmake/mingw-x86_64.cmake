# Cross toolchain for 64-bit Windows with mingw-w64 (mingw-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(wendaro_mingw_target x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
