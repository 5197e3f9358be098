// wendaro_selftest.exe, which selftest.cmd starts: the suite's Windows test
// programs run on the user's own Windows against the DLLs of an unpacked
// release folder, for every processor this Windows runs.
//
// What keeps a real PC safe: the programs run on a desktop of the run's own
// (so that ExitSigtest and the "Error" box never reach the user's desktop), in
// a job object that ends them and their stand-ins with this program, with
// every key of theirs under SELF_TEST_KEYS\<run> (wine_registry.h); the run's
// keys are removed at the end, also after a crash of a test program or Ctrl+C,
// and keys of an earlier run that was stopped are removed at the start (a
// run holds a mutex named after its key for as long as it lives).
#include "library_exceptions.h"
#include "selftest_config.h"
#include "selftest_report.h"
#include "wine_registry.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const DWORD PROGRAM_TIME_LIMIT_MS = 600000;
const char REPORT_NAME[] = "selftest-report.txt";
// On the run's key in SELF_TEST_KEYS: the run made SELF_TEST_KEYS' parent, so
// the last run to leave removes it too, when it is empty.
const char MADE_PARENT_VALUE[] = "MadeParent";

enum class Outcome { Passed, Failed, NotRun };

struct CaseResult {
    Outcome outcome;
    std::string name; // "<folder> <program> <case>"
    std::string detail;
};

struct Run {
    std::string name; // <run> of SELF_TEST_KEYS\<run>
    std::string key;  // SELF_TEST_KEYS\<run>
    HANDLE mutex = NULL;
    HANDLE job = NULL;
    HDESK desktop = NULL;
    std::string desktopName;
    bool machineKeys = false;
    std::vector<CaseResult> results;
    std::string programLogs;
    std::vector<std::string> tempFiles;
};

// The one run of this process, for the console's Ctrl+C handler.
Run *runForHandler = nullptr;

// A text for the console and the report: control characters and bytes past
// ASCII as \xNN, so that a folder's name cannot steer the terminal.
std::string shown(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string fullPath(const std::string &path)
{
    char full[MAX_PATH * 2] = "";
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, NULL);
    return length > 0 && length < sizeof full ? std::string(full) : path;
}

bool fileExists(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
        char folder[MAX_PATH] = "";
        UINT length = GetSystemWow64DirectoryA(folder, sizeof folder);
        if (length == 0 || length >= sizeof folder || !fileExists(std::string(folder) + "\\ntdll.dll"))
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

// Keys of runs that no longer live (no mutex of theirs) are removed.
void removeStoppedRuns(std::vector<std::string> *removed)
{
    for (const KeyPlace &place : KEY_PLACES) {
        for (const std::string &run : runsWithKeys(place)) {
            HANDLE alive = OpenMutexA(SYNCHRONIZE, FALSE, mutexNameOf(run).c_str());
            if (alive != NULL) {
                CloseHandle(alive);
                continue;
            }
            const std::string key = std::string(SELF_TEST_KEYS) + "\\" + run;
            removeRunKey(place, key);
            // HKEY_LOCAL_MACHINE's keys of an elevated run stay for a prompt that is not.
            removed->push_back((keyExists(place.root, key, place.view)
                                    ? "left for an elevated prompt to remove: "
                                    : "removed the keys of an earlier run that was stopped: ") +
                               std::string(place.name) + "\\" + key);
        }
    }
}

void removeRunKeys(const Run &run)
{
    for (const KeyPlace &place : KEY_PLACES)
        removeRunKey(place, run.key);
}

BOOL WINAPI onConsoleStop(DWORD)
{
    Run *run = runForHandler;
    if (run != nullptr) {
        if (run->job != NULL)
            TerminateJobObject(run->job, 1);
        removeRunKeys(*run);
        std::printf("\nstopped: the self-test's keys are removed\n");
    }
    return FALSE; // and the console's default ends the program
}

// ---- The programs ----

struct ProgramEnd {
    bool started = false;
    DWORD error = 0; // of CreateProcessA, when it did not start
    bool ended = false;
    DWORD exitCode = 0;
};

// Runs one program to its end on the run's desktop, in its job, its output
// into outputPath.
ProgramEnd runProgram(const Run &run, const std::string &commandLine, const std::string &outputPath)
{
    ProgramEnd end;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    // Shared in every way: what the program starts inherits it (under Wine the
    // shell of a new desktop, which lives as long as the desktop does).
    HANDLE output =
        CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, NULL);
    if (output == INVALID_HANDLE_VALUE) {
        end.error = GetLastError();
        return end;
    }
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    std::vector<char> desktop(run.desktopName.begin(), run.desktopName.end());
    desktop.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.data();
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    end.started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, NULL, NULL,
                                 &startup, &process);
    if (!end.started)
        end.error = GetLastError();
    CloseHandle(output);
    if (!end.started)
        return end;
    // In the job before it runs, so that nothing it starts outlives the run.
    AssignProcessToJobObject(run.job, process.hProcess);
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

