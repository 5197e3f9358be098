/*
 * Loads the DLL, resolves its three natives and holds them as typed function pointers until the
 * next load or destruction. load() frees the previous module first and publishes the new one only
 * when every lookup has succeeded; otherwise problem_ holds the reason. The default path lives in
 * one process-wide setting, which setWendaroPath replaces and wendaroPath reads.
 */
#include "wendaro_loader.h"

namespace {

// As void *, from which the function's own type is cast.
void *lookUp(HMODULE module, const char *name, std::string *problem)
{
    FARPROC function = GetProcAddress(module, name);
    if (function == NULL)
        *problem += std::string(problem->empty() ? "" : "; ") + "Wendaro.dll has no export " + name;
    return reinterpret_cast<void *>(function);
}

std::string &pathSetting()
{
    static std::string path = "Wendaro.dll";
    return path;
}

} // namespace

WendaroDll::WendaroDll(const std::string &path)
{
    load(path);
}

WendaroDll::~WendaroDll()
{
    unload();
}

bool WendaroDll::load(const std::string &path)
{
    unload();
    problem_.clear();
    const std::string windowsPath = windowsPathOf(path);
    HMODULE loadedModule = LoadLibraryA(windowsPath.c_str());
    if (loadedModule == NULL) {
        problem_ = "LoadLibraryA(" + windowsPath + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    WriteRegistryFunction foundWrite =
        reinterpret_cast<WriteRegistryFunction>(lookUp(loadedModule, WRITE_REGISTRY_EXPORT, &problem_));
    IsRunningFunction foundIsRunning =
        reinterpret_cast<IsRunningFunction>(lookUp(loadedModule, IS_RUNNING_EXPORT, &problem_));
    ExitSigtestFunction foundExit =
        reinterpret_cast<ExitSigtestFunction>(lookUp(loadedModule, EXIT_SIGTEST_EXPORT, &problem_));
    // The three lookups append to problem_ without stopping, so one failed load names each missing
    // export. The members are still null from unload() here.
    if (!problem_.empty()) {
        FreeLibrary(loadedModule);
        return false;
    }
    module = loadedModule;
    writeRegistry = foundWrite;
    isRunning = foundIsRunning;
    exitSigtest = foundExit;
    return true;
}

void WendaroDll::unload()
{
    if (module != NULL)
        FreeLibrary(module);
    module = NULL;
    writeRegistry = nullptr;
    isRunning = nullptr;
    exitSigtest = nullptr;
}

std::string windowsPathOf(const std::string &path)
{
    // "/tmp/Wendaro.dll" becomes "Z:/tmp/Wendaro.dll"; a relative or drive-letter path, or an
    // empty one, passes through.
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

void setWendaroPath(int argc, char **argv)
{
    if (argc >= 2)
        pathSetting() = windowsPathOf(argv[1]);
}

const std::string &wendaroPath()
{
    return pathSetting();
}
