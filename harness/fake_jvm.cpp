/*
 * Gives native code a JNI environment without a JVM: two string entries of the function table
 * work, and a call to any other prints its index and ends the program. The constructor builds the
 * table, and the two working entries find their way back to the FakeJvm through the owner stored
 * beside the table pointer. A jstring here is the address of a JavaString, and each text handed
 * out is a separate heap copy, listed in handedOut_ until its matching release. Misuse of the two
 * entries is counted, not fatal, so a test can ask for it afterwards. One mutex guards the
 * strings, lists and counters.
 */
#include "fake_jvm.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Treats the table as nothing but pointer-sized slots, reserved ones included.
const size_t TABLE_ENTRIES = sizeof(JNINativeInterface_) / sizeof(void *);

// Turns a member's byte offset into its slot: GetStringUTFChars lies at byte 676 with 4-byte
// pointers and at 1352 with 8-byte ones, and both give 169.
#define ENTRY_INDEX(name) (offsetof(JNINativeInterface_, name) / sizeof(void *))
// The message in unexpectedEntry spells out 169 and 170, so a header with another layout must stop
// the build.
static_assert(ENTRY_INDEX(GetStringUTFChars) == 169, "GetStringUTFChars is entry 169 of the JNI function table");
static_assert(ENTRY_INDEX(ReleaseStringUTFChars) == 170,
              "ReleaseStringUTFChars is entry 170 of the JNI function table");

struct NamedEntry {
    size_t index;
    const char *name;
};

// The entries a library is likeliest to reach for, by their place in the
// table as the JNI header has it; the others print their index alone.
#define NAMED(name)                                                                                                    \
    {                                                                                                                  \
        ENTRY_INDEX(name), #name                                                                                       \
    }
const NamedEntry NAMED_ENTRIES[] = {
    NAMED(GetVersion),
    NAMED(DefineClass),
    NAMED(FindClass),
    NAMED(GetSuperclass),
    NAMED(Throw),
    NAMED(ThrowNew),
    NAMED(ExceptionOccurred),
    NAMED(ExceptionDescribe),
    NAMED(ExceptionClear),
    NAMED(FatalError),
    NAMED(PushLocalFrame),
    NAMED(PopLocalFrame),
    NAMED(NewGlobalRef),
    NAMED(DeleteGlobalRef),
    NAMED(DeleteLocalRef),
    NAMED(IsSameObject),
    NAMED(NewLocalRef),
    NAMED(EnsureLocalCapacity),
    NAMED(AllocObject),
    NAMED(NewObject),
    NAMED(GetObjectClass),
    NAMED(IsInstanceOf),
    NAMED(GetMethodID),
    NAMED(CallObjectMethod),
    NAMED(CallVoidMethod),
    NAMED(GetFieldID),
    NAMED(GetObjectField),
    NAMED(GetIntField),
    NAMED(SetObjectField),
    NAMED(SetIntField),
    NAMED(GetStaticMethodID),
    NAMED(CallStaticVoidMethod),
    NAMED(GetStaticFieldID),
    NAMED(NewString),
    NAMED(GetStringLength),
    NAMED(GetStringChars),
    NAMED(ReleaseStringChars),
    NAMED(NewStringUTF),
    NAMED(GetStringUTFLength),
    NAMED(GetStringUTFChars),
    NAMED(ReleaseStringUTFChars),
    NAMED(GetArrayLength),
    NAMED(NewObjectArray),
    NAMED(GetObjectArrayElement),
    NAMED(SetObjectArrayElement),
    NAMED(NewByteArray),
    NAMED(GetByteArrayElements),
    NAMED(ReleaseByteArrayElements),
    NAMED(GetByteArrayRegion),
    NAMED(SetByteArrayRegion),
    NAMED(RegisterNatives),
    NAMED(UnregisterNatives),
    NAMED(MonitorEnter),
    NAMED(MonitorExit),
    NAMED(GetJavaVM),
    NAMED(GetStringRegion),
    NAMED(GetStringUTFRegion),
    NAMED(GetPrimitiveArrayCritical),
    NAMED(ReleasePrimitiveArrayCritical),
    NAMED(GetStringCritical),
    NAMED(ReleaseStringCritical),
    NAMED(NewWeakGlobalRef),
    NAMED(DeleteWeakGlobalRef),
    NAMED(ExceptionCheck),
    NAMED(NewDirectByteBuffer),
    NAMED(GetDirectBufferAddress),
    NAMED(GetDirectBufferCapacity),
    NAMED(GetObjectRefType),
};
#undef NAMED

