// IsRunning of the real Wendaro.dll from many threads while ExitSigtest closes
// the SigTest stand-in, a process of its own, under Wine. Every thread asks
// before, during and after the close; every answer is exactly 0 or 1, and
// once a thread has seen 0 it never sees 1 again.
#include "appcontrol/appcontrol.h"
#include "appcontrol_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const int ASKING_THREADS = 8;
// Calls each thread makes wholly before the close starts and wholly after it
// has ended.
const int CALLS_AT_EACH_END = 50;
// Each of the stand-in's answers takes this long, so that the close lasts a
// while (four requests) and the threads ask all through it.
const char STANDIN_FLAGS[] = "--delay-ms 100";
// Past its own limit and a margin for the last request, the close hangs.
const DWORD CLOSE_LIMIT_MS = CLOSE_TIME_LIMIT_MS + 10000;
// The asking threads' calls send nothing and return at once.
const DWORD WAIT_LIMIT_MS = 20000;

enum Phase { BEFORE_CLOSE, CLOSING, AFTER_CLOSE };

struct Tally {
    int ones = 0;
    int zeros = 0;
    int others = 0; // any other 8-bit value
};

// What one asking thread saw, checked on the main thread.
struct Asker {
    const WendaroDll *wendaro = nullptr;
    const std::atomic<int> *phase = nullptr;
    const std::atomic<bool> *stop = nullptr;
    std::string error;
    // By phase: a call that began and ended in one phase counts there, any
    // other call under CLOSING.
    Tally tally[3];
    std::atomic<int> callsBefore{0};
    std::atomic<int> callsAfter{0};
    int oneAfterZero = 0; // a 1 that came after a 0
    int lastEaxWithOne = 0;
    int eaxWithOneAboveTheByte = 0; // the upper 24 bits of EAX set alongside 1
    int eaxCalls = 0;
};

DWORD WINAPI ask(LPVOID parameter)
{
    Asker &asker = *static_cast<Asker *>(parameter);
    // A new thread starts on the process's desktop: it joins the one where
    // the stand-in's windows are.
    HDESK desktop = OpenDesktopA(testSetup().desktop.c_str(), 0, FALSE, GENERIC_ALL);
    if (desktop == NULL || !SetThreadDesktop(desktop)) {
        asker.error = "cannot join the test's desktop: error " + std::to_string(GetLastError());
        return 1;
    }
    // A jboolean comes back in AL, which is what the caller reads. On every
    // other call the whole of EAX is read instead, to see what a 32-bit read
    // would get; its low byte is the answer.
    typedef unsigned int(__stdcall * WholeEax)(void *, void *);
    WholeEax isRunningEax = reinterpret_cast<WholeEax>(reinterpret_cast<void *>(asker.wendaro->isRunning));
    bool seenZero = false;
    for (int call = 0; !asker.stop->load(); ++call) {
        int phaseBefore = asker.phase->load();
        unsigned int answer;
        if (call % 2 == 0) {
            answer = asker.wendaro->isRunning(nullptr, nullptr);
        } else {
            unsigned int eax = isRunningEax(nullptr, nullptr);
            answer = eax & 0xFF;
            ++asker.eaxCalls;
            if (answer == 1 && (eax & ~0xFFu) != 0) {
                ++asker.eaxWithOneAboveTheByte;
                asker.lastEaxWithOne = static_cast<int>(eax);
            }
        }
        int phaseAfter = asker.phase->load();
        int phase = phaseBefore == phaseAfter ? phaseBefore : CLOSING;
        Tally &tally = asker.tally[phase];
        ++(answer == 1 ? tally.ones : answer == 0 ? tally.zeros : tally.others);
        if (answer == 1 && seenZero)
            ++asker.oneAfterZero;
        seenZero = seenZero || answer == 0;
        if (phase == BEFORE_CLOSE)
            ++asker.callsBefore;
        if (phase == AFTER_CLOSE)
            ++asker.callsAfter;
    }
    return 0;
}

struct Closer {
    const WendaroDll *wendaro = nullptr;
    std::atomic<int> *phase = nullptr;
    std::string error;
    int result = -1;
    DWORD tookMs = 0;
};

DWORD WINAPI closeSigTest(LPVOID parameter)
{
    Closer &closer = *static_cast<Closer *>(parameter);
    HDESK desktop = OpenDesktopA(testSetup().desktop.c_str(), 0, FALSE, GENERIC_ALL);
    if (desktop == NULL || !SetThreadDesktop(desktop)) {
        closer.error = "cannot join the test's desktop: error " + std::to_string(GetLastError());
        return 1;
    }
    DWORD startedAt = GetTickCount();
    closer.phase->store(CLOSING);
    closer.result = closer.wendaro->exitSigtest(nullptr, nullptr);
    closer.phase->store(AFTER_CLOSE);
    closer.tookMs = GetTickCount() - startedAt;
    return 0;
}

// True once every asker has made at least `calls` calls of the kind counted
// by `made`, within the wait limit.
bool waitForCalls(const std::vector<std::unique_ptr<Asker>> &askers, std::atomic<int> Asker::*made, int calls)
{
    DWORD startedAt = GetTickCount();
    for (const auto &asker : askers) {
        while ((*asker).*made < calls) {
            if (GetTickCount() - startedAt > WAIT_LIMIT_MS)
                return false;
            Sleep(1);
        }
    }
    return true;
}

