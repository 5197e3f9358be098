// ExitSigtest against a stand-in SigTest that never goes: the call gives up at
// its time limit with 1, idle while it waits, and a hung SigTest does not hold
// it. Each case takes the whole limit, so the cases run side by side, each on
// a thread and a desktop of its own.
#include "appcontrol/appcontrol.h"
#include "appcontrol_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// The time limit, and a margin above it for the last request and a pause.
const DWORD LATEST_RETURN_MS = CLOSE_TIME_LIMIT_MS + 5000;
// A window that has not taken messages for this long counts as hung.
const DWORD JUDGED_HUNG_AFTER_MS = 6000;

struct SlowCase {
    const char *name;
    std::string flags;
    DWORD waitBeforeCallMs;
    // A second stand-in, started first so that it lies behind the other in
    // the window order and is found second; none when empty.
    std::string behindFlags;
};

// What one case saw; checked on the main thread, as GoogleTest wants.
struct Outcome {
    std::string error;
    int result = -1;
    DWORD elapsedMs = 0;
    double cpuMs = 0;
    bool standInExited = false;
    unsigned char runningBefore = 0;
    unsigned char runningAfter = 0;
    Names record;
    Names behindRecord;
};

void runCase(const SlowCase &c, Outcome *outcome)
{
    std::string desktop = moveThreadToOwnDesktop(c.name);
    if (desktop.empty()) {
        outcome->error = "cannot make a desktop: error " + std::to_string(GetLastError());
        return;
    }
    WendaroDll wendaro;
    if (!wendaro.load(testSetup().wendaro)) {
        outcome->error = wendaro.problem();
        return;
    }
    StandIn behind;
    StandIn standIn;
    if ((!c.behindFlags.empty() && !behind.start(testSetup().standIn, desktop, c.behindFlags, &outcome->error)) ||
        !standIn.start(testSetup().standIn, desktop, c.flags, &outcome->error))
        return;
    Sleep(c.waitBeforeCallMs);

    outcome->runningBefore = wendaro.isRunning(nullptr, nullptr);
    double cpuBefore = threadCpuMs(GetCurrentThread());
    DWORD start = GetTickCount();
    outcome->result = wendaro.exitSigtest(nullptr, nullptr);
    outcome->elapsedMs = GetTickCount() - start;
    outcome->cpuMs = threadCpuMs(GetCurrentThread()) - cpuBefore;
    outcome->runningAfter = wendaro.isRunning(nullptr, nullptr);

    DWORD exitCode = 0;
    outcome->standInExited = standIn.exitsWithin(0, &exitCode);
    outcome->record = standIn.record();
    if (!c.behindFlags.empty())
        outcome->behindRecord = behind.record();
}

// Each of the slow stand-in's four answers takes this long.
const DWORD SLOW_ANSWER_MS = 1000;
// How far past the limit a call may end: the last pause and the return.
const DWORD PAST_THE_LIMIT_MS = 2000;

const SlowCase slowCases[] = {
    {"IgnoresEveryClose", "--ignore-close all", 0, ""},
    // Stops taking messages inside its first WM_CLOSE: that send waits.
    {"HangsInItsFirstClose", "--hang close", 0, ""},
    // Already judged hung when the call starts: every send returns at once.
    {"HungBeforeTheCall", "--hang start", JUDGED_HUNG_AFTER_MS, ""},
    // Answers slowly and goes; then a second SigTest hangs in its first
    // WM_CLOSE, which may wait only for what is left of the limit.
    {"AnswersSlowlyThenAnotherHangs", "--delay-ms " + std::to_string(SLOW_ANSWER_MS), 0, "--hang close"},
};
const size_t CASE_COUNT = sizeof slowCases / sizeof slowCases[0];

const char *const STANDIN_WINDOWS[] = {"Measurement Setup", "Signal Test - Results", "Signal Test", "SigTest"};
const size_t STANDIN_WINDOW_COUNT = sizeof STANDIN_WINDOWS / sizeof STANDIN_WINDOWS[0];

