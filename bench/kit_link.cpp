/*
 * Joins the DLL loader and one shared fake JVM behind the Natives struct, which is filled only
 * after a successful load and handed back to the loader on unloading.
 */
#include "kit_link.h"

#include "fake_jvm.h"

namespace {

// The fake JVM lives for the whole program, as a JVM outlives its natives.
FakeJvm &jvm()
{
    static FakeJvm fake;
    return fake;
}

} // namespace

bool loadNatives(const std::string &path, Natives *natives, std::string *problem)
{
    WendaroExports exports;
    if (!loadWendaroDll(path, &exports, problem))
        return false;
    natives->env = jvm().env();
    natives->module = exports.module;
    natives->writeRegistry = exports.writeRegistry;
    natives->isRunning = exports.isRunning;
    natives->exitSigtest = exports.exitSigtest;
    return true;
}

void unloadNatives(Natives *natives)
{
    // The values are matched by position, so their order must follow the fields of WendaroExports.
    WendaroExports exports = {natives->module, natives->writeRegistry, natives->isRunning, natives->exitSigtest};
    unloadWendaroDll(&exports);
    natives->module = NULL;
}

jstring javaString(const char *text)
{
    return jvm().string(text);
}

int javaTextFaults()
{
    return jvm().outstanding() + jvm().misuses();
}
