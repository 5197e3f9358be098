// The three native methods of quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator.
// The 32-bit DLL exports them under their decorated __stdcall names, through
// Wendaro.def; the 64-bit DLL (Wendaro64.def) and the host build under these
// plain names.
#ifndef WENDARO_BRIDGE_H
#define WENDARO_BRIDGE_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// The Java strings that writeRegistry takes: the root name, the sub key, the
// value name and the data.
enum { WRITE_REGISTRY_STRING_COUNT = 4 };

// 1 when the value was stored, 0 otherwise (including any null argument).
JNIEXPORT jint JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
    JNIEnv *env, jobject receiver, jstring rootName, jstring subKey, jstring valueName, jint kind, jstring data);

// JNI_TRUE while a top-level window titled "Signal Test" exists.
JNIEXPORT jboolean JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(JNIEnv *env,
                                                                                              jobject receiver);

// 0 once no "Signal Test" window is left; 1 when SigTest was still running
// when the time limit passed.
JNIEXPORT jint JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(JNIEnv *env,
                                                                                            jobject receiver);

#ifdef __cplusplus
}
#endif

#endif
