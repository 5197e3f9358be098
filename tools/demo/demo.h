// The demo's pieces: Wendaro.dll loaded the way a JVM loads it, through the
// harness's loader and fake JVM (harness/), and the commands main()
// dispatches to.
#ifndef WENDARO_DEMO_H
#define WENDARO_DEMO_H

#include "wendaro_loader.h"

#include <jni.h>
#include <windows.h>

#include <string>
#include <vector>

// Loads Wendaro.dll, found beside the demo, looks its three natives up by
// their exported names and prints what was found; false, with the reason
// printed, when the DLL or one of the names is missing.
bool loadWendaro(WendaroDll *wendaro);

// The demo's JNI environment, the harness's fake JVM: GetStringUTFChars hands a
// string's text out, ReleaseStringUTFChars takes it back, and both are
// counted. Any other entry of the function table ends the demo.
JNIEnv *demoEnv();
jstring javaString(const char *text);
int textsObtained();
int textsReleased();

// The arguments of `write`, ROOT KEY NAME KIND DATA, checked before anything
// is loaded: false, with the refusal printed, when KIND is not a Java int.
// scripts/demo.sh refuses the same KINDs, with the same words, before it
// builds; this check is for the demo run without it (CTest runs it so).
bool checkWriteArguments(const std::vector<std::string> &arguments);

// The commands. Each returns the demo's exit code.
int runRegistryDemo(const WendaroDll &wendaro);
int runWrite(const WendaroDll &wendaro, const std::vector<std::string> &arguments);

#endif
