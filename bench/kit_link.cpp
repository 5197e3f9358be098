#include "kit_link.h"

#include "fake_jvm.h"

#include <memory>

namespace {

// The fake JVM lives for the whole program, as a JVM outlives its natives.
FakeJvm &jvm()
{
    static FakeJvm fake;
    return fake;
}

std::unique_ptr<WendaroDll> &loaded()
{
    static std::unique_ptr<WendaroDll> dll;
    return dll;
}

} // namespace

std::string windowsPathOf(const char *path)
{
    char program[] = "wendaro_bench";
    char *arguments[] = {program, const_cast<char *>(path)};
    setWendaroPath(2, arguments);
    return wendaroPath();
}

bool loadNatives(const std::string &path, Natives *natives, std::string *problem)
{
    char program[] = "wendaro_bench";
    std::string pathText = path;
    char *arguments[] = {program, &pathText[0]};
    setWendaroPath(2, arguments);
    loaded().reset(new WendaroDll());
    if (!loaded()->loaded()) {
        *problem = loaded()->problem();
        loaded().reset();
        return false;
    }
    natives->env = jvm().env();
    natives->module = loaded()->module;
    natives->writeRegistry = loaded()->writeRegistry;
    natives->isRunning = loaded()->isRunning;
    natives->exitSigtest = loaded()->exitSigtest;
    return true;
}

void unloadNatives()
{
    loaded().reset();
}

jstring javaString(const char *text)
{
    return jvm().string(text);
}

int javaTextFaults()
{
    return jvm().outstanding() + jvm().misuses();
}
