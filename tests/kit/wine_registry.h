// Wine's real registry as the Wine tests see it: keys made for one test and
// removed afterwards, access lists set on them, values read back with the
// narrow-character API, and the process's open handles counted.
#ifndef WENDARO_TESTS_KIT_WINE_REGISTRY_H
#define WENDARO_TESTS_KIT_WINE_REGISTRY_H

#include <windows.h>

#include <string>
#include <vector>

typedef std::vector<BYTE> Bytes;

// Outputs are filled with this byte before a call, so that a field the call
// forgot to set cannot pass by luck.
const BYTE POISON = 0xA5;

// The name with this process's id behind it, so that test programs running
// side by side use keys of their own.
std::string perProcess(const std::string &name);
// "61 62 63 ", or "(no bytes)".
std::string hex(const Bytes &bytes);

struct StoredValue {
    LONG status; // of RegQueryValueExA: ERROR_FILE_NOT_FOUND when absent
    DWORD type;
    Bytes bytes;
};

// What the registry holds, read back with RegQueryValueExA.
StoredValue readValue(HKEY root, const std::string &path, const std::string &name);
DWORD valueCount(HKEY root, const std::string &path);
bool keyExists(HKEY root, const std::string &path);

// A key made for one test and removed with everything under it afterwards.
class TestKey
{
public:
    TestKey(HKEY root, const std::string &path);
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;
    ~TestKey();
    bool created() const { return created_; }
    const std::string &path() const { return path_; }

private:
    HKEY root_;
    std::string path_;
    bool created_;
};

// Gives the key an access list with one entry: everyone is granted these
// rights and no others. Wine enforces it when a key is opened.
bool grantEveryoneOnly(HKEY root, const std::string &path, REGSAM rights);

// Handles this process holds open.
int openHandleCount();

#endif
