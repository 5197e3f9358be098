/* Machine-dependent JNI definitions for every Windows build: 32-bit (i686),
 * x64 and ARM64.
 *
 * The host JDK's own jni_md.h describes Linux: an empty JNICALL there means
 * cdecl, and a 32-bit JVM calling a cdecl native as stdcall corrupts its stack.
 * On x64 and ARM64 __stdcall is accepted and ignored: there is one calling
 * convention.
 * This folder is placed ahead of the JDK's machine folder on the Windows
 * include path, and that folder is never on it.
 *
 * Windows is LLP64 on 64 bits as well, so int is 32 bits and long long 64 in
 * every DLL: jint and jlong keep the sizes JNI gives them.
 */
#ifndef WENDARO_WINDOWS_JNI_MD_H
#define WENDARO_WINDOWS_JNI_MD_H

/* The export table comes from the .def file alone (cmake/WindowsLibrary.cmake). With mingw a
 * dllexport would add a second, undecorated name ("Java_...@8") beside the
 * decorated one the JVM looks up, so JNIEXPORT marks nothing here. */
#define JNIEXPORT
#define JNIIMPORT
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

typedef char wendaro_jint_is_32_bits[sizeof(jint) == 4 ? 1 : -1];
typedef char wendaro_jlong_is_64_bits[sizeof(jlong) == 8 ? 1 : -1];

#endif
