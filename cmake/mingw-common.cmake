# What the two mingw-w64 toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR and wendaro_mingw_target (the compilers' prefix)
# first. The posix thread model is used throughout: the DLL links no C++
# runtime, so the model cannot reach it, and the Windows tests need it for
# GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${wendaro_mingw_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${wendaro_mingw_target}-g++-posix)
set(CMAKE_RC_COMPILER ${wendaro_mingw_target}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${wendaro_mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