// The cases that GoogleTest lists: "Suite." lines, then "  Case" lines
// (a parameterised one followed by "  # GetParam() = ...").
std::vector<std::string> listedCases(const std::string &listing)
{
    std::vector<std::string> cases;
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
        if (!suite.empty() && !name.empty())
            cases.push_back(suite + name);
    }
    return cases;
}

// A temporary file of the run's own, removed when the run ends.
std::string tempPath(Run *run, const std::string &what)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + "wendaro-selftest-" + run->name + "-" +
                       std::to_string(run->tempFiles.size()) + "-" + what + ".txt";
    run->tempFiles.push_back(path);
    return path;
}

void add(Run *run, Outcome outcome, const std::string &name, const std::string &detail)
{
    run->results.push_back({outcome, name, detail});
    const char *word = outcome == Outcome::Passed ? "passed " : outcome == Outcome::Failed ? "FAILED " : "not run";
    std::printf("  %s %s%s%s\n", word, shown(name).c_str(), detail.empty() ? "" : ": ", shown(detail).c_str());
    std::fflush(stdout);
}

// The last lines of a program's output, for the report of a failure.
std::string lastLines(const std::string &text, size_t count)
{
    std::vector<std::string> lines = linesOf(text);
    std::string tail;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += "    " + shown(lines[i]) + "\n";
    return tail;
}

void runTestProgram(Run *run, const std::string &folder, const std::string &programs, const std::string &program,
                    const std::string &dll)
{
    const std::string path = programs + "\\" + program;
    const std::string standIn = programs + "\\" + SELF_TEST_STANDIN;
    const std::string label = folder + " " + program;
    if (!fileExists(path)) {
        add(run, Outcome::Failed, label, "the program is missing from the self-test's folder " + folder);
        return;
    }
    const std::string listPath = tempPath(run, "list");
    const std::string outputPath = tempPath(run, "output");
    const std::string resultsPath = tempPath(run, "results");
    SetEnvironmentVariableA(SELF_TEST_RESULTS_VARIABLE, NULL);
    const std::string arguments = " \"" + dll + "\" \"" + standIn + "\"";
    ProgramEnd listing = runProgram(*run, "\"" + path + "\" --gtest_list_tests" + arguments, listPath);
    std::vector<std::string> cases = listedCases(readFile(listPath));
    DeleteFileA(listPath.c_str());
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
    std::printf("%s: %s, %u cases\n", folder.c_str(), program.c_str(), static_cast<unsigned>(cases.size()));
    std::fflush(stdout);

    DeleteFileA(resultsPath.c_str());
    SetEnvironmentVariableA(SELF_TEST_RESULTS_VARIABLE, resultsPath.c_str());
    SetEnvironmentVariableA(SELF_TEST_KEY_VARIABLE, run->key.c_str());
    ProgramEnd end = runProgram(*run, "\"" + path + "\"" + arguments, outputPath);
    SetEnvironmentVariableA(SELF_TEST_RESULTS_VARIABLE, NULL);
    std::vector<std::string> lines = linesOf(readFile(resultsPath));
    DeleteFileA(resultsPath.c_str());
    const std::string output = readFile(outputPath);
    DeleteFileA(outputPath.c_str());

    bool anyFailed = false;
    for (const std::string &name : cases) {
        std::string found;
        for (const std::string &line : lines) {
            size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            std::string rest = line.substr(space + 1);
            if (rest == name || rest.compare(0, name.size() + 2, name + ": ") == 0) {
                found = line;
                break;
            }
        }
        const std::string caseLabel = label + " " + name;
        size_t colon = found.find(": ");
        std::string detail = colon == std::string::npos ? "" : found.substr(colon + 2);
        if (found.compare(0, 7, "passed ") == 0)
            add(run, Outcome::Passed, caseLabel, "");
        else if (found.compare(0, 8, "not-run ") == 0)
            add(run, Outcome::NotRun, caseLabel, detail);
        else {
            anyFailed = true;
            add(run, Outcome::Failed, caseLabel,
                found.compare(0, 7, "failed ") == 0
                    ? detail
                    : (end.ended
                           ? "the program ended (exit code " + std::to_string(end.exitCode) + ") before this case did"
                           : "the program did not end within " + std::to_string(PROGRAM_TIME_LIMIT_MS / 1000) + " s"));
        }
    }
    // An exception inside the library is a fault, even one that was handled.
    size_t exception = output.find(LIBRARY_EXCEPTION_REPORT);
    if (exception != std::string::npos) {
        anyFailed = true;
        add(run, Outcome::Failed, label, output.substr(exception, output.find('\n', exception) - exception));
    }
    if (!anyFailed && end.exitCode != 0) {
        anyFailed = true;
        add(run, Outcome::Failed, label, "every case passed, but it exited with " + std::to_string(end.exitCode));
    }
    if (anyFailed)
        run->programLogs += label + ", the end of its output:\n" + lastLines(output, 40);
}

// ---- The run ----

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: selftest.cmd [FOLDER]\n"
                 "Tests the DLLs of the unpacked release folder FOLDER (by default Wendaro-%s beside\n"
                 "the self-test's folder) for each processor that this Windows runs, and writes %s\n"
                 "beside selftest.cmd. Exit 0 when no case failed, 1 when one did, 2 for a wrong command line.\n",
                 SELF_TEST_VERSION, REPORT_NAME);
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

