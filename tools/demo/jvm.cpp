// Loading Wendaro.dll and the JNI environment it is called through, both the
// harness's (harness/).
#include "demo.h"

#include "fake_jvm.h"

#include <cstdio>
#include <string>

namespace {

FakeJvm &demoJvm()
{
    static FakeJvm jvm;
    return jvm;
}

} // namespace

bool loadWendaro(WendaroDll *wendaro)
{
    // The application's folder is searched first: the DLL beside the demo.
    if (!wendaro->load("Wendaro.dll")) {
        std::printf("%s (Wendaro.dll belongs beside wendaro_demo.exe)\n", wendaro->problem().c_str());
        return false;
    }
    char path[MAX_PATH] = "";
    GetModuleFileNameA(wendaro->module, path, sizeof path);
    std::printf("Loaded %s\n", path);
    for (const char *name : {WRITE_REGISTRY_EXPORT, IS_RUNNING_EXPORT, EXIT_SIGTEST_EXPORT})
        std::printf("  found   %s\n", name);
    return true;
}

JNIEnv *demoEnv()
{
    return demoJvm().env();
}

jstring javaString(const char *text)
{
    return demoJvm().string(text);
}

int textsObtained()
{
    return demoJvm().obtainedTotal();
}

int textsReleased()
{
    return demoJvm().releasedTotal();
}
