/*
 * Resolves the DLL's three exports into a WendaroExports and ties the module's lifetime to a
 * WendaroDll object. Loading converts the path, loads the module and looks up the functions; if
 * any step fails, the struct is cleared and the reason is left in a string. The default path is a
 * process-wide setting, so setWendaroPath must run before a WendaroDll is constructed without a
 * path.
 */
#include "wendaro_loader.h"

namespace {

// As void *, from which the function's own type is cast.
void *lookUp(HMODULE module, const char *name, std::string *problem)
{
    FARPROC function = GetProcAddress(module, name);
    // Appends rather than assigns, so two missing exports give two messages joined by "; ".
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

bool findWendaroExports(HMODULE module, WendaroExports *exports, std::string *problem)
{
    problem->clear();
    exports->module = module;
    exports->writeRegistry = reinterpret_cast<WriteRegistryFunction>(lookUp(module, WRITE_REGISTRY_EXPORT, problem));
    exports->isRunning = reinterpret_cast<IsRunningFunction>(lookUp(module, IS_RUNNING_EXPORT, problem));
    exports->exitSigtest = reinterpret_cast<ExitSigtestFunction>(lookUp(module, EXIT_SIGTEST_EXPORT, problem));
    // Success is judged only after all three lookups, which lets the problem name each missing
    // export.
    return problem->empty();
}

bool loadWendaroDll(const std::string &path, WendaroExports *exports, std::string *problem)
{
    *exports = WendaroExports{NULL, nullptr, nullptr, nullptr};
    const std::string windowsPath = windowsPathOf(path);
    HMODULE module = LoadLibraryA(windowsPath.c_str());
    if (module == NULL) {
        *problem = "LoadLibraryA(" + windowsPath + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    if (!findWendaroExports(module, exports, problem)) {
        FreeLibrary(module);
        *exports = WendaroExports{NULL, nullptr, nullptr, nullptr};
        return false;
    }
    return true;
}

void unloadWendaroDll(WendaroExports *exports)
{
    // The struct is cleared afterwards, so a second unload does nothing and no pointer into the
    // freed module remains.
    if (exports->module != NULL)
        FreeLibrary(exports->module);
    *exports = WendaroExports{NULL, nullptr, nullptr, nullptr};
}

std::string windowsPathOf(const std::string &path)
{
    // "/tmp/Wendaro.dll" becomes "Z:/tmp/Wendaro.dll". The result no longer starts with a slash,
    // so converting it again, as loadWendaroDll does with a path from setWendaroPath, changes
    // nothing.
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

WendaroDll::WendaroDll() : WendaroDll(wendaroPath()) {}

WendaroDll::WendaroDll(const std::string &path) : WendaroExports{NULL, nullptr, nullptr, nullptr}
{
    // The result is not needed: on failure the module is NULL, which loaded() reports, and
    // problem() gives the reason.
    loadWendaroDll(path, this, &problem_);
}

WendaroDll::~WendaroDll()
{
    unloadWendaroDll(this);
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
