// writeRegistry next to the raw registry calls its behaviour needs at the
// least: RegOpenKeyExA, RegSetValueExA and RegCloseKey on the same key with
// the same bytes and access, once without and once with the four Java texts.
#include "bridge/wendaro.h"
#include "cases.h"
#include "jvm.h"
#include "measure.h"
#include "registry/registry.h"
#include "report.h"
#include "wine_registry.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

const char BENCH_ROOT_NAME[] = "HKEY_CURRENT_USER";
const char BENCH_KEY[] = "Software\\Wendaro\\Bench";

// One write in two forms: kind and data are what writeRegistry gets from Java, type and bytes are
// what the raw calls write and readBack expects. The two halves must describe the same stored
// value. The text members are bare pointers, so the strings behind them must outlive the case.
struct RegistryCase {
    const char *label;
    const char *valueName;
    jint kind;
    const char *data;
    DWORD type;
    Bytes bytes;
};

bool readBack(const RegistryCase &registryCase, std::string *problem)
{
    // The comparison is by prefix: 22 expected bytes match a stored value of 22 or 23. The size
    // test has to come before std::equal, which reads as many bytes from the stored value as the
    // case holds.
    QueriedValue stored = readValue(HKEY_CURRENT_USER, BENCH_KEY, registryCase.valueName);
    // Windows keeps a zero after the bytes of a REG_SZ written without one.
    if (stored.status != ERROR_SUCCESS || stored.type != registryCase.type ||
        stored.bytes.size() < registryCase.bytes.size() ||
        !std::equal(registryCase.bytes.begin(), registryCase.bytes.end(), stored.bytes.begin()))
        return setProblem(problem,
                          std::string("the value ") + registryCase.valueName + " read back is not what was written");
    return true;
}

// The order is that of writeRegistry's arguments: root, subkey, value name, data.
// rawWriteWithTexts relies on it when it picks texts 1, 2 and 3 by index.
typedef jstring JavaStrings[WRITE_REGISTRY_STRING_COUNT];

// The raw calls as a native must make them: the four Java texts obtained
// first and released last, the string's length asked of the platform.
bool rawWriteWithTexts(const JavaStrings &strings, const RegistryCase &registryCase, std::string *problem)
{
    JNIEnv *env = benchEnv();
    const char *texts[WRITE_REGISTRY_STRING_COUNT];
    for (int index = 0; index < WRITE_REGISTRY_STRING_COUNT; ++index)
        texts[index] = env->GetStringUTFChars(strings[index], NULL);
    // A REG_DWORD case writes the bytes prepared in the case, so its data text is obtained and
    // released but never parsed here.
    const BYTE *bytes = registryCase.bytes.data();
    DWORD count = static_cast<DWORD>(registryCase.bytes.size());
    if (registryCase.type == REG_SZ) {
        // This points into the Java text itself, so RegSetValueExA must run before the release
        // loop.
        bytes = reinterpret_cast<const BYTE *>(texts[3]);
        count = static_cast<DWORD>(lstrlenA(texts[3]));
    }
    HKEY key = NULL;
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, texts[1], 0, WRITE_ACCESS, &key);
    if (status == ERROR_SUCCESS) {
        // The result replaces that of the open, so one check after the cleanup covers both calls.
        // The key is closed only if it was opened.
        status = RegSetValueExA(key, texts[2], 0, registryCase.type, bytes, count);
        RegCloseKey(key);
    }
    // Releasing comes before the status check, so a failed registry call leaves no text
    // outstanding either.
    for (int index = 0; index < WRITE_REGISTRY_STRING_COUNT; ++index)
        env->ReleaseStringUTFChars(strings[index], texts[index]);
    if (status != ERROR_SUCCESS)
        return setProblem(problem, "the raw calls with the Java texts failed");
    return true;
}

