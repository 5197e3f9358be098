// Test controls for winsim, the host build's stand-in for Windows: seed the
// in-memory registry and desktop, inject faults, and inspect what the library
// did to them. Every control is safe to call from several threads.
#ifndef WENDARO_WINSIM_H
#define WENDARO_WINSIM_H

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace winsim {

// Back to an empty registry and desktop, tick count 0, no faults, nothing
// recorded, no calls served, the default limit of calls and, for the calling
// thread, no last error.
void reset();

// Every Windows function that winsim serves (all but the pure lstrlenA) counts
// against a limit per world, from one reset() to the next. The call past it
// prints its name and the count to stderr and aborts the process: a loop that
// never ends (winsim's clock stands still unless the code sleeps) fails within
// seconds instead of recording until memory runs out. The default is about
// four times the busiest world here: 16 JVM threads of 3000 rounds, 528,000 calls.
const size_t DEFAULT_CALL_LIMIT = 2000000;
void limitCalls(size_t calls); // until the next reset()

// ---- Registry -------------------------------------------------------------
// Key paths and value names compare without regard to ASCII case, as on
// Windows. The empty path names the root itself, which always exists.

// Creates the key (and the keys above it). A key that is not writable refuses
// KEY_SET_VALUE with ERROR_ACCESS_DENIED, as for a user who may only read it.
void createKey(HKEY root, const std::string &path, bool writable = true);
bool keyExists(HKEY root, const std::string &path);

struct StoredValue {
    DWORD type;
    std::vector<BYTE> bytes;
};
std::optional<StoredValue> storedValue(HKEY root, const std::string &path, const std::string &name);
size_t valueCount(HKEY root, const std::string &path);

// Every RegOpenKeyExA, or every RegSetValueExA, returns this code from now
// on; ERROR_SUCCESS ends the fault.
void failOpensWith(LONG code);
void failWritesWith(LONG code);

struct OpenCall {
    HKEY root;
    std::string subKey;
    DWORD options;
    REGSAM access;
};
std::vector<OpenCall> openCalls();
int writeCallCount();
// Keys opened and not yet closed, across all threads.
int openKeyCount();

// ---- Messages and message boxes ------------------------------------------
// FormatMessageA knows a few codes out of the box (2, 5, 87); others can be
// given a text, or every text withheld so that FormatMessageA finds none.
void setSystemMessage(DWORD code, const std::string &text);
void withholdSystemMessages(bool withhold);
// Buffers that FormatMessageA allocated and LocalFree has not yet released.
int outstandingMessageBuffers();

struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int buffersOutstandingWhileShown;
};
std::vector<MessageBoxRecord> messageBoxes();

// ---- Desktop ---------------------------------------------------------------
// The top-level windows, in the window manager's order (first = found first).

enum class OnClose {
    Close,  // the window is destroyed, and with it every window it owns
    Ignore, // WM_CLOSE is handled and the window stays
    Hang,   // the window is hung: the send returns at once, unhandled
    // The window is of a process that the sender may not send to (an elevated
    // one, to a program without elevation): every send fails at once with
    // ERROR_ACCESS_DENIED.
    Refuse,
};

struct WindowTraits {
    std::string title;
    HWND owner = nullptr;
    OnClose onClose = OnClose::Close;
    // Requests handled without closing before the window starts to obey onClose.
    int ignoreFirst = 0;
    // Milliseconds of the tick count the window takes to handle WM_CLOSE; a
    // send whose timeout is shorter returns unhandled after the timeout.
    DWORD handlingMs = 0;
    // Runs in place of onClose when the window handles WM_CLOSE.
    std::function<void(HWND self)> whenClosed;
};

// Adds a window at the end of the order and returns its handle.
HWND addWindow(const WindowTraits &traits);
bool windowExists(HWND window);
// Destroys the window and, first, every window it owns; none of them gets WM_CLOSE.
void destroyWindow(HWND window);
// Moves the window to the front of the order.
void moveToFront(HWND window);
std::vector<HWND> windowsInOrder();

// Runs once for each window that EnumWindows is about to report, before the
// callback sees it: lets a test change the desktop mid-enumeration.
void duringEnumeration(std::function<void(HWND next)> action);

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    UINT flags;
    UINT timeout;
};
std::vector<SentMessage> sentMessages();
int searchCount();

// Searches and sends in the order they happened, with what the desktop held at
// that moment, so that a test can judge each request against the pass that
// made it: for a search, the window found (or null) and its owner; for a send,
// the target, its owner and whether it still existed, before any handling,
// and the send's outcome.
struct DesktopEvent {
    enum class Kind { Search, Send };
    Kind kind;
    HWND window;
    HWND owner;
    bool existed;
    UINT message; // sends only
    UINT timeout; // sends only
    DWORD tick;
    DWORD error = ERROR_SUCCESS; // sends only: the last error a failed send left
};
std::vector<DesktopEvent> desktopEvents();

// The calling thread's last error, as GetLastError reads it. A failed
// SendMessageTimeoutA sets it: ERROR_ACCESS_DENIED for a window that refuses,
// ERROR_TIMEOUT for a hung or slow one, ERROR_INVALID_WINDOW_HANDLE for one
// that is gone. reset() sets the calling thread's to ERROR_SUCCESS.
void setLastError(DWORD code);

// ---- Clock -----------------------------------------------------------------
// GetTickCount reads this clock; Sleep and slow windows advance it. Nothing
// really waits.
void setTickCount(DWORD ticks);
DWORD tickCount();
DWORD totalSleptMs();

} // namespace winsim

#endif
