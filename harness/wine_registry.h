// Wine's real registry as the Wine tests see it: keys made for one test and
// removed afterwards, access lists set on them, values read back with the
// narrow-character API. Every key is made and read in the registry view that
// Wendaro.dll writes, unless another view is given.
#ifndef WENDARO_HARNESS_WINE_REGISTRY_H
#define WENDARO_HARNESS_WINE_REGISTRY_H

#include <windows.h>

#include <string>
#include <vector>

typedef std::vector<BYTE> Bytes;

// The registry view of Wendaro.dll (its WRITE_ACCESS; src/registry/registry.h
// says why), where the helpers below make and read keys: a 64-bit test program
// that looked elsewhere would miss what the DLL wrote.
#ifdef _WIN64
const REGSAM DLL_REGISTRY_VIEW = KEY_WOW64_32KEY;
#else
const REGSAM DLL_REGISTRY_VIEW = 0;
#endif

// RegOpenKeyExA with these rights, in the DLL's view unless another is given.
LONG openKey(HKEY root, const std::string &path, REGSAM access, HKEY *key, REGSAM view = DLL_REGISTRY_VIEW);
// Removes the key with everything under it.
void deleteKeyTree(HKEY root, const std::string &path, REGSAM view = DLL_REGISTRY_VIEW);

// Outputs are filled with this byte before a call, so that a field the call
// forgot to set cannot pass by luck.
const BYTE POISON = 0xA5;

// The name with this process's id behind it, so that test programs running
// side by side use keys of their own. In a self-test run (selfTestKey() not
// empty) a name under Software\ moves under the run's own key instead:
// "Software\Wendaro\WineTest" becomes "<selfTestKey()>\Wendaro\WineTest-<pid>".
std::string perProcess(const std::string &name);

// The keys of the self-test (tests/selftest) on a user's Windows: every key a
// test program makes there lies under SELF_TEST_KEYS\<run>, of HKEY_CURRENT_USER
// and, when the prompt is elevated, of HKEY_LOCAL_MACHINE, and the self-test
// removes them. The self-test names its run's key in SELF_TEST_KEY_VARIABLE.
const char SELF_TEST_KEYS[] = "Software\\Wendaro\\SelfTest";
const char SELF_TEST_KEY_VARIABLE[] = "WENDARO_SELFTEST_KEY";
// The run's key, SELF_TEST_KEYS\<run> with <run> of letters, digits and '-',
// or "" when this is no self-test run (or the variable holds anything else).
const std::string &selfTestKey();
// Why a case does not run in a self-test: "" when it runs. A case that writes
// outside the run's own keys never runs there (outsideOwnKeys: its reason is
// SELF_TEST_LEFT_OUT_REASON, which the self-test counts as left out by design);
// one that needs HKEY_LOCAL_MACHINE runs only where the run's key could be made there.
const char SELF_TEST_LEFT_OUT_REASON[] = "writes outside the self-test's own keys";
std::string selfTestSkipReason(bool outsideOwnKeys, bool needsMachineKeys);
// "61 62 63 ", or "(no bytes)".
std::string hex(const Bytes &bytes);

// One value as RegQueryValueExA gives it back from Wine's registry.
struct QueriedValue {
    LONG status; // of RegQueryValueExA: ERROR_FILE_NOT_FOUND when absent
    DWORD type;
    Bytes bytes;
};

// What the registry holds, read back with RegQueryValueExA, in the DLL's view
// unless another one is given.
QueriedValue readValue(HKEY root, const std::string &path, const std::string &name, REGSAM view = DLL_REGISTRY_VIEW);
// The values under the key, or UNKNOWN_VALUE_COUNT when the key cannot be
// opened or asked: a test that expects none cannot pass for a key it never saw.
const DWORD UNKNOWN_VALUE_COUNT = 0xA5A5A5A5u;
DWORD valueCount(HKEY root, const std::string &path, REGSAM view = DLL_REGISTRY_VIEW);
bool keyExists(HKEY root, const std::string &path, REGSAM view = DLL_REGISTRY_VIEW);

// A key made for one test and removed with everything under it afterwards,
// in the DLL's view unless another view is asked for (KEY_WOW64_64KEY: a key
// that a 64-bit program sees and the DLL does not).
class TestKey {
public:
    TestKey(HKEY root, const std::string &path, REGSAM view = DLL_REGISTRY_VIEW);
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;
    ~TestKey();
    bool created() const { return created_; }
    const std::string &path() const { return path_; }

private:
    HKEY root_;
    std::string path_;
    REGSAM view_;
    bool created_;
};

// Gives the key an access list with one entry: everyone is granted these
// rights and no others. Wine enforces it when a key is opened.
bool grantEveryoneOnly(HKEY root, const std::string &path, REGSAM rights, REGSAM view = DLL_REGISTRY_VIEW);

#endif
