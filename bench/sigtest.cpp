// IsRunning and ExitSigtest next to the window-manager calls their behaviour
// needs at the least, among 10 to 1,000 top-level windows on the benchmark's
// desktop, and one ExitSigtest with the DLL's calls counted.
#include "appcontrol/appcontrol.h"
#include "cases.h"
#include "desktop.h"
#include "import_counter.h"
#include "jvm.h"
#include "measure.h"
#include "report.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// From this many top-level windows on, a round makes fewer calls of IsRunning
// (about 200 us a round, whatever the number) and ExitSigtest's case takes
// half as many rounds, so that no case takes far longer than the others.
const int MANY_WINDOWS = 500;

bool benchIsRunning(const Settings &settings, const WendaroDll &wendaro, Fillers *fillers, int others, bool present,
                    std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    int closeRequests = 0;
    HWND signalTest = present ? createBottomWindow(SIGNAL_TEST_WINDOW_TITLE, &closeRequests) : NULL;
    if (present && signalTest == NULL)
        return setProblem(problem, "cannot make the Signal Test window");
    const int calls = others >= MANY_WINDOWS ? 20 : 200;
    const jboolean expected = present ? JNI_TRUE : JNI_FALSE;
    std::vector<Contender> contenders = {
        {"IsRunning",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if (wendaro.isRunning(benchEnv(), nullptr) != expected)
                     return setProblem(reason, "IsRunning gave the wrong answer");
                 return true;
             });
         }},
        {"FindWindowExA",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if ((FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_WINDOW_TITLE) != NULL) != present)
                     return setProblem(reason, "FindWindowExA gave the wrong answer");
                 return true;
             });
         }},
    };
    std::vector<RunMedians> runs;
    bool measured = measureCase(contenders, settings.runs, settings.rounds, &runs, problem);
    if (signalTest != NULL)
        DestroyWindow(signalTest);
    if (!measured)
        return false;
    if (closeRequests != 0)
        return setProblem(problem, "IsRunning sent WM_CLOSE");
    std::string label = std::string("IsRunning, window ") + (present ? "present (bottom), " : "absent, ") +
                        std::to_string(others) + " others / FindWindowExA";
    printRatio(label, runs, 0, 1);
    return true;
}

BOOL CALLBACK leastSweep(HWND window, LPARAM owner)
{
    if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(owner)) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, CLOSE_TIME_LIMIT_MS, &answer);
    }
    return TRUE;
}

// The least that closing SigTest takes: a search, its owner, one enumeration
// that asks the owner's windows to close, the owner's close request, and, with
// proveGone, the second search that shows that nothing is left.
bool leastClose(bool proveGone)
{
    HWND found = FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_WINDOW_TITLE);
    if (found == NULL)
        return false;
    HWND owner = GetWindow(found, GW_OWNER);
    EnumWindows(leastSweep, reinterpret_cast<LPARAM>(owner));
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(owner, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, CLOSE_TIME_LIMIT_MS, &answer);
    return !proveGone || FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_WINDOW_TITLE) == NULL;
}

// Makes SigTest's windows (untimed), times one close and checks that each of
// its windows got one WM_CLOSE, and no other window any.
template <typename Close> bool timeOneClose(const Fillers &fillers, double *us, std::string *problem, Close close)
{
    SigTest sigTest;
    if (!createSigTest(&sigTest, problem))
        return false;
    double start = nowUs();
    bool closed = close();
    *us = nowUs() - start;
    bool gone = sigTestGone(sigTest);
    destroySigTest(&sigTest);
    if (!closed || !gone)
        return setProblem(problem, "SigTest's windows were not all closed");
    for (int index = 0; index < SigTest::WINDOWS; ++index)
        if (sigTest.closeRequests[index] != 1)
            return setProblem(problem, std::string("the window ") + sigTest.titles[index] + " got " +
                                           std::to_string(sigTest.closeRequests[index]) + " WM_CLOSE");
    if (fillers.closeRequests != 0)
        return setProblem(problem, "a window not of SigTest got WM_CLOSE");
    return true;
}

