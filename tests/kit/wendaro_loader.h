// Wendaro.dll loaded as a JVM loads it: LoadLibraryA on its path, then its
// three natives looked up by their exported names (wendaro_exports.h).
#ifndef WENDARO_TESTS_KIT_WENDARO_LOADER_H
#define WENDARO_TESTS_KIT_WENDARO_LOADER_H

#include "wendaro_exports.h"

#include <windows.h>

#include <string>

struct WendaroExports {
    HMODULE module;
    WriteRegistryFunction writeRegistry;
    IsRunningFunction isRunning;
    ExitSigtestFunction exitSigtest;
};

// Looks the three natives up in a module already loaded. False when one is
// missing; *problem then names every missing export.
bool findWendaroExports(HMODULE module, WendaroExports *exports, std::string *problem);

// Loads the DLL at path (a Windows path, or a Unix one that Wine reaches
// through drive Z:) and finds its natives. False, with nothing left loaded and
// *problem saying why, when the load or a lookup fails.
bool loadWendaroDll(const std::string &path, WendaroExports *exports, std::string *problem);
// Frees what loadWendaroDll loaded; nothing when it loaded nothing.
void unloadWendaroDll(WendaroExports *exports);

// A Unix path as Wine reaches it (drive Z:); any other path unchanged.
std::string windowsPathOf(const std::string &path);

// Loaded while it lives, from wendaroPath() unless given a path.
class WendaroDll : public WendaroExports {
public:
    WendaroDll();
    explicit WendaroDll(const std::string &path);
    WendaroDll(const WendaroDll &) = delete;
    WendaroDll &operator=(const WendaroDll &) = delete;
    ~WendaroDll();

    bool loaded() const { return module != NULL; }
    const std::string &problem() const { return problem_; }

private:
    std::string problem_;
};

// The DLL's path for a test program: its first argument after GoogleTest's
// own (setWendaroPath), or "Wendaro.dll", found beside the program.
void setWendaroPath(int argc, char **argv);
const std::string &wendaroPath();

#endif