std::string utcNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    // Every line reaches the console or pipe as it is printed: a run that
    // ends abruptly (a stop, a crash) must still show what it had said.
    std::setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 2 &&
        (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" || std::string(argv[1]) == "/?")) {
        usage(stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        usage(stderr);
        return 2;
    }
    char self[MAX_PATH * 2] = "";
    DWORD selfLength = GetModuleFileNameA(NULL, self, sizeof self);
    if (selfLength == 0 || selfLength >= sizeof self) {
        std::fprintf(stderr, "selftest: cannot find its own folder\n");
        return 1;
    }
    const std::string root = folderOf(folderOf(self));
    const std::string release =
        fullPath(argc == 2 ? std::string(argv[1]) : root + "\\..\\Wendaro-" + SELF_TEST_VERSION);

    Run run;
    run.name = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    run.key = std::string(SELF_TEST_KEYS) + "\\" + run.name;
    run.mutex = CreateMutexA(NULL, TRUE, mutexNameOf(run.name).c_str());

    const WORD native = nativeMachine();
    std::string header = std::string("Wendaro self-test ") + SELF_TEST_VERSION + "\n" + "date: " + utcNow() + "\n" +
                         "Windows: " + windowsVersion() + ", processor " + machineName(native) + "\n" +
                         (wineVersion().empty() ? "" : "under Wine " + wineVersion() + "\n") +
                         "elevated: " + (elevated() ? "yes" : "no") + "\n" + "release folder: " + shown(release) + "\n";
    std::printf("%s", header.c_str());

    std::vector<std::string> removed;
    removeStoppedRuns(&removed);
    for (const std::string &line : removed) {
        std::printf("%s\n", shown(line).c_str());
        header += shown(line) + "\n";
    }
    if (!makeRunKey(KEY_PLACES[0], run.key)) {
        std::fprintf(stderr, "selftest: cannot make HKEY_CURRENT_USER\\%s\n", run.key.c_str());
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
        std::fprintf(stderr, "selftest: cannot make its desktop and job object: error %lu\n", GetLastError());
        removeRunKeys(run);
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
        std::printf("%s\\Wendaro.dll: %s\n", folder.c_str(), digest.empty() ? "missing" : digest.c_str());
        if (!reason.empty()) {
            for (const char *program : SELF_TEST_PROGRAMS)
                add(&run, Outcome::NotRun, folder + " " + program, reason);
            continue;
        }
        const std::string check = folder + " Wendaro.dll";
        if (digest.empty())
            add(&run, Outcome::Failed, check, "missing: " + shown(dll));
        else if (peMachineOf(bytes) != processor.machine)
            add(&run, Outcome::Failed, check,
                std::string("is no ") + folder + " DLL (its machine: " + machineName(peMachineOf(bytes)) + ")");
        else
            add(&run, Outcome::Passed, check, "");
        if (run.results.back().outcome == Outcome::Failed) {
            for (const char *program : SELF_TEST_PROGRAMS)
                add(&run, Outcome::NotRun, folder + " " + program, "its DLL failed the check above");
            continue;
        }
        for (const char *program : SELF_TEST_PROGRAMS)
            runTestProgram(&run, folder, root + "\\" + folder, program, dll);
    }

    // The job ends whatever still runs; then nothing holds the desktop.
    CloseHandle(run.job);
    run.job = NULL;
    CloseDesktop(run.desktop);
    for (const std::string &path : run.tempFiles)
        DeleteFileA(path.c_str());
    runForHandler = nullptr;
    removeRunKeys(run);
    ReleaseMutex(run.mutex);
    CloseHandle(run.mutex);

    int passed = 0, failed = 0, notRun = 0;
    std::string results;
    std::string notRunReasons;
    for (const CaseResult &result : run.results) {
        const char *word = result.outcome == Outcome::Passed   ? "passed"
                           : result.outcome == Outcome::Failed ? "failed"
                                                               : "not run";
        results += std::string(word) + " " + shown(result.name) + (result.detail.empty() ? "" : ": ") +
                   shown(result.detail) + "\n";
        if (result.outcome == Outcome::Passed)
            ++passed;
        else if (result.outcome == Outcome::Failed)
            ++failed;
        else {
            ++notRun;
            notRunReasons += "  not run: " + shown(result.name) + ": " + shown(result.detail) + "\n";
        }
    }
    const std::string summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                                std::to_string(notRun) + " not run";
    const std::string reportPath = root + "\\" + REPORT_NAME;
    std::ofstream report(reportPath, std::ios::binary | std::ios::trunc);
    report << header << dllLines << "\n"
           << results << "\n"
           << run.programLogs << (run.programLogs.empty() ? "" : "\n") << summary << "\n";
    report.close();
    if (!notRunReasons.empty())
        std::printf("\nnot run:\n%s", notRunReasons.c_str());
    std::printf("\nreport: %s\n%s\n", shown(reportPath).c_str(), summary.c_str());
    return failed == 0 && report ? 0 : 1;
}