// Each entry gets a function of its own, so that the message names it. Its
// caller pushed arguments this function does not know (and under __stdcall
// expects them taken off the stack), so returning is no option: the program
// ends here.
template <size_t Entry> void JNICALL unexpectedEntry()
{
    const char *name = jniEntryName(Entry);
    // The brackets vanish with an empty name: slot 6 prints "entry 6 (FindClass)", reserved slot 0
    // just "entry 0".
    std::fprintf(stderr,
                 "FakeJvm: the library called entry %u%s%s%s of the JNI function table; "
                 "only GetStringUTFChars (169) and ReleaseStringUTFChars (170) are offered\n",
                 static_cast<unsigned>(Entry), *name ? " (" : "", name, *name ? ")" : "");
    // Neither ending below goes through exit(), so buffered output of all streams is written out
    // first.
    std::fflush(nullptr);
#ifdef _WIN32
    ExitProcess(3);
#else
    std::abort(); // a sanitizer or libFuzzer then reports where it came from
#endif
}

template <size_t... Entries> std::array<void *, sizeof...(Entries)> unexpectedEntries(std::index_sequence<Entries...>)
{
    // The pack expands in order, which puts the function for slot N at position N. The outer
    // braces are for std::array, the inner ones for the array it wraps.
    return {{reinterpret_cast<void *>(&unexpectedEntry<Entries>)...}};
}

// The fake whose environment the library was handed.
FakeJvm *fakeJvmOf(JNIEnv *env)
{
    // The downcast holds only for an environment that is the base part of a FakeJvm::Environment;
    // any other JNIEnv would give a meaningless owner.
    return static_cast<FakeJvm::Environment *>(env)->owner;
}

} // namespace

const char *jniEntryName(size_t index)
{
    // An unlisted index answers an empty string, not null, so callers may test the first character
    // directly.
    for (const NamedEntry &entry : NAMED_ENTRIES) {
        if (entry.index == index)
            return entry.name;
    }
    return "";
}

FakeJvm::FakeJvm()
{
    // Every slot is filled with a terminating function first and the two offered ones are replaced
    // afterwards; the other order would overwrite them.
    std::array<void *, TABLE_ENTRIES> entries = unexpectedEntries(std::make_index_sequence<TABLE_ENTRIES>());
    entries[ENTRY_INDEX(GetStringUTFChars)] = reinterpret_cast<void *>(&getStringUTFChars);
    entries[ENTRY_INDEX(ReleaseStringUTFChars)] = reinterpret_cast<void *>(&releaseStringUTFChars);
    std::memcpy(&table_, entries.data(), sizeof table_);
    // Both pointers refer to this very object, so the environment is usable only while the FakeJvm
    // lives at the same address.
    environment_.functions = &table_;
    environment_.owner = this;
}

FakeJvm::~FakeJvm()
{
    // Frees the texts that were never released; pointers the library still holds to them dangle
    // from here on.
    for (const HandedOut &out : handedOut_)
        delete[] out.text;
}

jstring FakeJvm::string(const std::string &text, bool refused)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each string has its own allocation, so the handle stays valid when the container grows. It
    // ends when dropStrings removes the string or the fake is destroyed.
    strings_.emplace_back(new JavaString{text, refused, 0, 0});
    return reinterpret_cast<jstring>(strings_.back().get());
}

// Affects later requests only: a text already handed out stays valid and can still be released.
void FakeJvm::refuse(jstring string)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reinterpret_cast<JavaString *>(string)->refused = true;
}

int FakeJvm::obtainedFor(jstring string) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reinterpret_cast<const JavaString *>(string)->obtained;
}

int FakeJvm::releasedFor(jstring string) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reinterpret_cast<const JavaString *>(string)->released;
}

int FakeJvm::obtainedTotal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    // Sums over the strings still held, so the total can fall after dropStrings.
    for (const auto &string : strings_)
        total += string->obtained;
    return total;
}

