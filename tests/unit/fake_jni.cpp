/*
 * Implements a JNI environment whose function table fails and aborts on every entry except the two
 * that fetch and release string text. The constructor wires the table, and a jstring is really a
 * pointer to an Entry that the fake owns. Each fetch hands out a separate heap copy, which stays
 * in handedOut until a matching release removes and frees it.
 */
#include "fake_jni.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

FakeJni *owner(JNIEnv *env)
{
    // The cast holds only for a pointer obtained from FakeJni::env(), which is really an
    // Environment with its back pointer set.
    return static_cast<FakeJni::Environment *>(env)->fake;
}

void unexpectedJniCall()
{
    ADD_FAILURE() << "the library called a JNI function other than Get/ReleaseStringUTFChars";
    std::abort();
}

const char *JNICALL getText(JNIEnv *env, jstring string, jboolean *isCopy)
{
    FakeJni *jni = owner(env);
    EXPECT_EQ(isCopy, nullptr) << "the library never asks whether the text is a copy";
    EXPECT_NE(string, nullptr) << "GetStringUTFChars called with a null jstring";
    jni->obtained.push_back(string);
    auto *entry = reinterpret_cast<FakeJni::Entry *>(string);
    if (entry->refused)
        return nullptr;
    char *copy = new char[entry->text.size() + 1];
    std::memcpy(copy, entry->text.c_str(), entry->text.size() + 1);
    jni->handedOut.push_back(copy);
    return copy;
}

void JNICALL releaseText(JNIEnv *env, jstring string, const char *text)
{
    FakeJni *jni = owner(env);
    auto at = std::find(jni->handedOut.begin(), jni->handedOut.end(), text);
    auto *entry = reinterpret_cast<FakeJni::Entry *>(string);
    // The pointer is looked up before strcmp reads it, so text already freed or never handed out
    // is not touched. The comparison then catches a release paired with a string of different
    // text.
    if (at == jni->handedOut.end() || std::strcmp(text, entry->text.c_str()) != 0) {
        ++jni->mismatchedReleases;
        return;
    }
    jni->handedOut.erase(at);
    delete[] text;
}

} // namespace

FakeJni::FakeJni()
{
    // Fills every slot as a plain pointer array, reserved ones included, before the two working
    // entries replace theirs.
    void **slots = reinterpret_cast<void **>(&table);
    for (size_t i = 0; i < sizeof table / sizeof *slots; ++i)
        slots[i] = reinterpret_cast<void *>(&unexpectedJniCall);
    table.GetStringUTFChars = &getText;
    table.ReleaseStringUTFChars = &releaseText;
    environment.functions = &table;
    environment.fake = this;
}

FakeJni::~FakeJni()
{
    for (const char *text : handedOut)
        delete[] text;
    for (Entry *entry : strings)
        delete entry;
}

jstring FakeJni::string(const std::string &text)
{
    Entry *entry = new Entry{text};
    strings.push_back(entry);
    return reinterpret_cast<jstring>(entry);
}

void FakeJni::refuse(jstring string)
{
    reinterpret_cast<Entry *>(string)->refused = true;
}

int FakeJni::outstandingTexts() const
{
    return static_cast<int>(handedOut.size());
}
