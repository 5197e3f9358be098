// What the Wine tests of IsRunning and ExitSigtest share: the real
// Wendaro.dll reached by its exported names, a desktop of their own,
// the SigTest stand-in in another process, and the CPU time of a thread.
#ifndef WENDARO_APPCONTROL_SUPPORT_H
#define WENDARO_APPCONTROL_SUPPORT_H

#include "wendaro_loader.h"

#include <windows.h>

#include <string>
#include <vector>

// The program's arguments after GoogleTest's own: Wendaro.dll and
// sigtest_standin.exe, each as a Windows path or a Unix one (reached
// through drive Z:); and the main thread's desktop, if it has one of its own.
struct TestSetup {
    std::string wendaro;
    std::string standIn;
    std::string desktop;
};
const TestSetup &testSetup();

// Parses the arguments, puts the main thread on a desktop of its own and runs
// every test. Each program runs on its own desktop, so that the "Signal Test"
// windows of tests running side by side never meet.
int runAppcontrolTests(int argc, char **argv, bool ownDesktopForMainThread);

// Creates a desktop named after the process and the tag and moves the calling
// thread onto it; must come before the thread makes any window. Returns the
// desktop's name (for STARTUPINFO), or "" on failure.
std::string moveThreadToOwnDesktop(const std::string &tag);

// Wendaro.dll's two window natives, as the JVM calls them. They never read
// the JNI environment or the receiver, so both are null here.
struct Wendaro {
    bool load(std::string *error) { return loadWendaroDll(testSetup().wendaro, &exports, error); }
    ~Wendaro() { unloadWendaroDll(&exports); }
    jboolean isRunning() const { return exports.isRunning(nullptr, nullptr); }
    jint exitSigtest() const { return exports.exitSigtest(nullptr, nullptr); }

    WendaroExports exports = {NULL, nullptr, nullptr, nullptr};
};

// sigtest_standin.exe in a process of its own, on the given desktop, with a
// record file of its own; ended by force, if still running, when destroyed.
class StandIn {
public:
    StandIn() = default;
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    ~StandIn();

    // Starts it with the flags and waits until its windows exist.
    bool start(const std::string &desktop, const std::string &flags, std::string *error);
    // The lines of its record so far.
    std::vector<std::string> record() const;
    // True once it has exited within waitMs; its exit code goes to *exitCode.
    bool exitsWithin(DWORD waitMs, DWORD *exitCode) const;

private:
    PROCESS_INFORMATION process_ = {};
    std::string recordPath_;
};

// User plus kernel time that the thread has used, in milliseconds.
double threadCpuMs(HANDLE thread);

#endif
