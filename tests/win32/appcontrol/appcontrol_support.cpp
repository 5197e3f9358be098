#include "appcontrol_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// Filled in before RUN_ALL_TESTS() and only read afterwards, through testSetup(), so it needs no
// lock. Until then its paths are empty.
TestSetup setup;

// A 64-bit JVM looks the natives up by their plain names.
#ifdef _WIN64
const char IS_RUNNING_EXPORT[] = "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning";
const char EXIT_SIGTEST_EXPORT[] = "Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest";
#else
// 32-bit stdcall names carry a leading underscore and the size of the arguments: the environment
// and the class or object are two 4-byte pointers, hence @8. An added parameter changes the
// suffix.
const char IS_RUNNING_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning@8";
const char EXIT_SIGTEST_EXPORT[] = "_Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest@8";
#endif

// How long a stand-in may take to make its windows; the first process on a
// new desktop also waits for that desktop's shell to start.
const DWORD STANDIN_START_LIMIT_MS = 15000;

// A path from a Unix-style root is put on drive Z:, where Wine by default shows that root:
// "/build/a.dll" becomes "Z:/build/a.dll". Other paths, the empty one included, pass unchanged.
std::string windowsPath(const std::string &path)
{
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// The process id keeps test programs running side by side apart, and the interlocked counter does
// so for threads within one. The first name for kind "standin" in process 1234 is
// "wendaro-standin-1234-1".
std::string uniqueName(const std::string &kind)
{
    static LONG counter = 0;
    return "wendaro-" + kind + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(InterlockedIncrement(&counter));
}

} // namespace

const TestSetup &testSetup()
{
    return setup;
}

int runAppcontrolTests(int argc, char **argv, bool ownDesktopForMainThread)
{
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed the flags it knows, so the program name and two paths
    // must remain. Setup trouble returns 2, which differs from the 1 that RUN_ALL_TESTS() gives
    // for failed tests.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [gtest flags] Wendaro.dll sigtest_standin.exe\n", argv[0]);
        return 2;
    }
    setup.wendaro = windowsPath(argv[1]);
    setup.standIn = windowsPath(argv[2]);
    if (ownDesktopForMainThread) {
        // Has to come before the tests, because SetThreadDesktop fails once the thread owns a
        // window or a hook.
        setup.desktop = moveThreadToOwnDesktop("main");
        if (setup.desktop.empty()) {
            std::fprintf(stderr, "cannot make a desktop of our own (error %lu)\n", GetLastError());
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}

// Moves only the calling thread. The name returned is what StandIn::start() needs to put a process
// on the same desktop; an empty name means failure.
std::string moveThreadToOwnDesktop(const std::string &tag)
{
    std::string name = uniqueName("desktop-" + tag);
    // Never closed: a thread's desktop stays in use until the thread ends.
    HDESK desktop = CreateDesktopA(name.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
    if (desktop == NULL || !SetThreadDesktop(desktop))
        return "";
    return name;
}

bool Wendaro::load(std::string *error)
{
    module = LoadLibraryA(testSetup().wendaro.c_str());
    if (module == NULL) {
        *error = "LoadLibrary(" + testSetup().wendaro + ") failed: " + std::to_string(GetLastError());
        return false;
    }
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types. The pointers are valid only while the module stays loaded, so this object must
    // outlive every call made through them.
    isRunningExport = reinterpret_cast<decltype(isRunningExport)>(
        reinterpret_cast<void *>(GetProcAddress(module, IS_RUNNING_EXPORT)));
    exitSigtestExport = reinterpret_cast<decltype(exitSigtestExport)>(
        reinterpret_cast<void *>(GetProcAddress(module, EXIT_SIGTEST_EXPORT)));
    if (isRunningExport == nullptr || exitSigtestExport == nullptr) {
        *error = "Wendaro.dll lacks the decorated exports of IsRunning and ExitSigtest";
        // The module stays set on this path, and the destructor unloads it.
        return false;
    }
    return true;
}

Wendaro::~Wendaro()
{
    if (module != NULL)
        FreeLibrary(module);
}

StandIn::~StandIn()
{
    if (process_.hProcess != NULL) {
        // A wait of zero only asks whether the process is still running. TerminateProcess returns
        // before the process is gone, so the second wait gives it up to five seconds to let go of
        // its log, which could otherwise not be deleted below.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (!recordPath_.empty())
        DeleteFileA(recordPath_.c_str());
}

bool StandIn::start(const std::string &desktop, const std::string &flags, std::string *error)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    recordPath_ = std::string(folder) + uniqueName("standin") + ".log";
    std::string readyName = uniqueName("standin-ready");
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, readyName.c_str());

    std::string commandLine = "\"" + testSetup().standIn + "\" --log \"" + recordPath_ + "\" --ready-event " +
                              readyName + (flags.empty() ? "" : " " + flags);
    // CreateProcessA and lpDesktop take pointers to non-const characters, so both texts are copied
    // into buffers with a terminating zero of their own.
    std::vector<char> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back('\0');
    std::vector<char> desktopBuffer(desktop.begin(), desktop.end());
    desktopBuffer.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktopBuffer.data();
    if (!CreateProcessA(NULL, commandBuffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process_)) {
        *error = "cannot start " + commandLine + ": error " + std::to_string(GetLastError());
        CloseHandle(ready);
        return false;
    }
    HANDLE waitFor[] = {ready, process_.hProcess};
    DWORD woken = WaitForMultipleObjects(2, waitFor, FALSE, STANDIN_START_LIMIT_MS);
    CloseHandle(ready);
    if (woken != WAIT_OBJECT_0) {
        *error = woken == WAIT_OBJECT_0 + 1 ? "the stand-in exited before its windows existed"
                                            : "the stand-in did not get ready in time";
        return false;
    }
    return true;
}

// A log that cannot be opened gives an empty list, the same as one with no lines. Carriage returns
// are stripped so that lines compare equal however the runtime treats line endings.
std::vector<std::string> StandIn::record() const
{
    std::vector<std::string> lines;
    std::ifstream file(recordPath_);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The exit code is written only when this returns true. A wait of 0 just asks whether the process
// has already ended.
bool StandIn::exitsWithin(DWORD waitMs, DWORD *exitCode) const
{
    if (WaitForSingleObject(process_.hProcess, waitMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_.hProcess, exitCode);
    return true;
}

// Adds the time spent in the kernel and in user code, and gives -1 if the times cannot be read, so
// callers must check for that before subtracting two readings. For example, 312500 ticks in all
// give 31.25 ms.
double threadCpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME &time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns units
}
