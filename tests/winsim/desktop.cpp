// winsim's desktop: the top-level windows in the window manager's order, and
// FindWindowExA, GetWindow, EnumWindows and SendMessageTimeoutA over them,
// with a record of every search and send, and the last error that a failed
// send leaves.
#include "world.h"

#include <algorithm>

using namespace winsim::inside;

namespace {

// A failed send: its code for GetLastError and for the send's record.
LRESULT failedWith(DWORD code, winsim::DesktopEvent &sent)
{
    threadLastError() = code;
    sent.error = code;
    return 0;
}

// Keeps the top-level windows in one vector of the shared World, whose order is the front-to-back
// order that searches and enumeration follow. The test controls reach it through withWorld and the
// Windows functions through serve. Code supplied by a test (the enumeration hook, the EnumWindows
// callback, a window's whenClosed) runs after that access has ended, so handles are carried
// across, not Window pointers. A pointer from findWindow points into the vector and must not be
// used after a window is added, moved or erased.
Window *findWindow(Desktop &desktop, HWND handle)
{
    for (Window &window : desktop.windows)
        if (window.handle == handle)
            return &window;
    return nullptr;
}

// The windows it owns go first, as on Windows.
void destroyWithOwned(Desktop &desktop, HWND handle)
{
    // The handles are gathered first because each recursive call erases from the vector being
    // walked. If A owns B and B owns C, destroying A erases C, then B, then A.
    std::vector<HWND> owned;
    for (const Window &window : desktop.windows)
        if (window.traits.owner == handle)
            owned.push_back(window.handle);
    for (HWND child : owned)
        destroyWithOwned(desktop, child);
    desktop.windows.erase(std::remove_if(desktop.windows.begin(), desktop.windows.end(),
                                         [handle](const Window &window) { return window.handle == handle; }),
                          desktop.windows.end());
}

std::vector<HWND> handlesInOrder(const Desktop &desktop)
{
    std::vector<HWND> handles;
    for (const Window &window : desktop.windows)
        handles.push_back(window.handle);
    return handles;
}

} // namespace

namespace winsim {

HWND addWindow(const WindowTraits &traits)
{
    // A new window goes to the back, so an older one with the same title is found before it.
    return withWorld([&](World &w) {
        HWND handle = reinterpret_cast<HWND>(newHandle(w));
        w.desktop.windows.push_back(Window{handle, traits});
        return handle;
    });
}

bool windowExists(HWND window)
{
    return withWorld([window](World &w) { return findWindow(w.desktop, window) != nullptr; });
}

void destroyWindow(HWND window)
{
    withWorld([window](World &w) { destroyWithOwned(w.desktop, window); });
}

void moveToFront(HWND window)
{
    withWorld([window](World &w) {
        std::vector<Window> &windows = w.desktop.windows;
        auto at = std::find_if(windows.begin(), windows.end(),
                               [window](const Window &candidate) { return candidate.handle == window; });
        // Rotating keeps the order of the others: A, B, C with C moved becomes C, A, B. An unknown
        // handle changes nothing.
        if (at != windows.end())
            std::rotate(windows.begin(), at, at + 1);
    });
}

std::vector<HWND> windowsInOrder()
{
    return withWorld([](World &w) { return handlesInOrder(w.desktop); });
}

void duringEnumeration(std::function<void(HWND next)> action)
{
    // Replaces any earlier action; an empty function turns the hook off.
    withWorld([&](World &w) { w.desktop.enumerationHook = std::move(action); });
}

std::vector<SentMessage> sentMessages()
{
    return withWorld([](World &w) { return w.desktop.sent; });
}

int searchCount()
{
    return withWorld([](World &w) { return w.desktop.searches; });
}

std::vector<DesktopEvent> desktopEvents()
{
    return withWorld([](World &w) { return w.desktop.events; });
}

void setLastError(DWORD code)
{
    threadLastError() = code;
}

} // namespace winsim

