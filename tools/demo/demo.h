// The demo's pieces: Wendaro.dll loaded the way a JVM loads it, through the
// test kit's loader and fake JVM (tests/kit), and the commands main()
// dispatches to.
#ifndef WENDARO_DEMO_H
#define WENDARO_DEMO_H

#include "wendaro_loader.h"

#include <jni.h>
#include <windows.h>

#include <string>
#include <vector>

// Wendaro.dll, found beside the demo, and its three natives looked up by
// their exported names.
typedef WendaroExports WendaroNatives;

// Loads the DLL and prints what was found; false, with the reason printed,
// when the DLL or one of the names is missing.
bool loadWendaro(WendaroNatives *natives);

// The demo's JNI environment, the kit's fake JVM: GetStringUTFChars hands a
// string's text out, ReleaseStringUTFChars takes it back, and both are
// counted. Any other entry of the function table ends the demo.
JNIEnv *demoEnv();
jstring javaString(const char *text);
int textsObtained();
int textsReleased();

// The commands. Each returns the demo's exit code.
int runRegistryDemo(const WendaroNatives &natives);
int runWrite(const WendaroNatives &natives, const std::vector<std::string> &arguments);

#endif
