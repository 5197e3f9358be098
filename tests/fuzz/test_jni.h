// A JNI environment for the fuzz targets and the concurrency test, without
// GoogleTest: Java strings are the caller's, every GetStringUTFChars and
// ReleaseStringUTFChars is checked, and any other JNI function aborts. One
// environment belongs to one thread, as a real JNIEnv does.
#ifndef WENDARO_TESTS_TEST_JNI_H
#define WENDARO_TESTS_TEST_JNI_H

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

class TestJni {
public:
    TestJni();
    TestJni(const TestJni &) = delete;
    TestJni &operator=(const TestJni &) = delete;
    ~TestJni();

    // A Java string whose text is these bytes; a refused one makes
    // GetStringUTFChars give NULL and leave an exception pending.
    jstring string(const std::string &text, bool refused = false);
    JNIEnv *env() { return &environment; }

    // Forgets the strings and the pending exception; texts still out stay counted.
    void clearStrings();

    int outstandingTexts() const { return static_cast<int>(handedOut.size()); }
    // Releases of a text not handed out, or with another string than its own.
    int badReleases() const { return mismatchedReleases; }
    // GetStringUTFChars with a null jstring, or while an exception was pending.
    int badObtains() const { return misusedObtains; }

private:
    struct Entry {
        std::string text;
        bool refused;
    };
    struct Environment : JNIEnv {
        TestJni *owner;
    };
    struct HandedOut {
        const Entry *entry;
        const char *text;
    };

    static const char *JNICALL getText(JNIEnv *env, jstring string, jboolean *isCopy);
    static void JNICALL releaseText(JNIEnv *env, jstring string, const char *text);

    JNINativeInterface_ table;
    Environment environment;
    std::vector<std::unique_ptr<Entry>> strings;
    std::vector<HandedOut> handedOut;
    bool exceptionPending = false;
    int mismatchedReleases = 0;
    int misusedObtains = 0;
};

#endif
