// The benchmark of the real Wendaro.dll under Wine: each native next to the
// raw Windows calls that its behaviour needs at the least, both measured in
// the same run, round after round in alternation. It reports medians and
// ratios and fails only when a call does not do its work, never on a time.
//
//   wendaro_bench.exe Wendaro.dll empty.dll empty-with-imports.dll [--runs N] [--rounds N]
#include "appcontrol/appcontrol.h"
#include "desktop.h"
#include "import_counter.h"
#include "kit_link.h"
#include "measure.h"
#include "registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char BENCH_ROOT_NAME[] = "HKEY_CURRENT_USER";
const char BENCH_KEY[] = "Software\\Wendaro\\Bench";
// A ratio above this is a finding to explain.
const double RATIO_LIMIT = 1.05;
// A ratio below this says that the DLL skips work the baseline does (for the
// 64-bit DLL: an open without KEY_WOW64_32KEY costs about a third).
const double DOES_LESS_LIMIT = 0.90;

struct Settings {
    std::string wendaro;
    std::string empty;
    std::string emptyWithImports;
    int runs = 5;
    int rounds = 101;
};

bool fail(std::string *problem, const std::string &why)
{
    *problem = why;
    return false;
}

// One line of the report: the library against one baseline.
const char *verdict(double ratio)
{
    if (ratio > RATIO_LIMIT)
        return "  above 1.05";
    if (ratio < DOES_LESS_LIMIT)
        return "  does less than the baseline";
    return "";
}

// Only a ratio to the least the behaviour needs is a finding when above the limit.
void printRatio(const std::string &label, const std::vector<RunMedians> &runs, size_t library, size_t baseline,
                bool leastNeeded = true)
{
    std::vector<double> libraryUs, baselineUs, ratios;
    for (const RunMedians &run : runs) {
        libraryUs.push_back(run.us[library]);
        baselineUs.push_back(run.us[baseline]);
        ratios.push_back(run.us[library] / run.us[baseline]);
    }
    double ratio = median(ratios);
    std::printf("  %-62s %10.2f %10.2f  %5.2f  %4.2f-%4.2f%s\n", label.c_str(), median(libraryUs), median(baselineUs),
                ratio, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                leastNeeded ? verdict(ratio) : "");
    std::fflush(stdout);
}

// Every run of one case; false on the first call that did not do its work.
bool measureCase(const Settings &settings, const std::vector<Contender> &contenders, int roundsDivider,
                 std::vector<RunMedians> *runs, std::string *problem)
{
    runs->clear();
    int rounds = std::max(11, settings.rounds / roundsDivider) | 1;
    for (int run = 0; run < settings.runs; ++run) {
        RunMedians medians;
        if (!measureRun(contenders, rounds, &medians, problem))
            return false;
        runs->push_back(medians);
    }
    return true;
}

double medianOf(const std::vector<RunMedians> &runs, size_t contender)
{
    std::vector<double> values;
    for (const RunMedians &run : runs)
        values.push_back(run.us[contender]);
    return median(values);
}

// Times `calls` calls of one function; false as soon as one goes wrong.
template <typename Call> bool timeCalls(int calls, double *usPerCall, std::string *problem, Call call)
{
    double start = nowUs();
    for (int index = 0; index < calls; ++index)
        if (!call(problem))
            return false;
    *usPerCall = (nowUs() - start) / calls;
    return true;
}

// --- LoadLibrary + FreeLibrary ---------------------------------------------

Contender loadContender(const std::string &name, const std::string &path)
{
    const int calls = 10;
    return {name, [=](double *usPerCall, std::string *problem) {
                return timeCalls(calls, usPerCall, problem, [&](std::string *why) {
                    HMODULE module = LoadLibraryA(path.c_str());
                    if (module == NULL)
                        return fail(why, "LoadLibraryA(" + path + ") failed: error " + std::to_string(GetLastError()));
                    FreeLibrary(module);
                    return true;
                });
            }};
}

