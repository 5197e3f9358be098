/*
 * Finds Wendaro.dll and turns its exports into callable function pointers. setWendaroPath has to
 * run before a WendaroDll is constructed, since the constructor reads the path once. Failures are
 * gathered in problem_ rather than thrown, and the affected pointers stay null.
 */
#include "wendaro_dll.h"

// A 64-bit JVM looks the natives up by their plain names.
#ifdef _WIN64
const char WRITE_REGISTRY_EXPORT[] = "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry";
const char IS_RUNNING_EXPORT[] = "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning";
const char EXIT_SIGTEST_EXPORT[] = "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest";
#else
// The number after @ is the size of the arguments in bytes: seven of 4 bytes make 28, two make 8.
const char WRITE_REGISTRY_EXPORT[] =
    "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry@28";
const char IS_RUNNING_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning@8";
const char EXIT_SIGTEST_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest@8";
#endif

namespace
{

std::string &pathSetting()
{
    static std::string path = "Wendaro.dll";
    return path;
}

// As void *, from which the function's own type is cast.
void *lookUp(HMODULE module, const char *name, std::string *problem)
{
    FARPROC function = GetProcAddress(module, name);
    // Appends, so that one message names every missing export.
    if (function == nullptr)
        *problem += std::string("no export ") + name + "; ";
    return reinterpret_cast<void *>(function);
}

} // namespace

void setWendaroPath(int argc, char **argv)
{
    if (argc < 2)
        return;
    std::string path = argv[1];
    // "/tmp/Wendaro.dll" becomes "Z:/tmp/Wendaro.dll"; other paths are kept as given.
    pathSetting() = !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

const std::string &wendaroPath()
{
    return pathSetting();
}

WendaroDll::WendaroDll()
{
    module = LoadLibraryA(wendaroPath().c_str());
    if (module == NULL) {
        problem_ = "LoadLibraryA(" + wendaroPath() + ") failed with " + std::to_string(GetLastError());
        return;
    }
    writeRegistry = reinterpret_cast<WriteRegistryFunction>(lookUp(module, WRITE_REGISTRY_EXPORT, &problem_));
    isRunning = reinterpret_cast<IsRunningFunction>(lookUp(module, IS_RUNNING_EXPORT, &problem_));
    exitSigtest = reinterpret_cast<ExitSigtestFunction>(lookUp(module, EXIT_SIGTEST_EXPORT, &problem_));
}

WendaroDll::~WendaroDll()
{
    // Also reached when only a lookup failed, as the module is loaded then. Function pointers
    // copied from this object must not be called once the library is unloaded.
    if (module != NULL)
        FreeLibrary(module);
}