bool benchExitSigtest(const Settings &settings, const WendaroDll &wendaro, Fillers *fillers, int others,
                      std::vector<double> *libraryUs, std::vector<double> *baselineUs, std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    std::vector<Contender> contenders = {
        {"ExitSigtest",
         [&](double *us, std::string *why) {
             return timeOneClose(*fillers, us, why, [&] { return wendaro.exitSigtest(benchEnv(), nullptr) == 0; });
         }},
        {"two searches",
         [&](double *us, std::string *why) {
             return timeOneClose(*fillers, us, why, [] { return leastClose(true); });
         }},
        {"one search",
         [&](double *us, std::string *why) {
             return timeOneClose(*fillers, us, why, [] { return leastClose(false); });
         }},
    };
    std::vector<RunMedians> runs;
    int rounds = others >= MANY_WINDOWS ? settings.rounds / 2 : settings.rounds;
    if (!measureCase(contenders, settings.runs, rounds, &runs, problem))
        return false;
    std::string label = "ExitSigtest, " + std::to_string(others) + " others";
    printRatio(label + " / two searches", runs, 0, 1);
    // Without the second search nothing proves that SigTest has gone: not a limit.
    printRatio(label + " / one search", runs, 0, 2, false);
    libraryUs->push_back(medianOf(runs, 0));
    baselineUs->push_back(medianOf(runs, 1));
    return true;
}

// One ExitSigtest, untimed, with the DLL's window-manager and clock imports
// counted.
bool countExitSigtest(const WendaroDll &wendaro, Fillers *fillers, int others, std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    SigTest sigTest;
    if (!createSigTest(&sigTest, problem))
        return false;
    int topLevel = topLevelWindowCount();
    if (startCounting(wendaro.module) == 0)
        return setProblem(problem, "none of the counted calls is in the DLL's import table");
    jint result = wendaro.exitSigtest(benchEnv(), nullptr);
    stopCounting(wendaro.module);
    bool gone = sigTestGone(sigTest);
    destroySigTest(&sigTest);
    if (result != 0 || !gone)
        return setProblem(problem, "ExitSigtest did not close SigTest in the counted run");

    std::printf("  %4d top-level windows:", topLevel);
    for (int call = 0; call < COUNTED_CALL_COUNT; ++call) {
        int count = callCount(static_cast<CountedCall>(call));
        std::printf(" %s %s", countedCallName(static_cast<CountedCall>(call)),
                    count < 0 ? "(not imported)" : std::to_string(count).c_str());
    }
    std::printf("; WM_CLOSE:");
    for (int index = 0; index < SigTest::WINDOWS; ++index)
        std::printf(" %s'%s' %d", index == 0 ? "" : ", ", sigTest.titles[index], sigTest.closeRequests[index]);
    std::printf(", others %d\n", fillers->closeRequests);
    std::fflush(stdout);
    return true;
}

// The least-squares slope of the times over the window counts: the cost of
// one more top-level window, steadier than the two ends alone.
double slope(const int (&counts)[3], const std::vector<double> &us)
{
    double meanCount = (counts[0] + counts[1] + counts[2]) / 3.0;
    double meanUs = (us[0] + us[1] + us[2]) / 3.0;
    double covariance = 0, variance = 0;
    for (int index = 0; index < 3; ++index) {
        covariance += (counts[index] - meanCount) * (us[index] - meanUs);
        variance += (counts[index] - meanCount) * (counts[index] - meanCount);
    }
    return covariance / variance;
}

} // namespace

bool benchSigTest(const Settings &settings, const WendaroDll &wendaro, std::string *problem)
{
    Fillers fillers;
    bool ok = true;
    for (int others : {10, 1000})
        for (bool present : {false, true})
            ok = ok && benchIsRunning(settings, wendaro, &fillers, others, present, problem);

    std::vector<double> libraryUs, baselineUs;
    const int windowCounts[] = {10, 100, 1000};
    for (int others : windowCounts)
        ok = ok && benchExitSigtest(settings, wendaro, &fillers, others, &libraryUs, &baselineUs, problem);
    if (ok) {
        std::printf("  ExitSigtest per extra top-level window: %.2f us (two-search baseline %.2f us)\n",
                    slope(windowCounts, libraryUs), slope(windowCounts, baselineUs));
        std::printf("One ExitSigtest of SigTest's four windows, counted (untimed):\n");
        for (int others : windowCounts)
            ok = ok && countExitSigtest(wendaro, &fillers, others, problem);
    }
    destroyFillers(&fillers);
    return ok;
}
