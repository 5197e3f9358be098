// Wendaro.dll loaded as a JVM loads it: LoadLibraryA on its path, then its
// three natives looked up by their exported names (wendaro_exports.h). The
// one loaded-DLL type of the demo, the benchmark and the Wine tests.
#ifndef WENDARO_HARNESS_WENDARO_LOADER_H
#define WENDARO_HARNESS_WENDARO_LOADER_H

#include "wendaro_exports.h"

#include <windows.h>

#include <string>

// The DLL and its natives, loaded from a successful load() until destruction.
// It is never copied, so that each LoadLibraryA has one FreeLibrary; programs
// hand it on by const reference. The natives of IsRunning and ExitSigtest
// never read the JNI environment or the receiver: callers pass null for both.
class WendaroDll {
public:
    WendaroDll() = default;
    // Loads at once; loaded() and problem() tell how it went.
    explicit WendaroDll(const std::string &path);
    WendaroDll(const WendaroDll &) = delete;
    WendaroDll &operator=(const WendaroDll &) = delete;
    ~WendaroDll();

    // Loads the DLL at path (a Windows path, or a Unix one that Wine reaches
    // through drive Z:), after freeing whatever was loaded. False, with
    // nothing left loaded and problem() naming every missing export or the
    // failed load, when the load or a lookup fails.
    bool load(const std::string &path);
    bool loaded() const { return module != NULL; }
    const std::string &problem() const { return problem_; }

    HMODULE module = NULL;
    WriteRegistryFunction writeRegistry = nullptr;
    IsRunningFunction isRunning = nullptr;
    ExitSigtestFunction exitSigtest = nullptr;

private:
    void unload();

    std::string problem_;
};

// A Unix path as Wine reaches it (drive Z:); any other path unchanged.
std::string windowsPathOf(const std::string &path);

// The DLL's path for a test program: its first argument after GoogleTest's
// own (setWendaroPath), or "Wendaro.dll", found beside the program.
void setWendaroPath(int argc, char **argv);
const std::string &wendaroPath();

#endif
