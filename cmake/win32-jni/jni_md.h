/* Machine-dependent JNI definitions for 32-bit Windows (i686).
 *
 * The host JDK's own jni_md.h describes Linux: an empty JNICALL there means
 * cdecl, and a 32-bit JVM calling a cdecl native as stdcall corrupts its stack.
 * This folder is placed ahead of the JDK's machine folder on the win32 include
 * path, and that folder is never on it.
 */
#ifndef WENDARO_WIN32_JNI_MD_H
#define WENDARO_WIN32_JNI_MD_H

/* The export table comes from src/bridge/Wendaro.def alone. With mingw a
 * dllexport would add a second, undecorated name ("Java_...@8") beside the
 * decorated one the JVM looks up, so JNIEXPORT marks nothing here. */
#define JNIEXPORT
#define JNIIMPORT
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
