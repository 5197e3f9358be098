# winsim's sources, for every build of it: the host library, and the fuzz and
# ThreadSanitizer builds, each under its own instrumentation.
set(WINSIM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/world.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boxes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock.cpp)
