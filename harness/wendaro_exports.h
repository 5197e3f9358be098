// The three natives of Wendaro.dll as a JVM finds them: their exported names
// and their function types. The 32-bit DLL exports the decorated __stdcall
// names (a "_" in front, "@" and the bytes of the arguments behind), the
// 64-bit DLL the plain JNI names; src/bridge/Wendaro.def (32-bit) and
// Wendaro64.def (64-bit) hold the same names for the linker.
#ifndef WENDARO_HARNESS_WENDARO_EXPORTS_H
#define WENDARO_HARNESS_WENDARO_EXPORTS_H

#include <jni.h>

#ifdef _WIN64
#define WENDARO_EXPORT_NAME(method, argumentBytes) "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_" method
#else
#define WENDARO_EXPORT_NAME(method, argumentBytes)                                                                     \
    "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_" method "@" argumentBytes
#endif

const char WRITE_REGISTRY_EXPORT[] = WENDARO_EXPORT_NAME("writeRegistry", "28");
const char IS_RUNNING_EXPORT[] = WENDARO_EXPORT_NAME("IsRunning", "8");
const char EXIT_SIGTEST_EXPORT[] = WENDARO_EXPORT_NAME("ExitSigtest", "8");

#undef WENDARO_EXPORT_NAME

typedef jint(JNICALL *WriteRegistryFunction)(JNIEnv *, jobject, jstring, jstring, jstring, jint, jstring);
typedef jboolean(JNICALL *IsRunningFunction)(JNIEnv *, jobject);
typedef jint(JNICALL *ExitSigtestFunction)(JNIEnv *, jobject);

#endif
