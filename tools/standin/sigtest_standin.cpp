// A stand-in for SigTest's windows: a hidden owner window and the windows it
// owns, one of them titled "Signal Test". It answers WM_CLOSE as an ordinary
// application does (a window's close destroys it; the owner's close ends the
// program), or, on request, badly: ignoring the request, answering late, or
// not answering at all.
//
//   sigtest_standin [--log FILE] [--ready-event NAME] [--ignore-close all|owner]
//                   [--delay-ms N] [--hang start|close]
//
// Every line of its record goes to FILE (appended), or to standard output
// when no FILE is given:
//   ready                          all windows exist
//   WM_CLOSE <title>               a close request reached that window
//   WM_CLOSE <title> (ignored)     ... and was declined
//   hang                           from here on no message is taken
//   exit <code>                    the program ends
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Ignore { None, Owner, All };
enum class Hang { Never, AtStart, AtFirstClose };

struct Options {
    std::string logPath;
    std::string readyEvent;
    Ignore ignore = Ignore::None;
    DWORD delayMs = 0;
    Hang hang = Hang::Never;
};

Options options;

// The owner first; the others are owned by it. Their titles name them in the
// record, so each is unique.
const char OWNER_TITLE[] = "SigTest";
const char *const OWNED_TITLES[] = {"Signal Test", "Signal Test - Results", "Measurement Setup"};
const char WINDOW_CLASS[] = "WendaroSigTestStandIn";

void record(const std::string &line)
{
    std::string text = line + "\r\n";
    DWORD written = 0;
    if (options.logPath.empty()) {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out != NULL && out != INVALID_HANDLE_VALUE)
            WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
        return;
    }
    // Opened and closed per line, so that the record is complete at every
    // moment, also when the test ends a hung stand-in by force.
    HANDLE file = CreateFileA(options.logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
    CloseHandle(file);
}

std::string titleOf(HWND window)
{
    char title[256] = "";
    GetWindowTextA(window, title, sizeof title);
    return title;
}

void hangForever()
{
    record("hang");
    for (;;)
        Sleep(INFINITE);
}

// Takes N ms to answer while still taking messages, as a prompt would.
void answerLate(DWORD delayMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= delayMs)
            return;
        MsgWaitForMultipleObjects(0, NULL, FALSE, delayMs - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool ignores(bool isOwner)
{
    return options.ignore == Ignore::All || (options.ignore == Ignore::Owner && isOwner);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool isOwner = GetWindowLongPtrA(window, GWLP_USERDATA) != 0;
    switch (message) {
    case WM_CLOSE: {
        std::string title = titleOf(window);
        if (ignores(isOwner)) {
            record("WM_CLOSE " + title + " (ignored)");
            return 0;
        }
        record("WM_CLOSE " + title);
        if (options.hang == Hang::AtFirstClose)
            hangForever();
        if (options.delayMs != 0)
            answerLate(options.delayMs);
        DestroyWindow(window);
        return 0;
    }
    case WM_DESTROY:
        if (isOwner)
            PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool parseOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        if (flag == "--log")
            options.logPath = value;
        else if (flag == "--ready-event")
            options.readyEvent = value;
        else if (flag == "--ignore-close" && (value == "all" || value == "owner"))
            options.ignore = value == "all" ? Ignore::All : Ignore::Owner;
        else if (flag == "--delay-ms")
            options.delayMs = static_cast<DWORD>(std::strtoul(value.c_str(), NULL, 10));
        else if (flag == "--hang" && (value == "start" || value == "close"))
            options.hang = value == "start" ? Hang::AtStart : Hang::AtFirstClose;
        else
            return false;
    }
    return true;
}

HWND createWindow(const char *title, HWND owner, HINSTANCE instance)
{
    // WS_OVERLAPPEDWINDOW with an owner makes an owned top-level window, not
    // a child: owned windows are top-level windows too.
    HWND window = CreateWindowExA(0, WINDOW_CLASS, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 200,
                                  owner, NULL, instance, NULL);
    if (window != NULL && owner == NULL)
        SetWindowLongPtrA(window, GWLP_USERDATA, 1);
    return window;
}

} // namespace

int main(int argc, char **argv)
{
    if (!parseOptions(argc, argv)) {
        record("usage: sigtest_standin [--log FILE] [--ready-event NAME] [--ignore-close all|owner] "
               "[--delay-ms N] [--hang start|close]");
        return 2;
    }
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    RegisterClassA(&windowClass);

    HWND owner = createWindow(OWNER_TITLE, NULL, instance);
    if (owner == NULL)
        return 3;
    // All stay hidden: the search and the enumeration see hidden windows, and
    // on a display without a window manager (Xvfb) Wine may wait 2 s for
    // every visible window that is destroyed.
    for (const char *title : OWNED_TITLES) {
        if (createWindow(title, owner, instance) == NULL)
            return 3;
    }

    record("ready");
    if (!options.readyEvent.empty()) {
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, options.readyEvent.c_str());
        if (ready != NULL) {
            SetEvent(ready);
            CloseHandle(ready);
        }
    }
    if (options.hang == Hang::AtStart)
        hangForever();

    MSG message;
    int exitCode = 0;
    for (;;) {
        BOOL got = GetMessageA(&message, NULL, 0, 0);
        if (got == 0) {
            exitCode = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            exitCode = 4;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    record("exit " + std::to_string(exitCode));
    return exitCode;
}
