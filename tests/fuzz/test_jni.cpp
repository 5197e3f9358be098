/*
 * Builds a JNIEnv whose function table aborts on everything but the two string calls. A jstring
 * here is really a pointer to an Entry, and each obtain hands out a new heap copy, listed in
 * handedOut until a matching release. The static callbacks reach their TestJni through the owner
 * pointer in the environment.
 */
#include "test_jni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void unexpectedJniCall()
{
    std::fprintf(stderr, "the library called a JNI function other than Get/ReleaseStringUTFChars\n");
    std::abort();
}

} // namespace

TestJni::TestJni()
{
    // The whole table is filled first; the two real functions must be set after the loop, or it
    // would overwrite them.
    void **slots = reinterpret_cast<void **>(&table);
    for (size_t i = 0; i < sizeof table / sizeof *slots; ++i)
        slots[i] = reinterpret_cast<void *>(&unexpectedJniCall);
    table.GetStringUTFChars = &getText;
    table.ReleaseStringUTFChars = &releaseText;
    environment.functions = &table;
    environment.owner = this;
}

TestJni::~TestJni()
{
    for (const HandedOut &out : handedOut)
        delete[] out.text;
}

jstring TestJni::string(const std::string &text, bool refused)
{
    // Entries are allocated singly so that their addresses, which serve as jstrings, survive
    // growth of the vector.
    strings.push_back(std::unique_ptr<Entry>(new Entry{text, refused}));
    return reinterpret_cast<jstring>(strings.back().get());
}

void TestJni::clearStrings()
{
    // Texts still handed out keep their entries, so later releases stay checkable.
    std::vector<std::unique_ptr<Entry>> kept;
    for (std::unique_ptr<Entry> &entry : strings) {
        for (const HandedOut &out : handedOut) {
            if (out.entry == entry.get()) {
                kept.push_back(std::move(entry));
                break;
            }
        }
    }
    strings = std::move(kept);
    exceptionPending = false;
}

const char *JNICALL TestJni::getText(JNIEnv *env, jstring string, jboolean *isCopy)
{
    TestJni *jni = static_cast<Environment *>(env)->owner;
    // A non-null isCopy also counts as misuse. Only a null string ends the call here.
    if (string == nullptr || isCopy != nullptr || jni->exceptionPending) {
        ++jni->misusedObtains;
        if (string == nullptr)
            return nullptr;
    }
    const Entry *entry = reinterpret_cast<const Entry *>(string);
    if (entry->refused) {
        jni->exceptionPending = true;
        return nullptr;
    }
    char *copy = new char[entry->text.size() + 1];
    std::memcpy(copy, entry->text.c_str(), entry->text.size() + 1);
    jni->handedOut.push_back(HandedOut{entry, copy});
    return copy;
}

void JNICALL TestJni::releaseText(JNIEnv *env, jstring string, const char *text)
{
    TestJni *jni = static_cast<Environment *>(env)->owner;
    for (size_t i = 0; i < jni->handedOut.size(); ++i) {
        const HandedOut &out = jni->handedOut[i];
        if (out.text == text && reinterpret_cast<const Entry *>(string) == out.entry) {
            delete[] out.text;
            jni->handedOut.erase(jni->handedOut.begin() + static_cast<long>(i));
            return;
        }
    }
    // Nothing is freed on a mismatch: the text stays outstanding until a correct release or the
    // destructor.
    ++jni->mismatchedReleases;
}
