// console_stop.exe, for the safety test (safety_test.sh): a user's Ctrl+C
// to the self-test, as far as Wine lets a program give one.
//
//   console_stop.exe LOG MARK COMMAND...
//
// Starts COMMAND (the rest of its own command line) on its console, its output
// into LOG; once LOG holds MARK, sends Ctrl+C to every process on the console
// (Wine 8 gives no Ctrl+Break through GenerateConsoleCtrlEvent), waits for
// COMMAND to end and exits with its exit code; 90 when COMMAND ended
// before MARK came, 91 when it could not be started, 92 when it can
// make no console of its own, 93 when the event cannot be sent.
#include <windows.h>

#include <string>

namespace {

// Its own Ctrl+C is the one it gives: it stays to see the end.
BOOL WINAPI stayOnStop(DWORD)
{
    return TRUE;
}

std::string readAll(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::string utf8(const wchar_t *text)
{
    int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    std::string out(count > 0 ? count - 1 : 0, '\0');
    if (count > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], count, NULL, NULL);
    return out;
}

// The command line after the first n words, as it was typed.
const wchar_t *afterWords(const wchar_t *line, int n)
{
    for (int word = 0; word < n; ++word) {
        while (*line == L' ')
            ++line;
        bool quoted = false;
        while (*line != L'\0' && (quoted || *line != L' ')) {
            if (*line == L'"')
                quoted = !quoted;
            ++line;
        }
    }
    while (*line == L' ')
        ++line;
    return line;
}

} // namespace

int main()
{
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == NULL || count < 4)
        return 91;
    const wchar_t *log = words[1];
    const std::string mark = utf8(words[2]);
    std::wstring command = afterWords(GetCommandLineW(), 3);

    // A console of its own, which COMMAND shares: Wine started from a shell
    // whose output is not a terminal gives a console that takes no events.
    FreeConsole();
    if (!AllocConsole())
        return 92;
    SetConsoleCtrlHandler(stayOnStop, TRUE);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE output = CreateFileW(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return 91;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(output);
    LocalFree(words);
    if (!started)
        return 91;
    // Polled, not timed: the mark comes when the self-test has reached it.
    while (readAll(log).find(mark) == std::string::npos) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            return 90;
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return 93;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 91;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