class NeverGoes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < CASE_COUNT; ++i)
            threads.emplace_back(runCase, std::cref(slowCases[i]), &outcomes[i]);
        for (std::thread &thread : threads)
            thread.join();
        for (size_t i = 0; i < CASE_COUNT; ++i)
            std::printf("%s: ExitSigtest gave %d after %lu ms, using %.0f ms of CPU; %u lines of record\n",
                        slowCases[i].name, outcomes[i].result, outcomes[i].elapsedMs, outcomes[i].cpuMs,
                        static_cast<unsigned>(outcomes[i].record.size()));
    }

    // Checks what every case must show; its failures name the case and the
    // line that asked.
    static const Outcome &outcomeOf(size_t index, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, std::string("case ") + slowCases[index].name);
        const Outcome &outcome = outcomes[index];
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.runningBefore, 1);
        EXPECT_EQ(outcome.result, 1) << "SigTest is still running";
        EXPECT_EQ(outcome.runningAfter, 1);
        EXPECT_FALSE(outcome.standInExited);
        EXPECT_LT(outcome.elapsedMs, LATEST_RETURN_MS);
        // Waiting, not spinning: a loop of searches uses about half of the
        // wall time under Wine.
        EXPECT_LT(outcome.cpuMs, 0.25 * outcome.elapsedMs)
            << outcome.cpuMs << " ms of CPU in " << outcome.elapsedMs << " ms";
        return outcome;
    }

    static Outcome outcomes[CASE_COUNT];
};

Outcome NeverGoes::outcomes[CASE_COUNT];

TEST_F(NeverGoes, IgnoringEveryCloseEndsAtTheLimitWithOneAndPausesBetweenPasses)
{
    const Outcome &outcome = outcomeOf(0);
    EXPECT_GE(outcome.elapsedMs, CLOSE_TIME_LIMIT_MS - RETRY_PAUSE_MS) << "gave up before the limit";

    // Pass after pass the same four requests, declined; one pass per pause
    // at most, never a flood.
    ASSERT_FALSE(outcome.record.empty());
    EXPECT_EQ(outcome.record[0], "ready");
    size_t requests = outcome.record.size() - 1;
    for (size_t i = 0; i < requests; ++i)
        ASSERT_EQ(outcome.record[1 + i],
                  std::string("WM_CLOSE ") + STANDIN_WINDOWS[i % STANDIN_WINDOW_COUNT] + " (ignored)")
            << "request " << i;
    size_t passes = requests / STANDIN_WINDOW_COUNT;
    EXPECT_GE(passes, 2u) << "a window that survived its request is asked again";
    EXPECT_LE(passes, CLOSE_TIME_LIMIT_MS / RETRY_PAUSE_MS + 1);
}

TEST_F(NeverGoes, ASigTestThatHangsInItsFirstCloseDoesNotHoldTheCall)
{
    const Outcome &outcome = outcomeOf(1);
    EXPECT_EQ(outcome.record, (Names{"ready", "WM_CLOSE Measurement Setup", "hang"}));
}

TEST_F(NeverGoes, ASigTestJudgedHungReturnsWithinTheLimitWithoutReceivingAnything)
{
    const Outcome &outcome = outcomeOf(2);
    EXPECT_EQ(outcome.record, (Names{"ready", "hang"}));
}

TEST_F(NeverGoes, TheCloseRequestsShareOneLimitRatherThanEachWaitingTheWholeOfIt)
{
    const Outcome &outcome = outcomes[3];
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.runningBefore, 1);
    // The slow one was found first and closed, taking its four answers' time.
    EXPECT_TRUE(outcome.standInExited) << "the slow stand-in is still running";
    EXPECT_EQ(outcome.record, (Names{"ready", "WM_CLOSE Measurement Setup", "WM_CLOSE Signal Test - Results",
                                     "WM_CLOSE Signal Test", "WM_CLOSE SigTest", "exit 0"}));
    EXPECT_EQ(outcome.behindRecord, (Names{"ready", "WM_CLOSE Measurement Setup", "hang"}));
    EXPECT_EQ(outcome.result, 1) << "the hung SigTest is still there";
    EXPECT_GE(outcome.elapsedMs, CLOSE_TIME_LIMIT_MS - RETRY_PAUSE_MS) << "gave up before the limit";
    // A request that waited the whole limit from its own start would end
    // 4 x SLOW_ANSWER_MS past it.
    EXPECT_LE(outcome.elapsedMs, CLOSE_TIME_LIMIT_MS + PAST_THE_LIMIT_MS)
        << "the hung request waited past the call's limit";
}

} // namespace

int main(int argc, char **argv)
{
    return runAppcontrolTests(argc, argv, false);
}
