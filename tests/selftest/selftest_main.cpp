// wendaro_selftest.exe, which selftest.cmd starts: the suite's Windows test
// programs run on the user's own Windows against the DLLs of an unpacked
// release folder, for every processor this Windows runs.
//
// What keeps a real PC safe: the programs run on a desktop of the run's own
// (so that ExitSigtest and the "Error" box never reach the user's desktop), in
// a job object that ends them and their stand-ins with this program, with
// every key of theirs under SELF_TEST_KEYS\<run> (wine_registry.h) and every
// file in a temporary folder of the run's own; the run's keys and folder are
// removed at the end, also after a crash of a test program or Ctrl+C, and
// those of an earlier run that was killed are removed at the start (a run
// holds a mutex named after its key for as long as it lives, so that another
// self-test running beside it keeps its own).
//
// Any folder: every path is taken (GetCommandLineW), opened, started and
// printed as UTF-16, held here as UTF-8; the console gets UTF-16, a file or
// pipe UTF-8, and so does each run's own report.
#include "library_exceptions.h"
#include "selftest_config.h"
#include "selftest_report.h"
#include "wine_registry.h"

#include <windows.h>

#include <shellapi.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const DWORD PROGRAM_TIME_LIMIT_MS = 600000;
// Exit codes beside 0 (no case failed) and 1 (one did).
const int EXIT_WRONG_COMMAND = 2; // a wrong command line, or a folder that holds no release
const int EXIT_STOPPED = 3;       // Ctrl+C, or the console closed
// The report's name: REPORT_PREFIX<UTC date and time>[-<n>].txt.
const char REPORT_PREFIX[] = "selftest-report-";
// The run's temporary folder, in the user's: TEMP_PREFIX<run>. The test
// programs (and the stand-ins they start) get it as their TMP and TEMP.
const char TEMP_PREFIX[] = "wendaro-selftest-";
// On the run's key in SELF_TEST_KEYS: the run made SELF_TEST_KEYS' parent, so
// the last run to leave removes it too, when it is empty.
const char MADE_PARENT_VALUE[] = "MadeParent";

// LeftOut: a case that a self-test never runs, named once with its reason and
// counted apart from the cases that could have run here and did not.
enum class Outcome { Passed, Failed, NotRun, LeftOut };

struct CaseResult {
    Outcome outcome;
    std::string name; // "<folder> <program> <case> (<its parameter>)"
    std::string detail;
};

struct Run {
    std::string name; // <run> of SELF_TEST_KEYS\<run>
    std::string key;  // SELF_TEST_KEYS\<run>
    HANDLE mutex = NULL;
    HANDLE job = NULL;
    HDESK desktop = NULL;
    std::string desktopName;
    std::string tempFolder; // the run's own, in the user's temporary folder
    std::string reportPath;
    bool machineKeys = false;
    std::vector<CaseResult> results;
    std::vector<std::string> untested; // "<folder>: <why this Windows runs none of its programs>"
    std::string programLogs;
    int tempFiles = 0;
    // Set by the console's handler: the console event + 1, 0 while the run goes on.
    volatile LONG stopped = 0;
    HANDLE finished = NULL; // set when the report is written for the last time
};

// The one run of this process, for the console's handler.
Run *runForHandler = nullptr;

bool stopped(const Run &run)
{
    return InterlockedCompareExchange(const_cast<volatile LONG *>(&run.stopped), 0, 0) != 0;
}

// ---- Texts: UTF-8 inside, UTF-16 to Windows ----

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return L"";
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring out(count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], count);
    return out;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return "";
    int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string out(count, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], count, NULL, NULL);
    return out;
}

// What a test program wrote, in the ANSI code page (its narrow calls), as UTF-8.
std::string fromAnsi(const std::string &text)
{
    if (text.empty())
        return "";
    int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring out(count, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], count);
    return utf8(out);
}

// True when the ANSI code page holds every character of the text, so that a
// program of narrow calls gets it unchanged.
bool inAnsiCodePage(const std::wstring &text)
{
    if (GetACP() == CP_UTF8 || text.empty())
        return true;
    BOOL lost = FALSE;
    int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), NULL, 0,
                                    NULL, &lost);
    return count > 0 && !lost;
}

// A text for the console and the report: control characters (and those that
// turn the direction of the text) as \xNN or \uNNNN, so that a folder's name
// cannot steer the terminal; every other letter as itself.
std::string shown(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::wstring in = wide(text);
    std::wstring out;
    for (wchar_t c : in) {
        unsigned code = static_cast<unsigned>(c);
        bool control = code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0x200e && code <= 0x200f) ||
                       (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
        if (!control) {
            out += c;
        } else if (code < 0x100) {
            out += L"\\x";
            out += static_cast<wchar_t>(digits[code >> 4]);
            out += static_cast<wchar_t>(digits[code & 15]);
        } else {
            out += L"\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += static_cast<wchar_t>(digits[(code >> shift) & 15]);
        }
    }
    return utf8(out);
}

