// The demo's SigTest part. The stand-in (sigtest_standin.exe, next to
// Wendaro.dll or to the demo) runs on a desktop made for the demo, so that the
// demo sees, and closes, none but the stand-in's windows.
#include "sigtest_demo.h"

#include "standin_process.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const char STANDIN_FILE_NAME[] = "sigtest_standin.exe";
const DWORD STANDIN_EXIT_LIMIT_MS = 5000;

std::string folderOf(HMODULE module)
{
    char path[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    std::string folder(path, length);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

std::string findStandIn(HMODULE wendaro)
{
    for (HMODULE beside : {wendaro, static_cast<HMODULE>(NULL)}) {
        std::string candidate = folderOf(beside) + STANDIN_FILE_NAME;
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return "";
}

// What a line of the stand-in's record means.
std::string meaning(const std::string &line)
{
    const std::string closeRequest = "WM_CLOSE ";
    if (line == "ready")
        return "the stand-in has made its four windows";
    if (line.rfind("exit ", 0) == 0)
        return "it left by itself, as SigTest does once its windows are closed";
    if (line.rfind(closeRequest, 0) != 0)
        return "";
    std::string title = line.substr(closeRequest.size());
    if (title == "SigTest")
        return "then the owner window itself, the last request of the pass";
    if (title == "Signal Test")
        return "the window IsRunning looks for, asked like the others it shares an owner with";
    return "a window of the same owner as \"Signal Test\", asked in the window manager's order";
}

// The stand-in's record, one line per event, each with what it means.
void printRecord(const std::vector<std::string> &record)
{
    for (const std::string &line : record)
        std::printf("    %-30s %s\n", line.c_str(), meaning(line).c_str());
}

int demoOnOwnDesktop(const WendaroDll &wendaro)
{
    IsRunningFunction isRunning = wendaro.isRunning;
    ExitSigtestFunction exitSigtest = wendaro.exitSigtest;
    std::string standInPath = findStandIn(wendaro.module);
    if (standInPath.empty()) {
        std::printf("%s is neither next to Wendaro.dll nor next to the demo\n", STANDIN_FILE_NAME);
        return 1;
    }

    std::string desktop = moveThreadToOwnDesktop("demo");
    if (desktop.empty()) {
        std::printf("cannot make a desktop for the demo: error %lu\n", GetLastError());
        return 1;
    }

    std::printf("Starting the SigTest stand-in: %s\n", standInPath.c_str());
    StandIn standIn;
    std::string error;
    if (!standIn.start(standInPath, desktop, "", &error)) {
        std::printf("the stand-in did not make its windows: %s\n", error.c_str());
        return 1;
    }

    unsigned char runningBefore = isRunning(nullptr, nullptr);
    std::printf("IsRunning: %s\n", runningBefore ? "true" : "false");

    DWORD start = GetTickCount();
    int result = exitSigtest(nullptr, nullptr);
    std::printf("ExitSigtest: %d (after %lu ms)\n", result, GetTickCount() - start);

    DWORD exitCode = 0;
    bool exited = standIn.exitsWithin(STANDIN_EXIT_LIMIT_MS, &exitCode);
    std::printf("What the stand-in received, in order, and its end. Every request is a WM_CLOSE,\n"
                "which the stand-in handles as if a user had closed the window; nothing is killed:\n");
    printRecord(standIn.record());
    if (exited)
        std::printf("The stand-in's process has exited with code %lu\n", exitCode);
    else
        std::printf("The stand-in's process is still running\n");

    unsigned char runningAfter = isRunning(nullptr, nullptr);
    std::printf("IsRunning: %s\n", runningAfter ? "true" : "false");
    bool asDocumented = runningBefore == 1 && result == 0 && exited && exitCode == 0 && runningAfter == 0;
    return asDocumented ? 0 : 1;
}

} // namespace

int runSigtestDemo(const WendaroDll &wendaro)
{
    // On a thread of its own: only a thread without windows may change its
    // desktop, and the caller may already have shown a message box.
    int status = 1;
    std::thread part([&status, &wendaro] { status = demoOnOwnDesktop(wendaro); });
    part.join();
    std::fflush(stdout);
    return status;
}