bool benchLoading(const Settings &settings, std::string *problem)
{
    std::string wendaro = windowsPathOf(settings.wendaro);
    std::string empty = windowsPathOf(settings.empty);
    std::string withImports = windowsPathOf(settings.emptyWithImports);
    std::vector<Contender> contenders = {loadContender("Wendaro.dll", wendaro), loadContender("empty DLL", empty),
                                         loadContender("empty DLL with imports", withImports)};
    std::vector<RunMedians> runs;
    if (!measureCase(settings, contenders, 1, &runs, problem))
        return false;
    printRatio("LoadLibraryA+FreeLibrary / empty DLL", runs, 0, 1);
    // The three system DLLs are what Wendaro is for: binding them is not its own cost.
    printRatio("LoadLibraryA+FreeLibrary / empty DLL with Wendaro's imports", runs, 0, 2, false);
    return true;
}

// --- writeRegistry ---------------------------------------------------------

struct RegistryCase {
    const char *label;
    const char *valueName;
    jint kind;
    const char *data;
    DWORD type;
    std::vector<BYTE> bytes;
};

bool readBack(const RegistryCase &registryCase, std::string *problem)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, BENCH_KEY, 0, KEY_QUERY_VALUE | (WRITE_ACCESS & ~KEY_SET_VALUE), &key) !=
        ERROR_SUCCESS)
        return fail(problem, "cannot open the benchmark's key to read it back");
    BYTE stored[64] = {};
    DWORD size = sizeof stored;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, registryCase.valueName, NULL, &type, stored, &size);
    RegCloseKey(key);
    // Windows keeps a zero after the bytes of a REG_SZ written without one.
    if (status != ERROR_SUCCESS || type != registryCase.type || size < registryCase.bytes.size() ||
        !std::equal(registryCase.bytes.begin(), registryCase.bytes.end(), stored))
        return fail(problem, std::string("the value ") + registryCase.valueName + " read back is not what was written");
    return true;
}

const int TEXT_COUNT = 4;

// The raw calls as a native must make them: the four Java texts obtained
// first and released last, the string's length asked of the platform.
bool rawWriteWithTexts(JNIEnv *env, const jstring (&strings)[TEXT_COUNT], const RegistryCase &registryCase,
                       std::string *problem)
{
    const char *texts[TEXT_COUNT];
    for (int index = 0; index < TEXT_COUNT; ++index)
        texts[index] = env->GetStringUTFChars(strings[index], NULL);
    const BYTE *bytes = registryCase.bytes.data();
    DWORD count = static_cast<DWORD>(registryCase.bytes.size());
    if (registryCase.type == REG_SZ) {
        bytes = reinterpret_cast<const BYTE *>(texts[3]);
        count = static_cast<DWORD>(lstrlenA(texts[3]));
    }
    HKEY key = NULL;
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, texts[1], 0, WRITE_ACCESS, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(key, texts[2], 0, registryCase.type, bytes, count);
        RegCloseKey(key);
    }
    for (int index = 0; index < TEXT_COUNT; ++index)
        env->ReleaseStringUTFChars(strings[index], texts[index]);
    if (status != ERROR_SUCCESS)
        return fail(problem, "the raw calls with the Java texts failed");
    return true;
}

bool benchWriteRegistry(const Settings &settings, const Natives &natives, const RegistryCase &registryCase,
                        std::string *problem)
{
    const int calls = 20;
    jstring root = javaString(BENCH_ROOT_NAME);
    jstring subKey = javaString(BENCH_KEY);
    jstring valueName = javaString(registryCase.valueName);
    jstring data = javaString(registryCase.data);
    const jstring strings[TEXT_COUNT] = {root, subKey, valueName, data};
    std::vector<Contender> contenders = {
        {"writeRegistry",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if (natives.writeRegistry(natives.env, nullptr, root, subKey, valueName, registryCase.kind, data) != 1)
                     return fail(reason, "writeRegistry did not answer 1");
                 return true;
             });
         }},
        {"raw calls",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 HKEY key = NULL;
                 if (RegOpenKeyExA(HKEY_CURRENT_USER, BENCH_KEY, 0, WRITE_ACCESS, &key) != ERROR_SUCCESS)
                     return fail(reason, "RegOpenKeyExA failed");
                 LONG status = RegSetValueExA(key, registryCase.valueName, 0, registryCase.type,
                                              registryCase.bytes.data(), static_cast<DWORD>(registryCase.bytes.size()));
                 RegCloseKey(key);
                 if (status != ERROR_SUCCESS)
                     return fail(reason, "RegSetValueExA failed");
                 return true;
             });
         }},
        {"raw calls with the Java texts",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 return rawWriteWithTexts(natives.env, strings, registryCase, reason);
             });
         }},
    };
    std::vector<RunMedians> runs;
    if (!measureCase(settings, contenders, 1, &runs, problem))
        return false;
    if (natives.writeRegistry(natives.env, nullptr, root, subKey, valueName, registryCase.kind, data) != 1 ||
        !readBack(registryCase, problem))
        return false;
    if (javaTextFaults() != 0)
        return fail(problem, "writeRegistry left Java texts unreleased or misused the JNI calls");
    printRatio(registryCase.label, runs, 0, 1);
    // What the JVM's side of the call costs is not the library's own.
    printRatio(std::string("  kind ") + std::to_string(registryCase.kind) +
                   " / the same with the four Java texts (JNI)",
               runs, 0, 2, false);
    return true;
}

