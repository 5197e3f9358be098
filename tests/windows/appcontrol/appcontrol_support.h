// What the Wine tests of IsRunning and ExitSigtest share: the real
// Wendaro.dll reached by its exported names, a desktop of their own,
// the SigTest stand-in in another process, and the CPU time of a thread.
#ifndef WENDARO_APPCONTROL_SUPPORT_H
#define WENDARO_APPCONTROL_SUPPORT_H

#include "standin_process.h"
#include "wendaro_loader.h"

#include <windows.h>

#include <string>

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

// User plus kernel time that the thread has used, in milliseconds.
double threadCpuMs(HANDLE thread);

#endif
