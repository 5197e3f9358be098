/*
 * Puts the thread on a desktop where the benchmark controls how many top-level windows there are.
 * prepareDesktop must succeed first, as createWindow relies on the class it registers. Each window
 * carries the address of a counter that benchWindowProc increments, so a Fillers or SigTest must
 * stay where it is in memory while its windows exist. Fillers pad the desktop to an exact total,
 * while SigTest's group and the lone bottom window are what the measured calls look for.
 */
#include "desktop.h"

#include "appcontrol/appcontrol.h"
#include "standin_process.h"

namespace {

const char WINDOW_CLASS[] = "WendaroBenchWindow";
// Index 0 is the owner. The order is shared with the windows and closeRequests arrays of SigTest.
const char *const SIGTEST_TITLES[SigTest::WINDOWS] = {"SigTest", SIGNAL_TEST_WINDOW_TITLE, "Signal Test - Results",
                                                      "Measurement Setup"};

// Each window keeps the address of its WM_CLOSE counter.
LRESULT CALLBACK benchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA *creation = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_CLOSE) {
        int *closeRequests = reinterpret_cast<int *>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // The user data is zero until WM_NCCREATE has stored the pointer, and stays so for a
        // window made without a counter.
        if (closeRequests != nullptr)
            ++*closeRequests;
    }
    // WM_NCCREATE has to end here too, since creation fails unless it is answered with TRUE. For
    // WM_CLOSE the default handling destroys the window.
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND createWindow(const char *title, HWND owner, int *closeRequests)
{
    // Without WS_VISIBLE the window stays hidden, and without WS_CHILD the parent argument means
    // an owner, so even an owned window is top-level.
    return CreateWindowExA(0, WINDOW_CLASS, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, owner, NULL,
                           GetModuleHandleA(NULL), closeRequests);
}

BOOL CALLBACK countWindow(HWND, LPARAM count)
{
    ++*reinterpret_cast<int *>(count);
    // FALSE would end the enumeration after the first window.
    return TRUE;
}

} // namespace

bool prepareDesktop(std::string *problem)
{
    if (moveThreadToOwnDesktop("bench").empty()) {
        *problem = "cannot make a desktop of our own: error " + std::to_string(GetLastError());
        return false;
    }
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = benchWindowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = WINDOW_CLASS;
    if (RegisterClassA(&windowClass) == 0) {
        *problem = "RegisterClassA failed: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

int topLevelWindowCount()
{
    int count = 0;
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

bool setTopLevelWindows(Fillers *fillers, int others, std::string *problem)
{
    int count = topLevelWindowCount();
    // Only fillers are destroyed, newest first. With 12 windows counted and 10 wanted, the last
    // two fillers go; if there are too few fillers, the check at the end reports it.
    while (count > others && !fillers->windows.empty()) {
        DestroyWindow(fillers->windows.back());
        fillers->windows.pop_back();
        --count;
    }
    while (count < others) {
        std::string title = "Filler " + std::to_string(fillers->windows.size() + 1);
        HWND window = createWindow(title.c_str(), NULL, &fillers->closeRequests);
        if (window == NULL) {
            *problem = "cannot make filler window " + title + ": error " + std::to_string(GetLastError());
            return false;
        }
        fillers->windows.push_back(window);
        // The thread's first window also brings its Default IME window.
        count = fillers->windows.size() == 1 ? topLevelWindowCount() : count + 1;
    }
    // The loops mostly keep count by arithmetic, so the desktop is counted afresh before success
    // is claimed.
    if (topLevelWindowCount() != others) {
        *problem = "the desktop has " + std::to_string(topLevelWindowCount()) + " top-level windows, not " +
                   std::to_string(others);
        return false;
    }
    return true;
}

void destroyFillers(Fillers *fillers)
{
    for (HWND window : fillers->windows)
        DestroyWindow(window);
    fillers->windows.clear();
}

bool createSigTest(SigTest *sigTest, std::string *problem)
{
    sigTest->titles = SIGTEST_TITLES;
    for (int index = 0; index < SigTest::WINDOWS; ++index) {
        sigTest->closeRequests[index] = 0;
        // The owner has to be made first, because the other three windows need its handle.
        HWND owner = index == 0 ? NULL : sigTest->windows[0];
        sigTest->windows[index] = createWindow(SIGTEST_TITLES[index], owner, &sigTest->closeRequests[index]);
        if (sigTest->windows[index] == NULL) {
            *problem = std::string("cannot make SigTest's window ") + SIGTEST_TITLES[index] + ": error " +
                       std::to_string(GetLastError());
            return false;
        }
    }
    return true;
}

bool sigTestGone(const SigTest &sigTest)
{
    for (HWND window : sigTest.windows)
        if (IsWindow(window))
            return false;
    return true;
}

void destroySigTest(SigTest *sigTest)
{
    // Owned windows first, as their owner would destroy them anyway.
    for (int index = SigTest::WINDOWS - 1; index >= 0; --index)
        if (IsWindow(sigTest->windows[index]))
            DestroyWindow(sigTest->windows[index]);
}

HWND createBottomWindow(const char *title, int *closeRequests)
{
    HWND window = createWindow(title, NULL, closeRequests);
    // A new window starts at the top of the Z order, so it is moved down to be the last one a
    // search reaches. The flags make the zero position and size ignored.
    if (window != NULL)
        SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return window;
}
