// The calls that writeRegistry refuses without a word: 0, nothing written,
// no box. Each layer that calls the writer runs this one table: whole calls
// against winsim (tests/unit/writer_test.cpp) and the real DLL under Wine
// (tests/win32/writer_wine_test.cpp), each with keys of its own world.
#ifndef WENDARO_TESTS_CASES_SILENT_FAILURE_CASES_H
#define WENDARO_TESTS_CASES_SILENT_FAILURE_CASES_H

#include <windows.h>

#include <cstdint>

// The key a case's sub key names, made by each layer in its own registry.
enum class SilentKey {
    Own,        // the test's own key under HKEY_CURRENT_USER, writable
    Missing,    // a key under the test's own that does not exist
    ReadOnly,   // a key under the test's own that the user may only read
    OfOtherRoot // otherRoot\otherPath: a key that exists, under a root that is not offered
};

struct SilentFailureCase {
    const char *why;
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
    {"kind 0", "HKEY_CURRENT_USER", SilentKey::Own, 0, true},
    {"kind 3", "HKEY_CURRENT_USER", SilentKey::Own, 3, true},
    {"kind -1", "HKEY_CURRENT_USER", SilentKey::Own, -1, true},
    {"kind 257 (1 in the low byte)", "HKEY_CURRENT_USER", SilentKey::Own, 257, true},
    {"kind 65537 (1 in the low word)", "HKEY_CURRENT_USER", SilentKey::Own, 65537, true},
    {"kind 258 (2 in the low byte)", "HKEY_CURRENT_USER", SilentKey::Own, 258, true},
};

#endif
