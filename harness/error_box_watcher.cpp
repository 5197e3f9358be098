#include "error_box_watcher.h"

#include "registry/registry.h"

#include <algorithm>
#include <cstring>

namespace {

const char ERROR_BOX_CLASS[] = "#32770";
// A message box holds its text in a static control of id 0xFFFF (-1 as a
// WORD), in Windows' box as in Wine's; no header names it.
const int BOX_TEXT_CONTROL = 0xFFFF;

BOOL CALLBACK inspectChild(HWND child, LPARAM parameter)
{
    BoxSeen *seen = reinterpret_cast<BoxSeen *>(parameter);
    char className[32] = "";
    GetClassNameA(child, className, sizeof className);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
        seen->icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(child))
        ++(GetDlgCtrlID(child) == IDOK ? seen->okButtons : seen->otherButtons);
    return TRUE;
}

BOOL CALLBACK collectErrorBox(HWND window, LPARAM parameter)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16] = "", caption[16] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (process == GetCurrentProcessId() && lstrcmpA(className, ERROR_BOX_CLASS) == 0 &&
        lstrcmpA(caption, ERROR_CAPTION) == 0)
        reinterpret_cast<std::vector<HWND> *>(parameter)->push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> errorBoxes()
{
    std::vector<HWND> boxes;
    EnumWindows(collectErrorBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

std::string boxText(HWND box)
{
    char text[512];
    std::memset(text, 0xA5, sizeof text);
    if (GetWindowTextA(GetDlgItem(box, BOX_TEXT_CONTROL), text, sizeof text) == 0)
        text[0] = '\0';
    return text;
}

std::string systemText(DWORD code)
{
    // Into a buffer of our own, not one the system allocates as the writer
    // has it: the expected text comes from the system, not from the code
    // under test.
    char text[1024];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                                  sizeof text, NULL);
    return std::string(text, length);
}

BoxWatcher::BoxWatcher(DWORD holdMs)
    : holdMs_(holdMs), desktop_(GetThreadDesktop(GetCurrentThreadId())), thread_([this] { watch(); })
{
}

BoxWatcher::~BoxWatcher()
{
    stop_ = true;
    thread_.join();
}

int BoxWatcher::recordCallReturn()
{
    callReturned_ = true;
    return ++events_;
}

std::vector<BoxSeen> BoxWatcher::seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void BoxWatcher::watch()
{
    SetThreadDesktop(desktop_); // before this thread has a window: it has none
    std::vector<HWND> handled;
    while (!stop_) {
        for (HWND box : errorBoxes()) {
            if (std::find(handled.begin(), handled.end(), box) != handled.end())
                continue;
            handled.push_back(box);
            ++found_;
            inspectAndDismiss(box);
        }
        Sleep(5);
    }
}

void BoxWatcher::inspectAndDismiss(HWND box)
{
    BoxSeen seen;
    seen.box = box;
    for (int wait = 0; wait < 1000 && IsWindow(box) && !IsWindowVisible(box); ++wait)
        Sleep(5);
    seen.text = boxText(box);
    seen.owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, inspectChild, reinterpret_cast<LPARAM>(&seen));
    seen.boxesOpen = static_cast<int>(errorBoxes().size());
    Sleep(holdMs_);
    seen.callReturnedWhileOpen = callReturned_;
    seen.dismissedAs = ++events_;
    {
        // Recorded before OK is pressed, as the call may return at once.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
    }
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    for (int wait = 0; wait < 1000 && IsWindow(box); ++wait)
        Sleep(5);
}
