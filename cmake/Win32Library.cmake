# Wendaro.dll: 32-bit, no C runtime, exactly the three decorated exports of
# src/bridge/Wendaro.def, importing only KERNEL32, USER32 and ADVAPI32.
enable_language(RC)
configure_file(src/bridge/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)

add_library(Wendaro SHARED
    ${WENDARO_SOURCES}
    src/bridge/dllmain.cpp
    src/bridge/Wendaro.def
    ${CMAKE_CURRENT_BINARY_DIR}/version.rc)
set_target_properties(Wendaro PROPERTIES
    PREFIX ""
    OUTPUT_NAME Wendaro
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Our jni_md.h comes before the JDK's include folder; the JDK's linux/ folder
# is never on this path.
target_include_directories(Wendaro PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/win32-jni
    ${WENDARO_JNI_INCLUDE})

if(MSVC)
    target_compile_options(Wendaro PRIVATE /GS- /EHs-c- /GR- /W4)
    target_link_options(Wendaro PRIVATE /NODEFAULTLIB /ENTRY:DllMain /DYNAMICBASE /NXCOMPAT)
    target_link_libraries(Wendaro PRIVATE kernel32 user32 advapi32)
else()
    target_compile_options(Wendaro PRIVATE
        -Wall -Wextra -Werror
        -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector
        -fno-threadsafe-statics)
    # -nostdlib keeps the C and C++ runtimes out: a default link would import
    # msvcrt.dll and libgcc_s_dw2-1.dll, which a bare machine may lack.
    target_link_options(Wendaro PRIVATE
        -nostdlib -static-libgcc
        -Wl,-e,_DllMain@12
        -Wl,--dynamicbase -Wl,--nxcompat)
    target_link_libraries(Wendaro PRIVATE kernel32 user32 advapi32 gcc)
endif()