// To the console as UTF-16 (WriteConsoleW), to a file or pipe as UTF-8.
void writeText(DWORD which, const std::string &text)
{
    HANDLE out = GetStdHandle(which);
    DWORD mode = 0, written = 0;
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    if (GetConsoleMode(out, &mode)) {
        std::wstring line = wide(text);
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
    } else {
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
    }
}

void say(const std::string &text)
{
    writeText(STD_OUTPUT_HANDLE, text);
}

void sayError(const std::string &text)
{
    writeText(STD_ERROR_HANDLE, text);
}

std::string plural(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---- Paths (UTF-8 here, wide at every call) ----

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string fullPath(const std::string &path)
{
    std::wstring in = wide(path);
    DWORD length = GetFullPathNameW(in.c_str(), 0, NULL, NULL);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(in.c_str(), length, &full[0], NULL);
    full.resize(length);
    return length == 0 ? path : utf8(full);
}

DWORD attributesOf(const std::string &path)
{
    return GetFileAttributesW(wide(path).c_str());
}

bool fileExists(const std::string &path)
{
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::string &path)
{
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string &path)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Writes the whole file anew; false when it cannot.
bool writeFile(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool done =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) && written == bytes.size();
    CloseHandle(file);
    return done;
}

void deleteFile(const std::string &path)
{
    DeleteFileW(wide(path).c_str());
}

