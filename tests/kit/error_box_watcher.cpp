/*
 * Finds this process's error message boxes, records what each one shows and presses OK, so that a
 * blocking call under test can return. A BoxWatcher runs this on its own thread, polling from
 * construction until destruction. The test thread reports its call's return through callReturned,
 * and both threads draw numbers from one event counter, which gives the order of return and
 * dismissal. Records pass between them under a mutex.
 */
#include "error_box_watcher.h"

#include <algorithm>
#include <cstring>

namespace {

const char ERROR_BOX_CLASS[] = "#32770";
const char ERROR_BOX_CAPTION[] = "Error";
const int BOX_TEXT_CONTROL = 0xFFFF;
const DWORD SYSTEM_MESSAGE_FLAGS =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

BOOL CALLBACK inspectChild(HWND child, LPARAM parameter)
{
    BoxSeen *seen = reinterpret_cast<BoxSeen *>(parameter);
    char className[32] = "";
    GetClassNameA(child, className, sizeof className);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    // The other style bits, such as WS_CHILD and WS_VISIBLE, are masked off before the static
    // control's type is compared.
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
    // Longer names are cut to 15 characters, which is still too long to equal either constant, so
    // truncation causes no false match.
    char className[16] = "", caption[16] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (process == GetCurrentProcessId() && lstrcmpA(className, ERROR_BOX_CLASS) == 0 &&
        lstrcmpA(caption, ERROR_BOX_CAPTION) == 0)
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

std::string systemText(DWORD code)
{
    LPSTR buffer = NULL;
    // With ALLOCATE_BUFFER the system stores a new buffer's address through this argument, hence
    // the cast of a pointer to a pointer and the LocalFree below.
    DWORD length = FormatMessageA(SYSTEM_MESSAGE_FLAGS, NULL, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, NULL);
    std::string text = length ? std::string(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    return text;
}

// The thread starts while members are being initialised, so thread_ has to be declared after every
// member that watch uses.
BoxWatcher::BoxWatcher(DWORD holdMs) : holdMs_(holdMs), thread_([this] { watch(); }) {}

BoxWatcher::~BoxWatcher()
{
    stop_ = true;
    thread_.join();
}

int BoxWatcher::callReturned()
{
    callReturned_ = true;
    // If the box was dismissed as event 1 and this gives 2, the call returned after the dismissal.
    return ++events_;
}

std::vector<BoxSeen> BoxWatcher::seen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void BoxWatcher::watch()
{
    std::vector<HWND> handled;
    while (!stop_) {
        for (HWND box : errorBoxes()) {
            // A box stays listed until it closes, so without this check one that outlasts handle
            // would be recorded twice.
            if (std::find(handled.begin(), handled.end(), box) != handled.end())
                continue;
            handled.push_back(box);
            ++found_;
            handle(box);
        }
        Sleep(5);
    }
}

void BoxWatcher::handle(HWND box)
{
    BoxSeen seen;
    seen.box = box;
    // The box can be found before it is shown; this waits about 5 seconds at most (1000 times 5
    // ms).
    for (int wait = 0; wait < 1000 && IsWindow(box) && !IsWindowVisible(box); ++wait)
        Sleep(5);
    char text[512];
    std::memset(text, 0xA5, sizeof text);
    if (GetWindowTextA(GetDlgItem(box, BOX_TEXT_CONTROL), text, sizeof text) == 0)
        text[0] = '\0';
    seen.text = text;
    seen.owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, inspectChild, reinterpret_cast<LPARAM>(&seen));
    seen.boxesOpen = static_cast<int>(errorBoxes().size());
    // Keeps the box open for a while, so that a call which does not wait for it has time to return
    // and be noticed on the next line.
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
