// desktop_watch.exe, for the safety test (safety_test.sh): the windows that
// appear on the user's desktop while the self-test runs.
//
//   desktop_watch.exe LOG
//
// On the desktop it was started on (the default one), writes "ready" to LOG
// once it watches, then one line for each top-level window that is shown
// there from then on, "<class>|<title>", until it is ended. A window shown is
// seen as the system tells it (EVENT_OBJECT_SHOW, as it happens) and, should
// that event not come, on the next of the polls of the visible windows.
#include <windows.h>

#include <set>
#include <string>

namespace {

// The log and the windows seen, for the event's callback.
struct Watch {
    HANDLE log;
    std::set<HWND> seen;
};
Watch *watch = nullptr;

void note(HWND window)
{
    if (watch == nullptr || !IsWindow(window) || GetAncestor(window, GA_PARENT) != GetDesktopWindow() ||
        !IsWindowVisible(window) || !watch->seen.insert(window).second)
        return;
    char name[256] = "", title[256] = "";
    GetClassNameA(window, name, sizeof name);
    GetWindowTextA(window, title, sizeof title);
    std::string line = std::string(name) + "|" + title + "\r\n";
    DWORD written = 0;
    WriteFile(watch->log, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
}

void CALLBACK onShow(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object == OBJID_WINDOW && child == CHILDID_SELF)
        note(window);
}

BOOL CALLBACK noteEach(HWND window, LPARAM)
{
    note(window);
    return TRUE;
}

BOOL CALLBACK alreadyThere(HWND window, LPARAM)
{
    if (IsWindowVisible(window))
        watch->seen.insert(window);
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    Watch state = {
        CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL), {}};
    if (state.log == INVALID_HANDLE_VALUE)
        return 1;
    watch = &state;
    EnumWindows(alreadyThere, 0);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, NULL, onShow, 0, 0,
                                         WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    DWORD written = 0;
    WriteFile(state.log, hook == NULL ? "ready, polling only\r\n" : "ready\r\n", hook == NULL ? 21 : 7, &written, NULL);
    // Out-of-context events come as messages to this thread.
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        EnumWindows(noteEach, 0);
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
}