const std::vector<std::string> CLOSED_ONCE_EACH_IN_ORDER = {
    "ready",
    "WM_CLOSE Measurement Setup",
    "WM_CLOSE Signal Test - Results",
    "WM_CLOSE Signal Test",
    "WM_CLOSE SigTest",
    "exit 0",
};

TEST(IsRunningStress, ThreadsAskingWhileExitSigtestClosesTheStandInSeeOnlyZeroOrOne)
{
    WendaroDll wendaro;
    std::string error;
    ASSERT_TRUE(wendaro.load(testSetup().wendaro)) << wendaro.problem();
    ASSERT_EQ(wendaro.isRunning(nullptr, nullptr), 0) << "a Signal Test window was left on this desktop";
    StandIn standIn;
    ASSERT_TRUE(standIn.start(testSetup().standIn, testSetup().desktop, STANDIN_FLAGS, &error)) << error;

    std::atomic<int> phase{BEFORE_CLOSE};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Asker>> askers;
    std::vector<HANDLE> threads;
    for (int index = 0; index < ASKING_THREADS; ++index) {
        askers.emplace_back(new Asker);
        askers.back()->wendaro = &wendaro;
        askers.back()->phase = &phase;
        askers.back()->stop = &stop;
        threads.push_back(CreateThread(NULL, 0, ask, askers.back().get(), 0, NULL));
        ASSERT_NE(threads.back(), static_cast<HANDLE>(NULL)) << "error " << GetLastError();
    }
    DWORD startedAt = GetTickCount();
    bool askedBefore = waitForCalls(askers, &Asker::callsBefore, CALLS_AT_EACH_END);

    Closer closer;
    closer.wendaro = &wendaro;
    closer.phase = &phase;
    HANDLE closing = CreateThread(NULL, 0, closeSigTest, &closer, 0, NULL);
    ASSERT_NE(closing, static_cast<HANDLE>(NULL)) << "error " << GetLastError();
    bool closed = WaitForSingleObject(closing, CLOSE_LIMIT_MS) == WAIT_OBJECT_0;
    bool askedAfter = closed && waitForCalls(askers, &Asker::callsAfter, CALLS_AT_EACH_END);
    stop = true;
    bool askersEnded = WaitForMultipleObjects(ASKING_THREADS, threads.data(), TRUE, WAIT_LIMIT_MS) == WAIT_OBJECT_0;
    DWORD tookMs = GetTickCount() - startedAt;
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(closing);

    ASSERT_TRUE(closed) << "ExitSigtest did not return within " << CLOSE_LIMIT_MS << " ms";
    ASSERT_TRUE(askersEnded) << "an IsRunning call did not return";
    EXPECT_EQ(closer.error, "");
    EXPECT_EQ(closer.result, 0);
    EXPECT_TRUE(askedBefore) << "the threads did not all get to ask before the close";
    EXPECT_TRUE(askedAfter) << "the threads did not all get to ask after the close";
    DWORD exitCode = 99;
    EXPECT_TRUE(standIn.exitsWithin(10000, &exitCode)) << "the stand-in is still running";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(standIn.record(), CLOSED_ONCE_EACH_IN_ORDER) << "IsRunning sent nothing; each window was asked once";
    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), 0);

    Tally total[3];
    int eaxCalls = 0, eaxWithOneAboveTheByte = 0, lastEaxWithOne = 0;
    for (int index = 0; index < ASKING_THREADS; ++index) {
        const Asker &asker = *askers[index];
        SCOPED_TRACE("thread " + std::to_string(index));
        EXPECT_EQ(asker.error, "");
        for (int p = BEFORE_CLOSE; p <= AFTER_CLOSE; ++p) {
            EXPECT_EQ(asker.tally[p].others, 0) << "answers neither 0 nor 1, phase " << p;
            total[p].ones += asker.tally[p].ones;
            total[p].zeros += asker.tally[p].zeros;
            total[p].others += asker.tally[p].others;
        }
        EXPECT_EQ(asker.tally[BEFORE_CLOSE].zeros, 0) << "0 while the stand-in was untouched";
        EXPECT_EQ(asker.tally[AFTER_CLOSE].ones, 0) << "1 after ExitSigtest had returned";
        EXPECT_GT(asker.tally[CLOSING].ones + asker.tally[CLOSING].zeros, 0) << "no call during the close";
        EXPECT_EQ(asker.oneAfterZero, 0) << "1 again after a 0";
        eaxCalls += asker.eaxCalls;
        eaxWithOneAboveTheByte += asker.eaxWithOneAboveTheByte;
        if (asker.eaxWithOneAboveTheByte)
            lastEaxWithOne = asker.lastEaxWithOne;
    }
    const char *phaseNames[] = {"before", "during", "after"};
    std::printf("ExitSigtest took %lu ms; the whole case %lu ms\n", closer.tookMs, tookMs);
    for (int p = BEFORE_CLOSE; p <= AFTER_CLOSE; ++p)
        std::printf("IsRunning %s the close: %d ones, %d zeros, %d others\n", phaseNames[p], total[p].ones,
                    total[p].zeros, total[p].others);
    // Not a promise of the calling convention, only what it shows: a 32-bit
    // read of the jboolean also sees whatever the upper bytes of EAX hold.
    std::printf("EAX read whole in %d calls; upper 24 bits set alongside 1 in %d of them (e.g. 0x%08X)\n", eaxCalls,
                eaxWithOneAboveTheByte, static_cast<unsigned>(lastEaxWithOne));
}

} // namespace

int main(int argc, char **argv)
{
    return runAppcontrolTests(argc, argv, true);
}