extern "C" {

HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName)
{
    return serve("FindWindowExA", [&](World &w) {
        Desktop &desktop = w.desktop;
        // Counted before the arguments are looked at, so misses and unsupported forms count too.
        ++desktop.searches;
        // Only the top-level search by title that the library makes; titles
        // compare without regard to case, as on Windows.
        const Window *found = nullptr;
        if (parent == nullptr && childAfter == nullptr && className == nullptr && windowName != nullptr) {
            const std::string wanted = folded(windowName);
            for (const Window &window : desktop.windows) {
                if (folded(window.traits.title) == wanted) {
                    found = &window;
                    break;
                }
            }
        }
        HWND handle = found != nullptr ? found->handle : nullptr;
        // The two zeros fill the places where a Send event has its message and timeout.
        desktop.events.push_back(winsim::DesktopEvent{winsim::DesktopEvent::Kind::Search, handle,
                                                      found != nullptr ? found->traits.owner : nullptr,
                                                      found != nullptr, 0, 0, w.clock.ticks});
        return handle;
    });
}

HWND WINAPI GetWindow(HWND window, UINT relation)
{
    return serve("GetWindow", [&](World &w) -> HWND {
        const Window *found = findWindow(w.desktop, window);
        return found != nullptr && relation == GW_OWNER ? found->traits.owner : nullptr;
    });
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM value)
{
    // As on Windows: the list is taken first, and windows destroyed while the
    // callback runs are skipped; the lock is not held during the callback.
    std::vector<HWND> snapshot = serve("EnumWindows", [](World &w) { return handlesInOrder(w.desktop); });
    for (HWND window : snapshot) {
        // Fetched anew for each window and called on a copy, so a hook may replace itself while it
        // runs.
        std::function<void(HWND)> hook = withWorld([](World &w) { return w.desktop.enumerationHook; });
        if (hook)
            hook(window);
        // Checked after the hook, so a window that the hook has just destroyed never reaches the
        // callback.
        if (!winsim::windowExists(window))
            continue;
        if (!callback(window, value))
            return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetLastError(void)
{
    return serve("GetLastError", [](World &) { return threadLastError(); });
}

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                   PDWORD_PTR result)
{
    std::function<void(HWND)> whenClosed;
    LRESULT answered = serve("SendMessageTimeoutA", [&](World &w) -> LRESULT {
        Desktop &desktop = w.desktop;
        desktop.sent.push_back(winsim::SentMessage{window, message, wParam, lParam, flags, timeout});
        Window *target = findWindow(desktop, window);
        desktop.events.push_back(winsim::DesktopEvent{winsim::DesktopEvent::Kind::Send, window,
                                                      target != nullptr ? target->traits.owner : nullptr,
                                                      target != nullptr, message, timeout, w.clock.ticks});
        winsim::DesktopEvent &sent = desktop.events.back();
        if (target == nullptr)
            return failedWith(ERROR_INVALID_WINDOW_HANDLE, sent);
        winsim::WindowTraits &traits = target->traits;
        if (traits.onClose == winsim::OnClose::Refuse)
            return failedWith(ERROR_ACCESS_DENIED, sent); // at once, before the window sees anything
        if (traits.onClose == winsim::OnClose::Hang && (flags & SMTO_ABORTIFHUNG) != 0)
            return failedWith(ERROR_TIMEOUT, sent); // at once
        w.clock.ticks += std::min<DWORD>(traits.handlingMs, timeout);
        if (traits.onClose == winsim::OnClose::Hang || traits.handlingMs > timeout)
            return failedWith(ERROR_TIMEOUT, sent); // after the whole timeout
        if (result != nullptr)
            *result = 0;
        if (message != WM_CLOSE)
            return 1;
        if (traits.ignoreFirst > 0) {
            --traits.ignoreFirst;
            return 1;
        }
        if (traits.whenClosed)
            whenClosed = traits.whenClosed;
        else if (traits.onClose == winsim::OnClose::Close)
            destroyWithOwned(desktop, window);
        return 1;
    });
    // The window's own habit runs outside the lock: it may use the test controls.
    if (whenClosed)
        whenClosed(window);
    return answered;
}

} // extern "C"