// --- IsRunning -------------------------------------------------------------

bool benchIsRunning(const Settings &settings, const Natives &natives, Fillers *fillers, int others, bool present,
                    std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    int closeRequests = 0;
    HWND signalTest = present ? createBottomWindow(SIGNAL_TEST_TITLE, &closeRequests) : NULL;
    if (present && signalTest == NULL)
        return fail(problem, "cannot make the Signal Test window");
    // About 200 us a round, whatever the number of windows.
    const int calls = others >= 500 ? 20 : 200;
    const jboolean expected = present ? JNI_TRUE : JNI_FALSE;
    std::vector<Contender> contenders = {
        {"IsRunning",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if (natives.isRunning(natives.env, nullptr) != expected)
                     return fail(reason, "IsRunning gave the wrong answer");
                 return true;
             });
         }},
        {"FindWindowExA",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if ((FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_TITLE) != NULL) != present)
                     return fail(reason, "FindWindowExA gave the wrong answer");
                 return true;
             });
         }},
    };
    std::vector<RunMedians> runs;
    bool measured = measureCase(settings, contenders, 1, &runs, problem);
    if (signalTest != NULL)
        DestroyWindow(signalTest);
    if (!measured)
        return false;
    if (closeRequests != 0)
        return fail(problem, "IsRunning sent WM_CLOSE");
    std::string label = std::string("IsRunning, window ") + (present ? "present (bottom), " : "absent, ") +
                        std::to_string(others) + " others / FindWindowExA";
    printRatio(label, runs, 0, 1);
    return true;
}

// --- ExitSigtest -----------------------------------------------------------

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
    HWND found = FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_TITLE);
    if (found == NULL)
        return false;
    HWND owner = GetWindow(found, GW_OWNER);
    EnumWindows(leastSweep, reinterpret_cast<LPARAM>(owner));
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(owner, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, CLOSE_TIME_LIMIT_MS, &answer);
    return !proveGone || FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_TITLE) == NULL;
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
        return fail(problem, "SigTest's windows were not all closed");
    for (int index = 0; index < SigTest::WINDOWS; ++index)
        if (sigTest.closeRequests[index] != 1)
            return fail(problem, std::string("the window ") + sigTest.titles[index] + " got " +
                                     std::to_string(sigTest.closeRequests[index]) + " WM_CLOSE");
    if (fillers.closeRequests != 0)
        return fail(problem, "a window not of SigTest got WM_CLOSE");
    return true;
}

bool benchExitSigtest(const Settings &settings, const Natives &natives, Fillers *fillers, int others,
                      std::vector<double> *libraryUs, std::vector<double> *baselineUs, std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    std::vector<Contender> contenders = {
        {"ExitSigtest",
         [&](double *us, std::string *why) {
             return timeOneClose(*fillers, us, why, [&] { return natives.exitSigtest(natives.env, nullptr) == 0; });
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
    if (!measureCase(settings, contenders, others >= 500 ? 2 : 1, &runs, problem))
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
bool countExitSigtest(const Natives &natives, Fillers *fillers, int others, std::string *problem)
{
    if (!setTopLevelWindows(fillers, others, problem))
        return false;
    SigTest sigTest;
    if (!createSigTest(&sigTest, problem))
        return false;
    int topLevel = topLevelWindowCount();
    if (startCounting(natives.module) == 0)
        return fail(problem, "none of the counted calls is in the DLL's import table");
    jint result = natives.exitSigtest(natives.env, nullptr);
    stopCounting(natives.module);
    bool gone = sigTestGone(sigTest);
    destroySigTest(&sigTest);
    if (result != 0 || !gone)
        return fail(problem, "ExitSigtest did not close SigTest in the counted run");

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

bool parseSettings(int argc, char **argv, Settings *settings)
{
    if (argc < 4)
        return false;
    settings->wendaro = argv[1];
    settings->empty = argv[2];
    settings->emptyWithImports = argv[3];
    for (int index = 4; index + 1 < argc; index += 2) {
        int value = std::atoi(argv[index + 1]);
        if (std::strcmp(argv[index], "--runs") == 0 && value > 0)
            settings->runs = value;
        else if (std::strcmp(argv[index], "--rounds") == 0 && value > 0)
            settings->rounds = value;
        else
            return false;
    }
    return (argc - 4) % 2 == 0;
}

long fileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return -1;
    return static_cast<long>(attributes.nFileSizeLow);
}

void createBenchKey()
{
    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, BENCH_KEY, 0, NULL, 0, KEY_ALL_ACCESS | (WRITE_ACCESS & ~KEY_SET_VALUE),
                        NULL, &key, NULL) == ERROR_SUCCESS)
        RegCloseKey(key);
}

void deleteBenchKey()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, BENCH_KEY);
}