// Measures the three contenders for one case, then checks the value and the handling of Java texts
// before printing, so no ratio appears for a case that failed.
bool benchOneKind(const Settings &settings, const WendaroDll &wendaro, const RegistryCase &registryCase,
                  std::string *problem)
{
    const int calls = 20;
    JNIEnv *env = benchEnv();
    // The Java strings are made once, outside the timed lambdas, so that creating them is not part
    // of a measured call.
    jstring root = javaString(BENCH_ROOT_NAME);
    jstring subKey = javaString(BENCH_KEY);
    jstring valueName = javaString(registryCase.valueName);
    jstring data = javaString(registryCase.data);
    const JavaStrings strings = {root, subKey, valueName, data};
    // The order fixes the indices that printRatio gets below: 0 is the library, 1 the raw calls, 2
    // the raw calls with texts. The lambdas capture locals by reference and must not outlive this
    // function.
    std::vector<Contender> contenders = {
        {"writeRegistry",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 if (wendaro.writeRegistry(env, nullptr, root, subKey, valueName, registryCase.kind, data) != 1)
                     return setProblem(reason, "writeRegistry did not answer 1");
                 return true;
             });
         }},
        {"raw calls",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why, [&](std::string *reason) {
                 HKEY key = NULL;
                 // Opening and closing stay inside the timed body; moved out, the baseline would
                 // do less work per call and the ratio would change.
                 if (RegOpenKeyExA(HKEY_CURRENT_USER, BENCH_KEY, 0, WRITE_ACCESS, &key) != ERROR_SUCCESS)
                     return setProblem(reason, "RegOpenKeyExA failed");
                 LONG status = RegSetValueExA(key, registryCase.valueName, 0, registryCase.type,
                                              registryCase.bytes.data(), static_cast<DWORD>(registryCase.bytes.size()));
                 // Closed before the status is looked at, so a failed write does not leak the
                 // handle.
                 RegCloseKey(key);
                 if (status != ERROR_SUCCESS)
                     return setProblem(reason, "RegSetValueExA failed");
                 return true;
             });
         }},
        {"raw calls with the Java texts",
         [&](double *usPerCall, std::string *why) {
             return timeCalls(calls, usPerCall, why,
                              [&](std::string *reason) { return rawWriteWithTexts(strings, registryCase, reason); });
         }},
    };
    std::vector<RunMedians> runs;
    if (!measureCase(contenders, settings.runs, settings.rounds, &runs, problem))
        return false;
    // The raw contenders write the same value name, so one more untimed call makes writeRegistry
    // the last writer before the value is read back.
    if (wendaro.writeRegistry(env, nullptr, root, subKey, valueName, registryCase.kind, data) != 1 ||
        !readBack(registryCase, problem))
        return false;
    if (javaTextFaults() != 0)
        return setProblem(problem, "writeRegistry left Java texts unreleased or misused the JNI calls");
    printRatio(registryCase.label, runs, 0, 1);
    // What the JVM's side of the call costs is not the library's own.
    printRatio(std::string("  kind ") + std::to_string(registryCase.kind) +
                   " / the same with the four Java texts (JNI)",
               runs, 0, 2, false);
    return true;
}

} // namespace

bool benchWriteRegistry(const Settings &settings, const WendaroDll &wendaro, std::string *problem)
{
    // Made and removed in the registry view that the DLL writes.
    TestKey key(HKEY_CURRENT_USER, BENCH_KEY);
    if (!key.created())
        return setProblem(problem, std::string("cannot make the benchmark's key HKEY_CURRENT_USER\\") + BENCH_KEY);
    // The expected bytes are the little-endian DWORD 44, the low byte of 300 (300 - 256), and
    // readBack holds the stored value to exactly that.
    const RegistryCase number = {"writeRegistry kind 1 / RegOpenKeyExA+RegSetValueExA+RegCloseKey",
                                 "Number",
                                 1,
                                 "300",
                                 REG_DWORD,
                                 {44, 0, 0, 0}};
    // The array takes 23 bytes with its zero. The case below takes sizeof text - 1 = 22 of them,
    // the same count that lstrlenA gives in rawWriteWithTexts.
    const char text[] = "Wendaro benchmark text";
    const RegistryCase string = {"writeRegistry kind 2 / RegOpenKeyExA+RegSetValueExA+RegCloseKey",
                                 "Text",
                                 2,
                                 text,
                                 REG_SZ,
                                 Bytes(text, text + sizeof text - 1)};
    // The string case is skipped once the number case fails, so problem keeps the first failure.
    // The key lives until both are done.
    return benchOneKind(settings, wendaro, number, problem) && benchOneKind(settings, wendaro, string, problem);
}
