// The ledger of the Java texts that libWendaro.so obtains from the real JVM:
// GetStringUTFChars and ReleaseStringUTFChars are replaced, through JVMTI, by
// versions that pass every call on and book those that come from inside
// libWendaro.so: which text was handed out for which jstring, and whether it
// came back with that same jstring.
#ifndef WENDARO_TESTS_JVM_TEXT_LEDGER_H
#define WENDARO_TESTS_JVM_TEXT_LEDGER_H

#include <jni.h>

// Installs the ledger; true once it is installed, false while libWendaro.so
// is not loaded yet or JVMTI refuses.
bool watchLibraryTexts(JNIEnv *env);

// Texts obtained from inside libWendaro.so since the ledger was installed.
long long libraryTextsObtained();
// Texts obtained from inside libWendaro.so and not yet released.
int libraryTextsOutstanding();
// Releases from inside libWendaro.so of a text that it did not obtain, or
// with another jstring than the one it was obtained for.
int mismatchedLibraryReleases();

#endif
