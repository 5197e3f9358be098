// The benchmark's side of Java: the harness's fake JVM, which supplies the
// Java texts and counts what the DLL does with them, alive for the whole run.
#ifndef WENDARO_BENCH_JVM_H
#define WENDARO_BENCH_JVM_H

#include <jni.h>

// The environment every native is called with.
JNIEnv *benchEnv();
// A Java string of the fake JVM with this text.
jstring javaString(const char *text);
// Texts the DLL obtained and has not released, plus misuses of the JNI calls.
int javaTextFaults();

#endif
