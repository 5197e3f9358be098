#include "appcontrol_support.h"
#include "library_exceptions.h"
#include "selftest_report.h"
#include "starting_threads.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TestSetup setup;

} // namespace

const TestSetup &testSetup()
{
    return setup;
}

int runAppcontrolTests(int argc, char **argv, bool ownDesktopForMainThread)
{
    watchExceptionsInWendaro();
    testing::InitGoogleTest(&argc, argv);
    reportCasesForSelfTest();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [gtest flags] Wendaro.dll sigtest_standin.exe\n", argv[0]);
        return 2;
    }
    setup.wendaro = windowsPathOf(argv[1]);
    setup.standIn = windowsPathOf(argv[2]);
    if (ownDesktopForMainThread) {
        setup.desktop = moveThreadToOwnDesktop("main");
        if (setup.desktop.empty()) {
            std::fprintf(stderr, "cannot make a desktop of our own (error %lu)\n", GetLastError());
            return 2;
        }
    }
    int result = RUN_ALL_TESTS();
    waitForStartingThreads();
    return result;
}

double threadCpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME &time) {
        // Widened first: shifting a 32-bit DWORD by 32 is undefined.
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // For example, 156250 units give 15.625 ms.
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0; // 100 ns units
}
