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
//   own-exception an access violation raised in the probe's own code and
//                 handled by it; all cases pass
//   library-exception  the same, raised inside a library named Wendaro.dll
//                 (RUNNER_PROBE_LIBRARY, its path); all cases pass
//   standin-then-die  starts the SigTest stand-in (RUNNER_PROBE_STANDIN, its
//                 path) on a desktop of its own, prints "probe: stand-in runs
//                 as process N" and ends itself at once with 7, no destructor
//                 run
//   standin-gone  passes only when process RUNNER_PROBE_PROCESS, if it is the
//                 stand-in, ends within STANDIN_GONE_LIMIT_MS
// The harness watches for exceptions inside Wendaro.dll in every mode.
#include "library_exceptions.h"
#include "standin_process.h"
#include "starting_threads.h"
#include "wendaro_loader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How long a stand-in whose starter has died may take to be gone.
const DWORD STANDIN_GONE_LIMIT_MS = 5000;

std::string setting(const char *name)
{
    char value[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length < sizeof value ? std::string(value, length) : std::string();
}

std::string probeMode()
{
    return setting("RUNNER_PROBE");
}

// A page that no code may read until the handler below has opened it: a read
// of it raises an access violation where the reading instruction is, and the
// handler lets the read go on.
volatile int *closedPage = nullptr;
// How often the handler opened it: a case that raised nothing proves nothing.
volatile LONG pageOpenings = 0;

LONG CALLBACK openClosedPage(EXCEPTION_POINTERS *exception)
{
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    const ULONG_PTR page = reinterpret_cast<ULONG_PTR>(closedPage);
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 || page == 0 ||
        record->ExceptionInformation[1] < page || record->ExceptionInformation[1] >= page + sizeof(int))
        return EXCEPTION_CONTINUE_SEARCH;
    DWORD previous = 0;
    VirtualProtect(const_cast<int *>(closedPage), sizeof(int), PAGE_READWRITE, &previous);
    InterlockedIncrement(&pageOpenings);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// A closed page and its handler, last in line: the test kit's watch sees the
// exception first.
void closePage()
{
    closedPage = static_cast<volatile int *>(VirtualAlloc(NULL, sizeof(int), MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    AddVectoredExceptionHandler(0, openClosedPage);
}

// Its own read, in this program's code.
int __attribute__((noinline)) readClosedPage()
{
    return *closedPage;
}

typedef int (*ProbeReadFunction)(const volatile int *);

// The read made by the library of the same name as the real one.
void readClosedPageInLibrary()
{
    const std::string path = windowsPathOf(setting("RUNNER_PROBE_LIBRARY"));
    HMODULE library = LoadLibraryA(path.c_str());
    ASSERT_NE(library, nullptr) << "LoadLibraryA(" << path << "), error " << GetLastError();
    ProbeReadFunction probeRead =
        reinterpret_cast<ProbeReadFunction>(reinterpret_cast<void *>(GetProcAddress(library, "probeRead")));
    ASSERT_NE(probeRead, nullptr) << path << " has no export probeRead";
    EXPECT_EQ(probeRead(closedPage), 0);
    FreeLibrary(library);
}

// The stand-in started, then this process ended as a crash ends it: no
// destructor of the stand-in's runs, and no handle is closed by the program.
void startStandInAndDie()
{
    const std::string desktop = moveThreadToOwnDesktop("runner-probe");
    ASSERT_FALSE(desktop.empty()) << "no desktop of its own, error " << GetLastError();
    StandIn *standIn = new StandIn;
    std::string error;
    ASSERT_TRUE(standIn->start(windowsPathOf(setting("RUNNER_PROBE_STANDIN")), desktop, "", &error)) << error;
    std::printf("probe: stand-in runs as process %lu\n", static_cast<unsigned long>(standIn->processId()));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 7);
}

// Whether the stand-in's process has gone: a process of that id that is not
// the stand-in (an id used again) is none of its.
void expectStandInGone()
{
    const DWORD id = std::strtoul(setting("RUNNER_PROBE_PROCESS").c_str(), nullptr, 10);
    ASSERT_NE(id, 0u) << "no process id in RUNNER_PROBE_PROCESS";
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == NULL) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
            << "cannot tell whether process " << id << " runs";
        return;
    }
    char image[MAX_PATH] = "";
    DWORD length = sizeof image;
    const bool named = QueryFullProcessImageNameA(process, 0, image, &length);
    const std::string name = named ? std::string(image, length) : std::string();
    if (!named || name.find("sigtest_standin") != std::string::npos) {
        EXPECT_EQ(WaitForSingleObject(process, STANDIN_GONE_LIMIT_MS), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the stand-in, process " << id << " (" << name << "), still runs " << STANDIN_GONE_LIMIT_MS
            << " ms after its starter ended";
    }
    CloseHandle(process);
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
    if (mode == "own-exception") {
        closePage();
        EXPECT_EQ(readClosedPage(), 0);
        EXPECT_EQ(pageOpenings, 1) << "the read raised no exception";
    }
    if (mode == "library-exception") {
        closePage();
        readClosedPageInLibrary();
        EXPECT_EQ(pageOpenings, 1) << "the library's read raised no exception";
    }
    if (mode == "standin-then-die")
        startStandInAndDie();
    if (mode == "standin-gone")
        expectStandInGone();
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
    watchExceptionsInWendaro();
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    waitForStartingThreads();
    if (probeMode() == "crash-at-end")
        crashAfterThreadEnded();
    if (probeMode() == "exit-3")
        return 3;
    return result;
}
