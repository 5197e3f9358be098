// winsim's guard against a loop that never ends: the call past the limit of
// calls per world aborts the test and names itself; each world counts afresh.
#include "winsim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void search(int times)
{
    for (int i = 0; i < times; ++i)
        FindWindowExA(nullptr, nullptr, nullptr, "Signal Test");
}

// A close loop without its pause, as winsim sees it: waiting for a tick count
// that only Sleep moves.
void waitForTheClockWithoutSleeping()
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 100) {
    }
}

TEST(WinsimCallLimitDeathTest, AWaitThatNeverEndsIsAbortedAtTheDefaultLimit)
{
    const std::string message = "GetTickCount is call " + std::to_string(winsim::DEFAULT_CALL_LIMIT + 1) +
                                " since winsim::reset\\(\\), past the limit of " +
                                std::to_string(winsim::DEFAULT_CALL_LIMIT) + " calls per test.*without a Sleep";
    EXPECT_DEATH(
        {
            winsim::reset();
            waitForTheClockWithoutSleeping();
        },
        message);
}

TEST(WinsimCallLimitDeathTest, EachWorldCountsFromItsReset)
{
    // Counting on from the first world would abort at the second world's first call.
    EXPECT_DEATH(
        {
            winsim::reset();
            winsim::limitCalls(10);
            search(8);
            winsim::reset();
            winsim::limitCalls(5);
            search(6);
        },
        "FindWindowExA is call 6 since winsim::reset\\(\\), past the limit of 5 ");
    // A limit a test set ends with its world.
    EXPECT_EXIT(
        {
            winsim::reset();
            winsim::limitCalls(3);
            winsim::reset();
            search(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