bool runBenchmark(const Settings &settings, std::string *problem)
{
    std::string wendaro = windowsPathOf(settings.wendaro);
    std::printf("%s (%d-bit, %ld bytes; the empty DLL %ld bytes)\n", wendaro.c_str(),
                static_cast<int>(sizeof(void *) * 8), fileSize(wendaro), fileSize(windowsPathOf(settings.empty)));
    std::printf("%d runs of %d rounds (half as many at 1,000 windows); medians in us per call; ratio = Wendaro / "
                "baseline, median over runs, then its range\n",
                settings.runs, settings.rounds);
    std::printf("  %-62s %10s %10s  %5s  %s\n", "case / baseline", "Wendaro", "baseline", "ratio", "runs");

    // First, while nothing has loaded the DLL into this process.
    if (!benchLoading(settings, problem))
        return false;

    Natives natives;
    if (!loadNatives(settings.wendaro, &natives, problem))
        return false;

    createBenchKey();
    const RegistryCase number = {"writeRegistry kind 1 / RegOpenKeyExA+RegSetValueExA+RegCloseKey",
                                 "Number",
                                 1,
                                 "300",
                                 REG_DWORD,
                                 {44, 0, 0, 0}};
    const char text[] = "Wendaro benchmark text";
    const RegistryCase string = {"writeRegistry kind 2 / RegOpenKeyExA+RegSetValueExA+RegCloseKey",
                                 "Text",
                                 2,
                                 text,
                                 REG_SZ,
                                 std::vector<BYTE>(text, text + sizeof text - 1)};
    bool written = benchWriteRegistry(settings, natives, number, problem) &&
                   benchWriteRegistry(settings, natives, string, problem);
    deleteBenchKey();
    if (!written)
        return false;

    Fillers fillers;
    bool ok = true;
    for (int others : {10, 1000})
        for (bool present : {false, true})
            ok = ok && benchIsRunning(settings, natives, &fillers, others, present, problem);

    std::vector<double> libraryUs, baselineUs;
    const int windowCounts[] = {10, 100, 1000};
    for (int others : windowCounts)
        ok = ok && benchExitSigtest(settings, natives, &fillers, others, &libraryUs, &baselineUs, problem);
    if (ok) {
        std::printf("  ExitSigtest per extra top-level window: %.2f us (two-search baseline %.2f us)\n",
                    slope(windowCounts, libraryUs), slope(windowCounts, baselineUs));
        std::printf("One ExitSigtest of SigTest's four windows, counted (untimed):\n");
        for (int others : windowCounts)
            ok = ok && countExitSigtest(natives, &fillers, others, problem);
    }
    destroyFillers(&fillers);
    unloadNatives(&natives);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    if (!parseSettings(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: %s Wendaro.dll empty.dll empty-with-imports.dll [--runs N] [--rounds N]\n",
                     argv[0]);
        return 2;
    }
    std::string problem;
    double start = nowUs();
    if (!prepareDesktop(&problem) || !runBenchmark(settings, &problem)) {
        std::printf("benchmark stopped: %s\n", problem.c_str());
        return 1;
    }
    std::printf("Done in %.0f s.\n", (nowUs() - start) / 1e6);
    return 0;
}