// Removes a folder that a run made, with everything in it.
void removeFolder(const std::string &folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = utf8(found.cFileName);
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeFolder(path);
            else {
                SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                deleteFile(path);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(wide(folder).c_str());
}

// The user's temporary folder, without its last backslash.
std::string userTempFolder()
{
    WCHAR folder[MAX_PATH + 1] = L"";
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::string path = length > 0 && length <= MAX_PATH ? utf8(folder) : ".";
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// The path as the test programs can take it: they are programs of narrow
// calls (Wendaro.dll is loaded as a JVM loads it, LoadLibraryA), which see
// their command line and environment in the ANSI code page. A path with
// letters outside it goes as its short (8.3) form, which has none; "" when
// this Windows keeps no short name for it.
std::string reachablePath(const std::string &path)
{
    std::wstring in = wide(path);
    if (inAnsiCodePage(in))
        return path;
    DWORD length = GetShortPathNameW(in.c_str(), NULL, 0);
    if (length == 0)
        return "";
    std::wstring shortPath(length, L'\0');
    length = GetShortPathNameW(in.c_str(), &shortPath[0], length);
    shortPath.resize(length);
    return length > 0 && inAnsiCodePage(shortPath) ? utf8(shortPath) : "";
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// ---- Facts for the report ----

std::string hexOf(const BYTE *bytes, DWORD count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The file's SHA-256 (CryptoAPI), or "" when it cannot be read.
std::string sha256Of(const std::string &path)
{
    std::string bytes = readFile(path);
    if (!fileExists(path))
        return "";
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return "";
    std::string digest;
    HCRYPTHASH hash = 0;
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        BYTE value[32];
        DWORD size = sizeof value;
        if (CryptHashData(hash, reinterpret_cast<const BYTE *>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) && size == sizeof value)
            digest = hexOf(value, size);
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return digest;
}

// The PE machine of a DLL, or 0 when the file is none.
WORD peMachineOf(const std::string &bytes)
{
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return 0;
    DWORD at = 0;
    memcpy(&at, bytes.data() + 0x3c, sizeof at);
    if (at > bytes.size() - 6 || bytes.compare(at, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    WORD machine = 0;
    memcpy(&machine, bytes.data() + at + 4, sizeof machine);
    return machine;
}

const char *machineName(WORD machine)
{
    for (const SelfTestProcessor &processor : SELF_TEST_PROCESSORS)
        if (processor.machine == machine)
            return processor.folder;
    return "unknown";
}

// A function of a system DLL that older Windows may lack, or nullptr.
template <typename Function> Function systemFunction(const char *module, const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA(module), name)));
}

// The version Windows reports of itself (RtlGetVersion, which no
// compatibility shim changes); all 0 when it cannot be had.
OSVERSIONINFOW windowsVersionInfo()
{
    typedef LONG(WINAPI * GetVersionFunction)(OSVERSIONINFOW *);
    GetVersionFunction getVersion = systemFunction<GetVersionFunction>("ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion == nullptr || getVersion(&version) != 0)
        version = OSVERSIONINFOW{};
    return version;
}

std::string windowsVersion()
{
    OSVERSIONINFOW version = windowsVersionInfo();
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + " build " +
           std::to_string(version.dwBuildNumber);
}

// Wine's version when this runs under Wine (its ntdll says so), or "".
std::string wineVersion()
{
    typedef const char *(CDECL * WineVersionFunction)();
    WineVersionFunction version = systemFunction<WineVersionFunction>("ntdll.dll", "wine_get_version");
    return version == nullptr ? "" : shown(version());
}

// The machine's own processor, as IsWow64Process2 tells it (GetNativeSystemInfo
// where Windows is older).
WORD nativeMachine()
{
    typedef BOOL(WINAPI * IsWow64Process2Function)(HANDLE, USHORT *, USHORT *);
    IsWow64Process2Function isWow64Process2 =
        systemFunction<IsWow64Process2Function>("kernel32.dll", "IsWow64Process2");
    USHORT process = 0, native = 0;
    if (isWow64Process2 != nullptr && isWow64Process2(GetCurrentProcess(), &process, &native) && native != 0)
        return native;
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return IMAGE_FILE_MACHINE_AMD64;
    case 12: // PROCESSOR_ARCHITECTURE_ARM64
        return 0xAA64;
    default:
        return IMAGE_FILE_MACHINE_I386;
    }
}

// Why this Windows runs no programs of that processor, or "" when it runs them.
std::string cannotRunReason(WORD machine, WORD native)
{
    if (machine == native)
        return "";
    if (machine == IMAGE_FILE_MACHINE_I386) {
        // x86 programs run on 64-bit Windows in WoW64, whose system folder
        // holds the x86 ntdll.dll; Server Core may come without it, and Wine
        // 8.0 on ARM64 has none.
        WCHAR folder[MAX_PATH] = L"";
        UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH || !fileExists(utf8(folder) + "\\ntdll.dll"))
            return "this Windows has no WoW64 (no x86 ntdll.dll in its SysWOW64 folder): it runs no x86 programs";
        return "";
    }
    if (machine == IMAGE_FILE_MACHINE_AMD64 && native == 0xAA64)
        return windowsVersionInfo().dwBuildNumber >= 22000 ? "" : "Windows on ARM runs x64 programs from Windows 11 on";
    if (native == IMAGE_FILE_MACHINE_I386)
        return "a 32-bit x86 Windows runs no 64-bit programs";
    return std::string("only ") + machineName(machine) + " Windows runs " + machineName(machine) + " programs";
}

// ---- The run's keys ----

struct KeyPlace {
    HKEY root;
    REGSAM view;
    const char *name;
};

// HKEY_CURRENT_USER\Software is one key for both views; HKEY_LOCAL_MACHINE's
// is split on 64-bit Windows, and the test programs make keys in both.
const KeyPlace KEY_PLACES[] = {
    {HKEY_CURRENT_USER, 0, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKEY_LOCAL_MACHINE (32-bit view)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKEY_LOCAL_MACHINE (64-bit view)"},
};

std::string parentOfSelfTestKeys()
{
    return folderOf(SELF_TEST_KEYS);
}

std::string mutexNameOf(const std::string &run)
{
    return "Local\\Wendaro-SelfTest-" + run;
}

// Makes SELF_TEST_KEYS\<run> at the place; true when it was made.
bool makeRunKey(const KeyPlace &place, const std::string &runKey)
{
    bool parentExisted = keyExists(place.root, parentOfSelfTestKeys(), place.view);
    HKEY key;
    if (RegCreateKeyExA(place.root, runKey.c_str(), 0, NULL, 0, KEY_ALL_ACCESS | place.view, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    if (!parentExisted) {
        HKEY keys;
        if (openKey(place.root, SELF_TEST_KEYS, KEY_SET_VALUE, &keys, place.view) == ERROR_SUCCESS) {
            DWORD one = 1;
            RegSetValueExA(keys, MADE_PARENT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
            RegCloseKey(keys);
        }
    }
    return true;
}

// The number of subkeys and values, or false when the key cannot be asked.
bool keyContents(HKEY root, const std::string &path, REGSAM view, DWORD *subKeys, DWORD *values)
{
    HKEY key;
    if (openKey(root, path, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key, view) != ERROR_SUCCESS)
        return false;
    bool asked =
        RegQueryInfoKeyA(key, NULL, NULL, NULL, subKeys, NULL, NULL, values, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(key);
    return asked;
}

// Removes the run's key; then SELF_TEST_KEYS when no other run has one there,
// and its parent when a run made it and it is empty.
void removeRunKey(const KeyPlace &place, const std::string &runKey)
{
    deleteKeyTree(place.root, runKey, place.view);
    DWORD subKeys = 1, values = 0;
    if (!keyContents(place.root, SELF_TEST_KEYS, place.view, &subKeys, &values) || subKeys != 0)
        return;
    bool madeParent = readValue(place.root, SELF_TEST_KEYS, MADE_PARENT_VALUE, place.view).status == ERROR_SUCCESS;
    RegDeleteKeyExA(place.root, SELF_TEST_KEYS, place.view, 0);
    if (madeParent && keyContents(place.root, parentOfSelfTestKeys(), place.view, &subKeys, &values) && subKeys == 0 &&
        values == 0)
        RegDeleteKeyExA(place.root, parentOfSelfTestKeys().c_str(), place.view, 0);
}

// The runs whose keys stand at the place.
std::vector<std::string> runsWithKeys(const KeyPlace &place)
{
    std::vector<std::string> runs;
    HKEY keys;
    if (openKey(place.root, SELF_TEST_KEYS, KEY_ENUMERATE_SUB_KEYS, &keys, place.view) != ERROR_SUCCESS)
        return runs;
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(keys, index, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        runs.push_back(name);
    }
    RegCloseKey(keys);
    return runs;
}

bool runAlive(const std::string &run)
{
    HANDLE alive = OpenMutexA(SYNCHRONIZE, FALSE, mutexNameOf(run).c_str());
    if (alive == NULL)
        return false;
    CloseHandle(alive);
    return true;
}

bool isRunName(const std::string &run)
{
    if (run.empty() || run.size() > 64)
        return false;
    for (char c : run)
        if (!((c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// What runs that no longer live (no mutex of theirs) left is removed: their
// keys, and their temporary folders in the user's temporary folder. Those of
// a run that still lives, another self-test beside this one, stay.
void removeStoppedRuns(std::vector<std::string> *removed)
{
    for (const KeyPlace &place : KEY_PLACES) {
        for (const std::string &run : runsWithKeys(place)) {
            if (runAlive(run))
                continue;
            const std::string key = std::string(SELF_TEST_KEYS) + "\\" + run;
            removeRunKey(place, key);
            // HKEY_LOCAL_MACHINE's keys of an elevated run stay for a prompt that is not.
            removed->push_back((keyExists(place.root, key, place.view)
                                    ? "left for an elevated prompt to remove: "
                                    : "removed the keys of an earlier run that was stopped: ") +
                               std::string(place.name) + "\\" + key);
        }
    }
    const std::string temp = userTempFolder();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(temp + "\\" + TEMP_PREFIX + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::string> folders;
    do {
        const std::string name = utf8(found.cFileName);
        const std::string run = name.substr(sizeof TEMP_PREFIX - 1);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isRunName(run) && !runAlive(run))
            folders.push_back(temp + "\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string &folder : folders) {
        removeFolder(folder);
        removed->push_back((folderExists(folder) ? "cannot remove the temporary files of an earlier run: "
                                                 : "removed the temporary files of an earlier run that was stopped: ") +
                           folder);
    }
}

void removeRunKeys(const Run &run)
{
    for (const KeyPlace &place : KEY_PLACES)
        removeRunKey(place, run.key);
}

// Ctrl+C, Ctrl+Break, or the console closed: the job ends the program that
// runs, and the main thread, seeing the stop, counts what did not end as not
// run, removes the run's keys and files and writes the report; this thread
// waits for that (a closed console ends the process when the handler returns).
BOOL WINAPI onConsoleStop(DWORD event)
{
    Run *run = runForHandler;
    if (run == nullptr)
        return FALSE;
    InterlockedExchange(&run->stopped, static_cast<LONG>(event) + 1);
    if (run->job != NULL)
        TerminateJobObject(run->job, EXIT_STOPPED);
    WaitForSingleObject(run->finished, INFINITE);
    return TRUE;
}

std::string stopName(const Run &run)
{
    switch (run.stopped - 1) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console closed";
    default:
        return "Windows ending the session";
    }
}

// ---- The programs ----

struct ProgramEnd {
    bool started = false;
    DWORD error = 0; // of CreateProcessW, when it did not start
    bool ended = false;
    DWORD exitCode = 0;
};

// Runs one program to its end on the run's desktop, in its job, its output
// into outputPath.
ProgramEnd runProgram(const Run &run, const std::string &commandLine, const std::string &outputPath)
{
    ProgramEnd end;
    if (stopped(run))
        return end;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    // Shared in every way: what the program starts inherits it (under Wine the
    // shell of a new desktop, which lives as long as the desktop does).
    HANDLE output =
        CreateFileW(wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (output == INVALID_HANDLE_VALUE) {
        end.error = GetLastError();
        return end;
    }
    std::wstring line = wide(commandLine);
    std::wstring desktop = wide(run.desktopName);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = &desktop[0];
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    end.started = CreateProcessW(NULL, &line[0], NULL, NULL, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, NULL, NULL,
                                 &startup, &process);
    if (!end.started)
        end.error = GetLastError();
    CloseHandle(output);
    if (!end.started)
        return end;
    // In the job before it runs, so that nothing it starts outlives the run;
    // a stop that came before it was in the job ends it here.
    AssignProcessToJobObject(run.job, process.hProcess);
    if (stopped(run))
        TerminateProcess(process.hProcess, EXIT_STOPPED);
    ResumeThread(process.hThread);
    end.ended = WaitForSingleObject(process.hProcess, PROGRAM_TIME_LIMIT_MS) == WAIT_OBJECT_0;
    if (!end.ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &end.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return end;
}

struct ListedCase {
    std::string name;      // "Suite.Case", as the results name it
    std::string parameter; // what a parameterised case is run with, or ""
};

// The cases that GoogleTest lists: "Suite." lines, then "  Case" lines
// (a parameterised one followed by "  # GetParam() = ...").
std::vector<ListedCase> listedCases(const std::string &listing)
{
    static const char PARAMETER[] = "# GetParam() = ";
    std::vector<ListedCase> cases;
    std::string suite;
    for (const std::string &line : linesOf(listing)) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            suite = line.substr(0, line.find(' '));
            continue;
        }
        size_t start = line.find_first_not_of(' ');
        std::string name = line.substr(start, line.find(' ', start) - start);
        size_t parameter = line.find(PARAMETER);
        if (!suite.empty() && !name.empty())
            cases.push_back({suite + name, parameter == std::string::npos
                                               ? ""
                                               : fromAnsi(line.substr(parameter + sizeof PARAMETER - 1))});
    }
    return cases;
}

// A file of the run's own temporary folder, which goes with the run.
std::string tempPath(Run *run, const std::string &what)
{
    return run->tempFolder + "\\" + std::to_string(run->tempFiles++) + "-" + what + ".txt";
}

const char *outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Passed:
        return "passed";
    case Outcome::Failed:
        return "FAILED";
    case Outcome::NotRun:
        return "not run";
    default:
        return "left out";
    }
}

std::string resultLine(const CaseResult &result)
{
    std::string word = outcomeWord(result.outcome);
    word.resize(word.size() < 8 ? 8 : word.size() + 1, ' ');
    return word + shown(result.name) + (result.detail.empty() ? "" : ": ") + shown(result.detail);
}

void add(Run *run, Outcome outcome, const std::string &name, const std::string &detail)
{
    run->results.push_back({outcome, name, detail});
    say("  " + resultLine(run->results.back()) + "\n");
}

// The last lines of a program's output, for the report of a failure.
std::string lastLines(const std::string &text, size_t count)
{
    std::vector<std::string> lines = linesOf(text);
    std::string tail;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += "    " + shown(fromAnsi(lines[i])) + "\n";
    return tail;
}

const std::string STOPPED_DETAIL = "stopped";

void runTestProgram(Run *run, const std::string &folder, const std::string &programs, const std::string &program,
                    const std::string &dll)
{
    const std::string path = programs + "\\" + program;
    const std::string label = folder + " " + program;
    if (stopped(*run)) {
        add(run, Outcome::NotRun, label, STOPPED_DETAIL);
        return;
    }
    if (!fileExists(path)) {
        add(run, Outcome::Failed, label, "the program is missing from the self-test's folder " + folder);
        return;
    }
    // Its arguments, and its temporary folder, as a program of narrow calls can take them.
    const std::string dllArgument = reachablePath(dll);
    const std::string standIn = reachablePath(programs + "\\" + SELF_TEST_STANDIN);
    const std::string temp = reachablePath(run->tempFolder);
    const std::string unreachable = dllArgument.empty() ? dll
                                    : standIn.empty()   ? programs
                                    : temp.empty()      ? run->tempFolder
                                                        : "";
    if (!unreachable.empty()) {
        add(run, Outcome::Failed, label,
            "the test programs take paths in the ANSI code page, which lacks letters of " + unreachable +
                ", and this Windows keeps no short name for it");
        return;
    }
    SetEnvironmentVariableW(L"TMP", wide(temp).c_str());
    SetEnvironmentVariableW(L"TEMP", wide(temp).c_str());
    const std::string listPath = tempPath(run, "list");
    const std::string outputPath = tempPath(run, "output");
    const std::string resultsPath = tempPath(run, "results");
    SetEnvironmentVariableA(SELF_TEST_RESULTS_VARIABLE, NULL);
    const std::string arguments = " \"" + dllArgument + "\" \"" + standIn + "\"";
    ProgramEnd listing = runProgram(*run, "\"" + path + "\" --gtest_list_tests" + arguments, listPath);
    std::vector<ListedCase> cases = listedCases(readFile(listPath));
    deleteFile(listPath);
    if (stopped(*run)) {
        add(run, Outcome::NotRun, label, STOPPED_DETAIL);
        return;
    }
    if (!listing.started) {
        if (listing.error == ERROR_BAD_EXE_FORMAT || listing.error == ERROR_EXE_MACHINE_TYPE_MISMATCH)
            add(run, Outcome::NotRun, label, "this Windows cannot start " + folder + " programs");
        else
            add(run, Outcome::Failed, label, "cannot be started: error " + std::to_string(listing.error));
        return;
    }
    if (!listing.ended || listing.exitCode != 0 || cases.empty()) {
        add(run, Outcome::Failed, label, "cannot list its cases: exit code " + std::to_string(listing.exitCode));
        return;
    }
    say(folder + ": " + program + ", " + plural(cases.size(), "case", "cases") + "\n");

    deleteFile(resultsPath);
    SetEnvironmentVariableW(wide(SELF_TEST_RESULTS_VARIABLE).c_str(),
                            wide(temp + resultsPath.substr(run->tempFolder.size())).c_str());
    SetEnvironmentVariableA(SELF_TEST_KEY_VARIABLE, run->key.c_str());
    ProgramEnd end = runProgram(*run, "\"" + path + "\"" + arguments, outputPath);
    SetEnvironmentVariableA(SELF_TEST_RESULTS_VARIABLE, NULL);
    std::vector<std::string> lines = linesOf(readFile(resultsPath));
    deleteFile(resultsPath);
    const std::string output = readFile(outputPath);
    deleteFile(outputPath);
    const bool stoppedHere = stopped(*run);

    bool anyFailed = false;
    for (const ListedCase &listed : cases) {
        const std::string &name = listed.name;
        std::string found;
        for (const std::string &line : lines) {
            size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            std::string rest = line.substr(space + 1);
            if (rest == name || rest.compare(0, name.size() + 2, name + ": ") == 0) {
                found = fromAnsi(line);
                break;
            }
        }
        const std::string caseLabel =
            label + " " + name + (listed.parameter.empty() ? "" : " (" + listed.parameter + ")");
        size_t colon = found.find(": ");
        std::string detail = colon == std::string::npos ? "" : found.substr(colon + 2);
        if (found.compare(0, 7, "passed ") == 0)
            add(run, Outcome::Passed, caseLabel, "");
        else if (found.compare(0, 8, "not-run ") == 0)
            add(run, detail == SELF_TEST_LEFT_OUT_REASON ? Outcome::LeftOut : Outcome::NotRun, caseLabel,
                detail == SELF_TEST_LEFT_OUT_REASON ? std::string("by design: it ") + detail : detail);
        else if (found.compare(0, 7, "failed ") == 0) {
            anyFailed = true;
            add(run, Outcome::Failed, caseLabel, detail);
        } else if (stoppedHere)
            add(run, Outcome::NotRun, caseLabel, STOPPED_DETAIL);
        else {
            anyFailed = true;
            add(run, Outcome::Failed, caseLabel,
                end.ended ? "the program ended (exit code " + std::to_string(end.exitCode) + ") before this case did"
                          : "the program did not end within " + std::to_string(PROGRAM_TIME_LIMIT_MS / 1000) + " s");
        }
    }
    // An exception inside the library is a fault, even one that was handled.
    size_t exception = output.find(LIBRARY_EXCEPTION_REPORT);
    if (exception != std::string::npos) {
        anyFailed = true;
        add(run, Outcome::Failed, label, fromAnsi(output.substr(exception, output.find('\n', exception) - exception)));
    }
    if (!anyFailed && !stoppedHere && end.exitCode != 0) {
        anyFailed = true;
        add(run, Outcome::Failed, label, "every case passed, but it exited with " + std::to_string(end.exitCode));
    }
    if (anyFailed)
        run->programLogs += label + ", the end of its output:\n" + lastLines(output, 40);
}

// ---- The run ----

void usage(void (*to)(const std::string &))
{
    to(std::string("usage: selftest.cmd [FOLDER]\n"
                   "Tests the DLLs of the unpacked release folder FOLDER (by default Wendaro-") +
       SELF_TEST_VERSION +
       " beside\n"
       "the self-test's folder) for each processor that this Windows runs, and writes a report of\n"
       "the run beside selftest.cmd. Exit 0 when no case failed, 1 when one did, 2 for a wrong\n"
       "command line or a folder that holds no release, 3 when it was stopped (Ctrl+C).\n");
}

bool elevated()
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    bool yes = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
               elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return yes;
}

std::string twoDigits(unsigned value)
{
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::string utcNow(const SYSTEMTIME &now)
{
    return std::to_string(now.wYear) + "-" + twoDigits(now.wMonth) + "-" + twoDigits(now.wDay) + " " +
           twoDigits(now.wHour) + ":" + twoDigits(now.wMinute) + ":" + twoDigits(now.wSecond) + " UTC";
}

// Makes the run's report file, a new one, in the folder: its name carries the
// run's date and time, with -2, -3... behind for runs of the same second.
// "" when the folder cannot be written; *error then says why.
std::string newReport(const std::string &folder, const SYSTEMTIME &now, DWORD *error)
{
    const std::string stamp = std::to_string(now.wYear) + twoDigits(now.wMonth) + twoDigits(now.wDay) + "-" +
                              twoDigits(now.wHour) + twoDigits(now.wMinute) + twoDigits(now.wSecond) + "Z";
    for (int n = 1; n <= 1000; ++n) {
        const std::string path =
            folder + "\\" + REPORT_PREFIX + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
        HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        *error = GetLastError();
        if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS)
            return "";
    }
    return "";
}

// Where a report goes when a case fails, from the release's settings.
std::string whereToSend()
{
    if (SELFTEST_REPORT_URL[0] != '\0')
        return std::string("send this report to ") + SELFTEST_REPORT_URL;
    if (SELFTEST_PROJECT_URL[0] != '\0')
        return std::string("send this report to the project: ") + SELFTEST_PROJECT_URL;
    return "this release names no address for reports: send this report to whoever gave you the release";
}

// The command line's arguments after the program's name, as typed (UTF-16).
std::vector<std::string> argumentsOf()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == NULL)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8(words[i]));
    LocalFree(words);
    return arguments;
}

} // namespace

int main()
{
    const std::vector<std::string> arguments = argumentsOf();
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "/?")) {
        usage(say);
        return 0;
    }
    if (arguments.size() > 1 || (arguments.size() == 1 && (arguments[0].empty() || arguments[0][0] == '-'))) {
        usage(sayError);
        return EXIT_WRONG_COMMAND;
    }
    WCHAR self[32768] = L"";
    DWORD selfLength = GetModuleFileNameW(NULL, self, 32768);
    if (selfLength == 0 || selfLength >= 32768) {
        sayError("selftest: cannot find its own folder\n");
        return 1;
    }
    const std::string root = folderOf(folderOf(utf8(self)));
    const std::string release =
        fullPath(arguments.size() == 1 ? arguments[0] : root + "\\..\\Wendaro-" + SELF_TEST_VERSION);

    // A folder that is not there, or holds no release, is a wrong command line.
    if (!folderExists(release)) {
        sayError("selftest: there is no folder " + shown(release) + "\n");
        return EXIT_WRONG_COMMAND;
    }
    bool anyDll = false;
    std::string dllNames;
    for (const SelfTestProcessor &processor : SELF_TEST_PROCESSORS) {
        anyDll = anyDll || fileExists(release + "\\" + processor.folder + "\\Wendaro.dll");
        dllNames += std::string(dllNames.empty() ? "" : ", ") + processor.folder + "\\Wendaro.dll";
    }
    if (!anyDll) {
        sayError("selftest: " + shown(release) + " holds no Wendaro release (none of " + dllNames + ")\n");
        return EXIT_WRONG_COMMAND;
    }

    Run run;
    run.name = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    run.key = std::string(SELF_TEST_KEYS) + "\\" + run.name;
    run.mutex = CreateMutexA(NULL, TRUE, mutexNameOf(run.name).c_str());
    run.finished = CreateEventA(NULL, TRUE, FALSE, NULL);

    SYSTEMTIME now;
    GetSystemTime(&now);
    DWORD reportError = 0;
    std::string reportNote;
    run.reportPath = newReport(root, now, &reportError);
    if (run.reportPath.empty()) {
        const DWORD folderError = reportError;
        run.reportPath = newReport(userTempFolder(), now, &reportError);
        reportNote = "the self-test's folder " + shown(root) + " cannot be written (error " +
                     std::to_string(folderError) + "): the report goes to the temporary folder\n";
    }

    const WORD native = nativeMachine();
    std::string header = std::string("Wendaro self-test ") + SELF_TEST_VERSION + "\n" + "date: " + utcNow(now) + "\n" +
                         "Windows: " + windowsVersion() + ", processor " + machineName(native) + "\n" +
                         (wineVersion().empty() ? "" : "under Wine " + wineVersion() + "\n") +
                         "elevated: " + (elevated() ? "yes" : "no") + "\n" + "release folder: " + shown(release) + "\n";
    say(header + reportNote + "report: " +
        (run.reportPath.empty() ? "none: the temporary folder cannot be written either" : shown(run.reportPath)) +
        "\n");
    // Until the run ends, its report says that it has not.
    if (!run.reportPath.empty())
        writeFile(run.reportPath, header + "\nthis run has not ended: it is still running, or it was killed\n");

    std::vector<std::string> removed;
    removeStoppedRuns(&removed);
    for (const std::string &line : removed) {
        say(shown(line) + "\n");
        header += shown(line) + "\n";
    }
    run.tempFolder = userTempFolder() + "\\" + TEMP_PREFIX + run.name;
    if (!CreateDirectoryW(wide(run.tempFolder).c_str(), NULL)) {
        sayError("selftest: cannot make its temporary folder " + shown(run.tempFolder) + ": error " +
                 std::to_string(GetLastError()) + "\n");
        return 1;
    }
    if (!makeRunKey(KEY_PLACES[0], run.key)) {
        sayError("selftest: cannot make HKEY_CURRENT_USER\\" + run.key + "\n");
        removeFolder(run.tempFolder);
        return 1;
    }
    run.machineKeys = makeRunKey(KEY_PLACES[1], run.key) && makeRunKey(KEY_PLACES[2], run.key);
    if (!run.machineKeys) {
        removeRunKey(KEY_PLACES[1], run.key);
        removeRunKey(KEY_PLACES[2], run.key);
    }
    runForHandler = &run;
    SetConsoleCtrlHandler(onConsoleStop, TRUE);

    run.desktopName = "Wendaro-SelfTest-" + run.name;
    run.desktop = CreateDesktopA(run.desktopName.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
    run.job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (run.desktop == NULL || run.job == NULL ||
        !SetInformationJobObject(run.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        sayError("selftest: cannot make its desktop and job object: error " + std::to_string(GetLastError()) + "\n");
        removeRunKeys(run);
        removeFolder(run.tempFolder);
        return 1;
    }

    std::string dllLines;
    for (const SelfTestProcessor &processor : SELF_TEST_PROCESSORS) {
        const std::string folder = processor.folder;
        const std::string dll = release + "\\" + folder + "\\Wendaro.dll";
        const std::string reason = cannotRunReason(processor.machine, native);
        const std::string bytes = readFile(dll);
        const std::string digest = sha256Of(dll);
        dllLines += folder + "\\Wendaro.dll: " +
                    (digest.empty() ? std::string("missing")
                                    : "SHA-256 " + digest + ", " + std::to_string(bytes.size()) + " bytes, machine " +
                                          machineName(peMachineOf(bytes))) +
                    "\n";
        say(folder + "\\Wendaro.dll: " + (digest.empty() ? "missing" : digest) + "\n");
        const std::string check = folder + " Wendaro.dll";
        if (!reason.empty()) {
            // Not a case that could run here: named once, counted apart.
            run.untested.push_back(folder + ": " + reason);
            add(&run, Outcome::LeftOut, check, "not tested on this Windows: " + reason);
            continue;
        }
        if (digest.empty())
            add(&run, Outcome::Failed, check, "missing: " + dll);
        else if (peMachineOf(bytes) != processor.machine)
            add(&run, Outcome::Failed, check,
                std::string("is no ") + folder + " DLL (its machine: " + machineName(peMachineOf(bytes)) + ")");
        else
            add(&run, Outcome::Passed, check, "there, and an " + folder + " DLL");
        if (run.results.back().outcome == Outcome::Failed) {
            for (const char *program : SELF_TEST_PROGRAMS)
                add(&run, Outcome::NotRun, folder + " " + program, "its DLL failed the check above");
            continue;
        }
        for (const char *program : SELF_TEST_PROGRAMS)
            runTestProgram(&run, folder, root + "\\" + folder, program, dll);
    }

    // The job ends whatever still runs; then nothing holds the desktop or the files.
    CloseHandle(run.job);
    run.job = NULL;
    CloseDesktop(run.desktop);
    removeFolder(run.tempFolder);
    removeRunKeys(run);

    size_t passed = 0, failed = 0, notRun = 0, leftOut = 0;
    std::string results;
    std::string notRunReasons;
    for (const CaseResult &result : run.results) {
        results += resultLine(result) + "\n";
        if (result.outcome == Outcome::Passed)
            ++passed;
        else if (result.outcome == Outcome::Failed)
            ++failed;
        else if (result.outcome == Outcome::NotRun) {
            ++notRun;
            notRunReasons += "  " + resultLine(result) + "\n";
        } else if (result.name.find(' ') != result.name.rfind(' '))
            ++leftOut; // a case; a processor's DLL is named in run.untested
    }
    std::string closing;
    if (!notRunReasons.empty())
        closing += "\nnot run:\n" + notRunReasons;
    if (leftOut > 0)
        closing += "\nleft out by design: " + plural(leftOut, "case that writes", "cases that write") +
                   " outside the self-test's own keys (named above), which no self-test runs\n";
    for (const std::string &line : run.untested)
        closing += "not tested on this Windows: " + shown(line) + "\n";
    if (stopped(run))
        closing += "\nstopped by " + stopName(run) + ": the cases that did not end are not run\n";
    if (failed > 0)
        closing += "\n" + whereToSend() + "\n";
    const std::string summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                                std::to_string(notRun) + " not run";
    bool reported =
        !run.reportPath.empty() &&
        writeFile(run.reportPath, header + dllLines + "\n" + results + "\n" + run.programLogs +
                                      (run.programLogs.empty() ? "" : "\n") + closing + "\n" + summary + "\n");
    say(closing +
        "\nreport: " + (reported ? shown(run.reportPath) : "none: " + shown(run.reportPath) + " cannot be written") +
        "\n" + summary + "\n");
    ReleaseMutex(run.mutex);
    CloseHandle(run.mutex);
    const int code = stopped(run) ? EXIT_STOPPED : failed == 0 && reported ? 0 : 1;
    SetEvent(run.finished);
    return code;
}
