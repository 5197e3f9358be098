/*
 * Builds a JNI function table in which two entries work and the rest stop the program, and keeps
 * the books on the texts that pass through those two. The static entry functions receive only a
 * JNIEnv pointer, so they find their FakeJvm through the owner stored beside the table pointer. A
 * text is listed in handedOut_ from its request until its matching release. One mutex guards the
 * strings and all the records.
 */
#include "fake_jvm.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{

const size_t TABLE_ENTRIES = sizeof(JNINativeInterface_) / sizeof(void *);
const size_t GET_STRING_UTF_CHARS = 169;
const size_t RELEASE_STRING_UTF_CHARS = 170;
// The index used to patch the table must match the struct's layout: with 4-byte pointers, entry
// 169 lies at offset 676.
static_assert(offsetof(JNINativeInterface_, GetStringUTFChars) == GET_STRING_UTF_CHARS * sizeof(void *),
              "GetStringUTFChars is entry 169 of the JNI function table");
static_assert(offsetof(JNINativeInterface_, ReleaseStringUTFChars) ==
                  RELEASE_STRING_UTF_CHARS * sizeof(void *),
              "ReleaseStringUTFChars is entry 170 of the JNI function table");

// Each entry gets a function of its own, so the failure names the entry. The
// caller pushed arguments this function does not know, so returning would
// unbalance its stack: the program ends here.
template <size_t Entry> void JNICALL unexpectedEntry()
{
    ADD_FAILURE() << "the library called entry " << Entry
                  << " of the JNI function table; only 169 and 170 are allowed";
    // ExitProcess bypasses the C runtime's normal exit, so the failure message is flushed first.
    std::fflush(nullptr);
    ExitProcess(3);
}

template <size_t... Entries>
std::array<void *, sizeof...(Entries)> unexpectedEntries(std::index_sequence<Entries...>)
{
    return {{reinterpret_cast<void *>(&unexpectedEntry<Entries>)...}};
}

FakeJvm *ownerOf(JNIEnv *env)
{
    // Valid only for the pointer that env() gives out, which really points to an Environment.
    return static_cast<FakeJvm::Environment *>(env)->owner;
}

} // namespace

FakeJvm::FakeJvm()
{
    // Every entry is filled first and the two working ones are then overwritten, so no entry is
    // left uninitialised.
    std::array<void *, TABLE_ENTRIES> entries = unexpectedEntries(std::make_index_sequence<TABLE_ENTRIES>());
    entries[GET_STRING_UTF_CHARS] = reinterpret_cast<void *>(&getStringUTFChars);
    entries[RELEASE_STRING_UTF_CHARS] = reinterpret_cast<void *>(&releaseStringUTFChars);
    std::memcpy(&table_, entries.data(), sizeof table_);
    environment_.functions = &table_;
    environment_.owner = this;
}

FakeJvm::~FakeJvm()
{
    // Frees what was never released; a test must check outstanding() before this.
    for (const HandedOut &text : handedOut_)
        delete[] text.text;
}

jstring FakeJvm::string(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is the element's address. A deque keeps its elements in place when it grows at
    // the end, so earlier handles stay valid.
    strings_.push_back(JavaString{text, false});
    return reinterpret_cast<jstring>(&strings_.back());
}

void FakeJvm::refuse(jstring string)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reinterpret_cast<JavaString *>(string)->refused = true;
}

std::vector<jstring> FakeJvm::obtained() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return obtained_;
}

int FakeJvm::outstanding() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handedOut_.size());
}

int FakeJvm::misuses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return misuses_;
}

void FakeJvm::forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    obtained_.clear();
}

const char *JNICALL FakeJvm::getStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy)
{
    FakeJvm *jvm = ownerOf(env);
    std::lock_guard<std::mutex> lock(jvm->mutex_);
    if (string == nullptr || isCopy != nullptr) {
        ADD_FAILURE() << (string == nullptr ? "GetStringUTFChars asked for a null string"
                                            : "GetStringUTFChars asked whether the text is a copy");
        ++jvm->misuses_;
    }
    // Recorded before the null and refused checks, so obtained() lists failed requests too, while
    // outstanding() does not count them.
    jvm->obtained_.push_back(string);
    if (string == nullptr)
        return nullptr;
    const JavaString *javaString = reinterpret_cast<const JavaString *>(string);
    if (javaString->refused)
        return nullptr;
    // A copy of its own for each request, as a JVM may hand out, so that a
    // release is matched to the very request it ends.
    char *text = new char[javaString->text.size() + 1];
    std::memcpy(text, javaString->text.c_str(), javaString->text.size() + 1);
    jvm->handedOut_.push_back(HandedOut{string, text});
    return text;
}

void JNICALL FakeJvm::releaseStringUTFChars(JNIEnv *env, jstring string, const char *text)
{
    FakeJvm *jvm = ownerOf(env);
    std::lock_guard<std::mutex> lock(jvm->mutex_);
    // Both must match: a string obtained twice has two entries that differ only in their text
    // pointer.
    auto match = std::find_if(jvm->handedOut_.begin(), jvm->handedOut_.end(),
                              [&](const HandedOut &out) { return out.string == string && out.text == text; });
    if (match == jvm->handedOut_.end()) {
        ADD_FAILURE() << "ReleaseStringUTFChars of a text that was not handed out for that string";
        ++jvm->misuses_;
        return;
    }
    // Freed before the erase, which invalidates the iterator.
    delete[] match->text;
    jvm->handedOut_.erase(match);
}
