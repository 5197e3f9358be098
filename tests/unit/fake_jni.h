// A JNI environment of our own for the host tests: strings are the test's,
// GetStringUTFChars and ReleaseStringUTFChars are recorded, and every other
// entry of the function table fails the test when it is called.
#ifndef WENDARO_TESTS_FAKE_JNI_H
#define WENDARO_TESTS_FAKE_JNI_H

#include <jni.h>

#include <string>
#include <vector>

struct FakeJni {
    FakeJni();
    FakeJni(const FakeJni &) = delete;
    FakeJni &operator=(const FakeJni &) = delete;
    ~FakeJni();

    // A Java string whose text is these modified UTF-8 bytes.
    jstring string(const std::string &text);
    // From now on GetStringUTFChars returns NULL for this string.
    void refuse(jstring string);

    JNIEnv *env() { return &environment; }

    // The environment handed to the library; knows the fake it belongs to.
    struct Environment : JNIEnv {
        FakeJni *fake;
    };
    // Texts handed out and not released, and releases that did not match.
    int outstandingTexts() const;
    int badReleases() const { return mismatchedReleases; }
    // The strings in the order their texts were asked for.
    std::vector<jstring> obtainOrder() const { return obtained; }

    struct Entry {
        std::string text;
        bool refused = false;
    };
    JNINativeInterface_ table;
    Environment environment;
    std::vector<Entry *> strings;
    std::vector<jstring> obtained;
    std::vector<const char *> handedOut;
    int mismatchedReleases = 0;
};

#endif
