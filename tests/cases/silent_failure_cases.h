// The roots and keys that writeRegistry refuses without a word: 0, nothing
// written, no box (the kinds it refuses so are in kind_cases.h). Each layer
// that calls the writer runs this one table: whole calls against winsim
// (tests/unit/writer_test.cpp) and the real DLL under Wine
// (tests/windows/writer_wine_test.cpp), each with keys of its own world.
#ifndef WENDARO_TESTS_CASES_SILENT_FAILURE_CASES_H
#define WENDARO_TESTS_CASES_SILENT_FAILURE_CASES_H

#include "kind_cases.h"

#include <windows.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// The key a case's sub key names, made by each layer in its own registry.
enum class SilentKey {
    Own,        // the test's own key under HKEY_CURRENT_USER, writable
    Missing,    // a key under the test's own that does not exist
    ReadOnly,   // a key under the test's own that the user may only read
    OfOtherRoot // otherRoot\otherPath: a key that exists, under a root that is not offered
};

struct SilentFailureCase {
    std::string why;
    const char *rootName;
    SilentKey key;
    int32_t kind;
    bool opensKey; // the call gets as far as RegOpenKeyExA
    HKEY otherRoot = NULL;
    const char *otherPath = nullptr;
};

const SilentFailureCase SILENT_FAILURE_CASES[] = {
    {"lower-case root", "hkey_current_user", SilentKey::Own, 1, false},
    {"root with a trailing space", "HKEY_CURRENT_USER ", SilentKey::Own, 1, false},
    {"root prefix", "HKEY_CURRENT", SilentKey::Own, 1, false},
    {"HKEY_USERS is not offered", "HKEY_USERS", SilentKey::OfOtherRoot, 1, false, HKEY_USERS, ".DEFAULT"},
    {"HKEY_CURRENT_CONFIG is not offered", "HKEY_CURRENT_CONFIG", SilentKey::OfOtherRoot, 1, false, HKEY_CURRENT_CONFIG,
     ""},
    {"missing key", "HKEY_CURRENT_USER", SilentKey::Missing, 1, true},
    {"read-only key", "HKEY_CURRENT_USER", SilentKey::ReadOnly, 2, true},
};

// Every silent failure: the rows above, then each refused kind of
// kind_cases.h, written to the test's own key.
inline std::vector<SilentFailureCase> allSilentFailures()
{
    std::vector<SilentFailureCase> cases(std::begin(SILENT_FAILURE_CASES), std::end(SILENT_FAILURE_CASES));
    for (int32_t kind : REFUSED_KINDS)
        cases.push_back({"kind " + std::to_string(kind), "HKEY_CURRENT_USER", SilentKey::Own, kind, true});
    return cases;
}

#endif
