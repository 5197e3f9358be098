# Cross toolchain for 32-bit Windows with mingw-w64 (mingw-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(wendaro_mingw_target i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
