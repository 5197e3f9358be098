// runner_probe.exe: a GoogleTest program that misbehaves on request, so that
// the tests of scripts/wine-run.sh can show it telling a false pass from a
// true one. RUNNER_PROBE (an environment variable, which Wine passes on) says
// what the middle case (of the three in Probe.*) does:
//   pass          nothing: all three cases pass
//   fail          fails
//   skip          skips itself
//   exit          ends the process with 0 before the summary
//   wait          prints "probe: waiting" and sleeps for a minute
//   crash-at-end  all cases pass; after the report is written a thread starts
//                 and ends and then the program crashes (32-bit Wine then exits
//                 with 0, 64-bit Wine with 5)
//   exit-3        all cases pass; after the report is written the program
//                 exits with 3
//   library-exception  reports on stderr, as the harness does, an exception
//                 raised inside Wendaro.dll; all cases pass
#include "library_exceptions.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string probeMode()
{
    char mode[32] = "";
    DWORD length = GetEnvironmentVariableA("RUNNER_PROBE", mode, sizeof mode);
    return length < sizeof mode ? std::string(mode, length) : std::string();
}

DWORD WINAPI endAtOnce(void *)
{
    return 0;
}

// A thread that has started and ended is what makes Wine 8.0 exit with 0
// from the crash that follows.
void crashAfterThreadEnded()
{
    HANDLE thread = CreateThread(NULL, 0, endAtOnce, NULL, 0, NULL);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::fflush(stdout);
    *static_cast<volatile int *>(nullptr) = 1;
}

TEST(Probe, First)
{
    SUCCEED();
}

TEST(Probe, Middle)
{
    const std::string mode = probeMode();
    if (mode == "fail")
        ADD_FAILURE() << "failing on request";
    if (mode == "skip")
        GTEST_SKIP() << "skipping on request";
    if (mode == "exit") {
        std::fflush(stdout);
        ExitProcess(0);
    }
    if (mode == "library-exception") {
        std::fprintf(stderr, LIBRARY_EXCEPTION_REPORT " 0xC0000005 at Wendaro.dll+0x1000\n");
        std::fflush(stderr);
    }
    if (mode == "wait") {
        std::printf("probe: waiting\n");
        std::fflush(stdout);
        Sleep(60000);
    }
}

TEST(Probe, Last)
{
    SUCCEED();
}

// Left out by the filter Probe.* that the runner's tests pass, but for one.
TEST(ProbeDisabled, DISABLED_NeverRuns)
{
    ADD_FAILURE() << "a disabled case ran";
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (probeMode() == "crash-at-end")
        crashAfterThreadEnded();
    if (probeMode() == "exit-3")
        return 3;
    return result;
}
