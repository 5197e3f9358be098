// The one place where the benchmark reaches the test kit: the fake JVM that
// supplies Java texts, and Wendaro.dll loaded by the names a JVM looks up.
#ifndef WENDARO_BENCH_KIT_LINK_H
#define WENDARO_BENCH_KIT_LINK_H

#include "wendaro_loader.h"

#include <jni.h>
#include <windows.h>

#include <string>

// The three natives of the loaded DLL, and the environment to call them with.
struct Natives {
    JNIEnv *env;
    HMODULE module;
    WriteRegistryFunction writeRegistry;
    IsRunningFunction isRunning;
    ExitSigtestFunction exitSigtest;
};

// Loads the DLL at path (a Unix path is reached through Z:) and starts the
// fake JVM. False, with the loader's complaint, when the DLL or one of its
// names is missing. One load at a time.
bool loadNatives(const std::string &path, Natives *natives, std::string *problem);
// Frees the DLL loaded by loadNatives; the fake JVM's strings stay valid.
void unloadNatives(Natives *natives);

// A Java string of the fake JVM with this text.
jstring javaString(const char *text);
// Texts the DLL obtained and has not released, plus misuses of the JNI calls.
int javaTextFaults();

#endif
