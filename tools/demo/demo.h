// The demo's pieces: Wendaro.dll loaded the way a 32-bit JVM loads it, a JNI
// environment of the demo's own, and the commands main() dispatches to.
#ifndef WENDARO_DEMO_H
#define WENDARO_DEMO_H

#include <jni.h>
#include <windows.h>

#include <string>
#include <vector>

// Wendaro.dll, found beside the demo, and its three natives looked up by
// their decorated names.
struct WendaroNatives {
    HMODULE module;
    jint(JNICALL *writeRegistry)(JNIEnv *, jobject, jstring, jstring, jstring, jint, jstring);
    jboolean(JNICALL *isRunning)(JNIEnv *, jobject);
    jint(JNICALL *exitSigtest)(JNIEnv *, jobject);
};

// Loads the DLL and prints what was found; false, with the reason printed,
// when the DLL or one of the names is missing.
bool loadWendaro(WendaroNatives *natives);

// The demo's JNI environment. A Java string is its text itself:
// GetStringUTFChars hands the text out, ReleaseStringUTFChars takes it back,
// and both are counted. Any other entry of the function table ends the demo.
JNIEnv *demoEnv();
jstring javaString(const char *text);
int textsObtained();
int textsReleased();

// The commands. Each returns the demo's exit code.
int runRegistryDemo(const WendaroNatives &natives);
int runWrite(const WendaroNatives &natives, const std::vector<std::string> &arguments);

#endif
