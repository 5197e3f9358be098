// The one JNI environment of our own, for every test and the demo, on the host
// and under Wine alike. Java strings are the caller's; GetStringUTFChars (entry
// 169) and ReleaseStringUTFChars (entry 170) are recorded per jstring; any
// other entry of the function table prints its index and name and ends the
// program. Safe to share between threads. Free of GoogleTest, so that the
// fuzzers and the demo link it too: a test asserts on the counts.
//
// The JVM's pending exception is modelled: when a text is refused (as a JVM
// out of memory refuses it), an exception is pending until beginJavaCall(),
// and any GetStringUTFChars meanwhile counts as a misuse. Releases may still follow.
#ifndef WENDARO_HARNESS_FAKE_JVM_H
#define WENDARO_HARNESS_FAKE_JVM_H

#include <jni.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeJvm {
public:
    FakeJvm();
    FakeJvm(const FakeJvm &) = delete;
    FakeJvm &operator=(const FakeJvm &) = delete;
    ~FakeJvm();

    JNIEnv *env() { return &environment_; }

    // A Java string whose text is these modified UTF-8 bytes; its texts are
    // refused from the start when refused is true.
    jstring string(const std::string &text, bool refused = false);
    // From now on GetStringUTFChars answers NULL for this string and leaves
    // an exception pending.
    void refuse(jstring string);

    // Texts handed out for this string, and given back for it.
    int obtainedFor(jstring string) const;
    int releasedFor(jstring string) const;
    // The same over all strings.
    int obtainedTotal() const;
    int releasedTotal() const;
    // Texts handed out and not yet released.
    int outstanding() const;

    // The strings in the order their texts were asked for, refused requests
    // and null strings included, since the last beginJavaCall(); unlike the
    // counts above, which count only the texts handed out.
    std::vector<jstring> requestOrder() const;

    // GetStringUTFChars for a null string, asking whether the text is a copy,
    // or called while an exception is pending; a release of a text that was
    // not handed out, or not for that string.
    int misuses() const;
    // What the latest misuse was, or "" when there was none.
    std::string lastMisuse() const;
    bool exceptionPending() const;

    // A new call from Java begins: the request order starts again and a
    // pending exception has reached the caller. Counts, misuses and texts still
    // out are kept.
    void beginJavaCall();
    // For long runs: also drops the strings that have no text out, and their
    // counts. A jstring made before must not be used again.
    void dropStrings();

    // The environment handed to the library; knows the fake it belongs to.
    struct Environment : JNIEnv {
        FakeJvm *owner;
    };

private:
    struct JavaString {
        std::string text;
        bool refused;
        int obtained;
        int released;
    };
    struct HandedOut {
        jstring string;
        char *text;
    };

    static const char *JNICALL getStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy);
    static void JNICALL releaseStringUTFChars(JNIEnv *env, jstring string, const char *text);
    void misuse(const std::string &what);

    JNINativeInterface_ table_;
    Environment environment_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<JavaString>> strings_;
    std::vector<jstring> requestOrder_;
    std::vector<HandedOut> handedOut_;
    bool exceptionPending_ = false;
    int misuses_ = 0;
    std::string lastMisuse_;
};

// The name of entry `index` of the JNI function table, or "" for one the
// harness does not name.
const char *jniEntryName(size_t index);

#endif
