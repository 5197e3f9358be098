// The test kit's wait for a program's threads to have started
// (tests/kit/starting_threads.h), proven on threads held back from starting:
// a thread created suspended exists, but the loader has not attached it yet.
#include "starting_threads.h"

#include <gtest/gtest.h>

namespace {

DWORD WINAPI doNothing(LPVOID)
{
    return 0;
}

struct DelayedResume {
    HANDLE thread;
    DWORD delayMs;
    volatile LONG resumed;
};

// Resumes the held-back thread after a while, and says so first.
DWORD WINAPI resumeLater(LPVOID parameter)
{
    DelayedResume *delayed = static_cast<DelayedResume *>(parameter);
    Sleep(delayed->delayMs);
    InterlockedExchange(&delayed->resumed, 1);
    ResumeThread(delayed->thread);
    return 0;
}

void endThread(HANDLE thread)
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(StartingThreads, WaitEndsOnlyOnceAHeldBackThreadHasStarted)
{
    HANDLE heldBack = CreateThread(NULL, 0, doNothing, NULL, CREATE_SUSPENDED, NULL);
    ASSERT_NE(heldBack, nullptr);
    DelayedResume delayed = {heldBack, 300, 0};
    HANDLE resumer = CreateThread(NULL, 0, resumeLater, &delayed, 0, NULL);
    ASSERT_NE(resumer, nullptr);

    waitForStartingThreads(60000);
    EXPECT_EQ(InterlockedCompareExchange(&delayed.resumed, 0, 0), 1)
        << "the wait ended while a thread of the process had not started";

    endThread(resumer);
    endThread(heldBack);
}

TEST(StartingThreads, WaitEndsAtItsLimitWhileAThreadNeverStarts)
{
    HANDLE heldBack = CreateThread(NULL, 0, doNothing, NULL, CREATE_SUSPENDED, NULL);
    ASSERT_NE(heldBack, nullptr);
    const DWORD limitMs = 400;

    const DWORD begin = GetTickCount();
    waitForStartingThreads(limitMs);
    const DWORD waited = GetTickCount() - begin;
    // GetTickCount moves in steps of up to about 16 ms.
    EXPECT_GE(waited + 20, limitMs) << "the wait ended before its limit with a thread still held back";

    ResumeThread(heldBack);
    endThread(heldBack);
}

} // namespace
