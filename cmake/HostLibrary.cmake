# The host build: the same sources as a Linux shared library, with winsim
# standing in for ADVAPI32, KERNEL32 and USER32.
option(WENDARO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(WENDARO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

add_library(winsim SHARED ${WINSIM_SOURCES})
target_link_libraries(winsim PRIVATE wendaro_warnings)
target_include_directories(winsim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/winsim)

# One compilation of the library's sources: the unit tests link these objects
# directly, to reach the internal functions; libWendaro.so exports only the
# three JNI names.
add_library(wendaro_core OBJECT ${WENDARO_SOURCES})
target_link_libraries(wendaro_core PRIVATE wendaro_warnings)
set_target_properties(wendaro_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(wendaro_core PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${WENDARO_JNI_INCLUDE} ${WENDARO_JNI_INCLUDE}/linux)
target_compile_options(wendaro_core PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(wendaro_core PUBLIC winsim)

add_library(Wendaro SHARED $<TARGET_OBJECTS:wendaro_core>)
target_link_libraries(Wendaro PRIVATE wendaro_warnings)
target_link_libraries(Wendaro PUBLIC winsim)
