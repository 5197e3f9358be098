// A JNI environment of our own, standing in for a 32-bit JVM's: Java strings
// are the test's, entries 169 (GetStringUTFChars) and 170
// (ReleaseStringUTFChars) record what the library obtains and releases, and
// every other entry of the function table fails the test and ends the
// program. Safe to share between threads.
#ifndef WENDARO_TESTS_WIN32_FAKE_JVM_H
#define WENDARO_TESTS_WIN32_FAKE_JVM_H

#include <jni.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

class FakeJvm
{
public:
    FakeJvm();
    FakeJvm(const FakeJvm &) = delete;
    FakeJvm &operator=(const FakeJvm &) = delete;
    ~FakeJvm();

    JNIEnv *env() { return &environment_; }

    // A Java string whose text is these modified UTF-8 bytes.
    jstring string(const std::string &text);
    // From now on GetStringUTFChars answers NULL for this string, as a JVM
    // out of memory does (its pending exception is not modelled).
    void refuse(jstring string);

    // The strings in the order their texts were asked for, since the last
    // forget().
    std::vector<jstring> obtained() const;
    // Texts handed out and not yet released.
    int outstanding() const;
    // Releases of a text that was not handed out, or not for that string;
    // requests for a null string; requests that asked whether it is a copy.
    int misuses() const;
    // Starts a new record of obtained strings; misuses and outstanding texts
    // are kept.
    void forget();

    // The environment handed to the library; knows the fake it belongs to.
    struct Environment : JNIEnv {
        FakeJvm *owner;
    };

private:
    struct JavaString {
        std::string text;
        bool refused;
    };
    struct HandedOut {
        jstring string;
        char *text;
    };

    static const char *JNICALL getStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy);
    static void JNICALL releaseStringUTFChars(JNIEnv *env, jstring string, const char *text);

    JNINativeInterface_ table_;
    Environment environment_;
    mutable std::mutex mutex_;
    std::deque<JavaString> strings_;
    std::vector<jstring> obtained_;
    std::vector<HandedOut> handedOut_;
    int misuses_ = 0;
};

#endif
