// Loading: LoadLibraryA + FreeLibrary of Wendaro.dll next to an empty DLL
// built with the same flags, and next to one with Wendaro's import table.
#include "cases.h"
#include "measure.h"
#include "report.h"

#include <windows.h>

#include <vector>

namespace {

Contender loadContender(const std::string &name, const std::string &path)
{
    const int calls = 10;
    return {name, [=](double *usPerCall, std::string *problem) {
                return timeCalls(calls, usPerCall, problem, [&](std::string *why) {
                    HMODULE module = LoadLibraryA(path.c_str());
                    if (module == NULL)
                        return setProblem(why,
                                          "LoadLibraryA(" + path + ") failed: error " + std::to_string(GetLastError()));
                    FreeLibrary(module);
                    return true;
                });
            }};
}

} // namespace

bool benchLoading(const Settings &settings, std::string *problem)
{
    std::string wendaro = windowsPathOf(settings.wendaro);
    std::string empty = windowsPathOf(settings.empty);
    std::string withImports = windowsPathOf(settings.emptyWithImports);
    std::vector<Contender> contenders = {loadContender("Wendaro.dll", wendaro), loadContender("empty DLL", empty),
                                         loadContender("empty DLL with imports", withImports)};
    std::vector<RunMedians> runs;
    if (!measureCase(contenders, settings.runs, settings.rounds, &runs, problem))
        return false;
    printRatio("LoadLibraryA+FreeLibrary / empty DLL", runs, 0, 1);
    // The three system DLLs are what Wendaro is for: binding them is not its own cost.
    printRatio("LoadLibraryA+FreeLibrary / empty DLL with Wendaro's imports", runs, 0, 2, false);
    return true;
}
