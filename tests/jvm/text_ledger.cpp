/*
 * Swaps two entries of the JVM's JNI function table for wrappers that forward each call and, when
 * the return address lies in libWendaro.so, record it in one process-wide ledger.
 * watchLibraryTexts first finds the library's executable segments, then installs the wrappers, so
 * the library must be loaded before it can succeed. From then on the get wrapper adds an entry per
 * text, the release wrapper checks and removes it, and the three counters read the result under
 * the same lock.
 */
#include "text_ledger.h"

#include <jvmti.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Ledger {
    // Guards obtained, outstanding and mismatched. The other fields are filled in before the
    // wrappers go live, and the wrappers read them without it.
    std::mutex lock;
    std::vector<std::pair<uintptr_t, uintptr_t>> libraryCode; // [start, end)
    std::unordered_map<const char *, jstring> outstanding;
    long long obtained = 0;
    int mismatched = 0;
    const char *(JNICALL *realGet)(JNIEnv *, jstring, jboolean *) = nullptr;
    void(JNICALL *realRelease)(JNIEnv *, jstring, const char *) = nullptr;
    bool installed = false;
};

Ledger &ledger()
{
    static Ledger theLedger;
    return theLedger;
}

bool fromLibrary(const void *returnAddress)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(returnAddress);
    for (const auto &range : ledger().libraryCode)
        if (address >= range.first && address < range.second)
            return true;
    return false;
}

int collectLibraryCode(dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const char *slash = std::strrchr(name, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : name, "libWendaro.so") != 0)
        return 0;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[index];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            // Segment addresses are relative to where the library was loaded: a base of 0x7000 and
            // a p_vaddr of 0x1000 give a start of 0x8000.
            uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            ledger().libraryCode.emplace_back(start, start + segment.p_memsz);
        }
    }
    // A nonzero result ends dl_iterate_phdr's walk.
    return 1;
}

const char *JNICALL bookedGetStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy)
{
    Ledger &books = ledger();
    const char *text = books.realGet(env, string, isCopy);
    // The return address has to be taken in the wrapper itself; inside a helper it would point
    // back into this file. A null text is a failed call and needs no release, so it is not booked.
    if (text != nullptr && fromLibrary(__builtin_return_address(0))) {
        std::lock_guard<std::mutex> guard(books.lock);
        ++books.obtained;
        books.outstanding[text] = string;
    }
    return text;
}

void JNICALL bookedReleaseStringUTFChars(JNIEnv *env, jstring string, const char *text)
{
    Ledger &books = ledger();
    if (fromLibrary(__builtin_return_address(0))) {
        std::lock_guard<std::mutex> guard(books.lock);
        auto found = books.outstanding.find(text);
        if (found == books.outstanding.end() || found->second != string)
            ++books.mismatched;
        // The entry goes before the real release: once freed, the same address may be handed out
        // to another thread, whose new entry would then be erased.
        if (found != books.outstanding.end())
            books.outstanding.erase(found);
    }
    books.realRelease(env, string, text);
}

} // namespace

bool watchLibraryTexts(JNIEnv *env)
{
    Ledger &books = ledger();
    if (books.installed)
        return true;
    dl_iterate_phdr(collectLibraryCode, nullptr);
    if (books.libraryCode.empty())
        return false; // libWendaro.so is not loaded yet

    JavaVM *vm = nullptr;
    jvmtiEnv *jvmti = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK || vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_1) != JNI_OK)
        return false;
    jniNativeInterface *table = nullptr;
    if (jvmti->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE)
        return false;
    // Saved before the table is set, since other threads can enter the wrappers as soon as it is.
    books.realGet = table->GetStringUTFChars;
    books.realRelease = table->ReleaseStringUTFChars;
    table->GetStringUTFChars = bookedGetStringUTFChars;
    table->ReleaseStringUTFChars = bookedReleaseStringUTFChars;
    jvmtiError status = jvmti->SetJNIFunctionTable(table);
    // JVMTI allocated this copy of the table for the caller, who must free it whether or not
    // setting it succeeded.
    jvmti->Deallocate(reinterpret_cast<unsigned char *>(table));
    books.installed = status == JVMTI_ERROR_NONE;
    return books.installed;
}

long long libraryTextsObtained()
{
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().obtained;
}

int libraryTextsOutstanding()
{
    std::lock_guard<std::mutex> guard(ledger().lock);
    return static_cast<int>(ledger().outstanding.size());
}

int mismatchedLibraryReleases()
{
    std::lock_guard<std::mutex> guard(ledger().lock);
    return ledger().mismatched;
}
