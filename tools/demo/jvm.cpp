// Loading Wendaro.dll and the JNI environment it is called through.
#include "demo.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{

const char WRITE_REGISTRY_EXPORT[] =
    "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry@28";
const char IS_RUNNING_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning@8";
const char EXIT_SIGTEST_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest@8";

const size_t TABLE_ENTRIES = sizeof(JNINativeInterface_) / sizeof(void *);

int obtained = 0;
int released = 0;

const char *JNICALL getStringUTFChars(JNIEnv *, jstring string, jboolean *isCopy)
{
    if (isCopy != NULL)
        *isCopy = JNI_FALSE;
    ++obtained;
    return reinterpret_cast<const char *>(string);
}

void JNICALL releaseStringUTFChars(JNIEnv *, jstring, const char *)
{
    ++released;
}

// Each entry has a function of its own, so that the message names it. Its
// caller's arguments cannot be unwound, so the demo ends here.
template <size_t Entry> void JNICALL unexpectedEntry()
{
    std::printf("Wendaro.dll called entry %u of the JNI function table, which the demo does not offer\n",
                static_cast<unsigned>(Entry));
    std::fflush(stdout);
    ExitProcess(3);
}

template <size_t... Entries>
std::array<void *, sizeof...(Entries)> unexpectedEntries(std::index_sequence<Entries...>)
{
    return {{reinterpret_cast<void *>(&unexpectedEntry<Entries>)...}};
}

JNINativeInterface_ makeTable()
{
    std::array<void *, TABLE_ENTRIES> entries = unexpectedEntries(std::make_index_sequence<TABLE_ENTRIES>());
    entries[offsetof(JNINativeInterface_, GetStringUTFChars) / sizeof(void *)] =
        reinterpret_cast<void *>(&getStringUTFChars);
    entries[offsetof(JNINativeInterface_, ReleaseStringUTFChars) / sizeof(void *)] =
        reinterpret_cast<void *>(&releaseStringUTFChars);
    JNINativeInterface_ table;
    std::memcpy(&table, entries.data(), sizeof table);
    return table;
}

void *lookUp(HMODULE module, const char *name)
{
    void *function = reinterpret_cast<void *>(GetProcAddress(module, name));
    std::printf("  %s %s\n", function != NULL ? "found  " : "MISSING", name);
    return function;
}

} // namespace

bool loadWendaro(WendaroNatives *natives)
{
    // The application's folder is searched first: the DLL beside the demo.
    natives->module = LoadLibraryA("Wendaro.dll");
    if (natives->module == NULL) {
        std::printf("Cannot load Wendaro.dll (error %lu): it belongs beside wendaro_demo.exe\n",
                    GetLastError());
        return false;
    }
    char path[MAX_PATH] = "";
    GetModuleFileNameA(natives->module, path, sizeof path);
    std::printf("Loaded %s\n", path);
    natives->writeRegistry =
        reinterpret_cast<decltype(natives->writeRegistry)>(lookUp(natives->module, WRITE_REGISTRY_EXPORT));
    natives->isRunning =
        reinterpret_cast<decltype(natives->isRunning)>(lookUp(natives->module, IS_RUNNING_EXPORT));
    natives->exitSigtest =
        reinterpret_cast<decltype(natives->exitSigtest)>(lookUp(natives->module, EXIT_SIGTEST_EXPORT));
    return natives->writeRegistry != NULL && natives->isRunning != NULL && natives->exitSigtest != NULL;
}

JNIEnv *demoEnv()
{
    static const JNINativeInterface_ table = makeTable();
    static JNIEnv env = {&table};
    return &env;
}

jstring javaString(const char *text)
{
    return reinterpret_cast<jstring>(const_cast<char *>(text));
}

int textsObtained()
{
    return obtained;
}

int textsReleased()
{
    return released;
}