int FakeJvm::releasedTotal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto &string : strings_)
        total += string->released;
    return total;
}

int FakeJvm::outstanding() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts texts, not strings: two unreleased requests for one string make 2.
    return static_cast<int>(handedOut_.size());
}

std::vector<jstring> FakeJvm::requestOrder() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes null and refused requests, since each request is noted before it is judged.
    return requestOrder_;
}

int FakeJvm::misuses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return misuses_;
}

std::string FakeJvm::lastMisuse() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMisuse_;
}

bool FakeJvm::exceptionPending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exceptionPending_;
}

void FakeJvm::beginJavaCall()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the state of a single call is reset; counters, misuses and texts still out carry over,
    // so a leak from an earlier call remains visible.
    requestOrder_.clear();
    exceptionPending_ = false;
}

void FakeJvm::dropStrings()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requestOrder_.clear();
    exceptionPending_ = false;
    // Strings with a text still out stay, so that their releases stay checkable.
    auto hasTextOut = [this](const std::unique_ptr<JavaString> &string) {
        // The address is compared as a handle, the form in which handedOut_ keeps it.
        jstring handle = reinterpret_cast<jstring>(string.get());
        return std::any_of(handedOut_.begin(), handedOut_.end(),
                           [handle](const HandedOut &out) { return out.string == handle; });
    };
    strings_.erase(std::remove_if(strings_.begin(), strings_.end(),
                                  [&](const std::unique_ptr<JavaString> &s) { return !hasTextOut(s); }),
                   strings_.end());
}

void FakeJvm::misuse(const std::string &what)
{
    // Takes no lock, because its callers already hold mutex_ and std::mutex cannot be locked twice
    // by one thread.
    ++misuses_;
    lastMisuse_ = what;
}

const char *JNICALL FakeJvm::getStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy)
{
    FakeJvm *jvm = fakeJvmOf(env);
    std::lock_guard<std::mutex> lock(jvm->mutex_);
    // Counted, but the request is still served and isCopy is never written.
    if (isCopy != nullptr)
        jvm->misuse("GetStringUTFChars asked whether the text is a copy");
    // The request goes on here too: after a refused string, asking for a second one counts one
    // misuse and still yields its text.
    if (jvm->exceptionPending_)
        jvm->misuse("GetStringUTFChars called while an exception was pending");
    jvm->requestOrder_.push_back(string);
    if (string == nullptr) {
        jvm->misuse("GetStringUTFChars asked for a null string");
        return nullptr;
    }
    JavaString *javaString = reinterpret_cast<JavaString *>(string);
    if (javaString->refused) {
        jvm->exceptionPending_ = true; // an OutOfMemoryError, as a real JVM leaves it
        return nullptr;
    }
    // A copy of its own for each request, as a JVM may hand out, so that a
    // release is matched to the very request it ends.
    char *text = new char[javaString->text.size() + 1];
    // The extra byte is the terminating zero, so an empty string still gets a one-byte copy of its
    // own.
    std::memcpy(text, javaString->text.c_str(), javaString->text.size() + 1);
    jvm->handedOut_.push_back(HandedOut{string, text});
    ++javaString->obtained;
    return text;
}

void JNICALL FakeJvm::releaseStringUTFChars(JNIEnv *env, jstring string, const char *text)
{
    FakeJvm *jvm = fakeJvmOf(env);
    std::lock_guard<std::mutex> lock(jvm->mutex_);
    // Both the string and the address must match. A second release, or one naming the wrong
    // string, finds nothing and is counted without freeing anything.
    auto match = std::find_if(jvm->handedOut_.begin(), jvm->handedOut_.end(),
                              [&](const HandedOut &out) { return out.string == string && out.text == text; });
    if (match == jvm->handedOut_.end()) {
        jvm->misuse("ReleaseStringUTFChars of a text that was not handed out for that string");
        return;
    }
    // Freed before the erase, which invalidates match. The string behind the handle still exists,
    // as dropStrings keeps those with a text out.
    delete[] match->text;
    jvm->handedOut_.erase(match);
    ++reinterpret_cast<JavaString *>(string)->released;
}
