// The "Error" box of a refused write, seen from a second thread under Wine:
// found among this process's windows, inspected once shown, held open for a
// while and closed with OK.
#ifndef WENDARO_HARNESS_ERROR_BOX_WATCHER_H
#define WENDARO_HARNESS_ERROR_BOX_WATCHER_H

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the watcher saw of one "Error" box of this process.
struct BoxSeen {
    HWND box = NULL;
    std::string text;
    HWND owner = NULL;
    HICON icon = NULL;
    int okButtons = 0;
    int otherButtons = 0;
    int boxesOpen = 0;                  // "Error" boxes of this process at the time
    bool callReturnedWhileOpen = false; // the call returned before OK was pressed
    int dismissedAs = 0;                // place in the order of events
};

// The "Error" boxes of this process (FindWindowA would also find those of
// other test programs on the same desktop).
std::vector<HWND> errorBoxes();

// The text a message box shows, or "" when it has none.
std::string boxText(HWND box);

// The system's description of a code, as FormatMessageA gives it, or "".
std::string systemText(DWORD code);

// A second thread that, for as long as it lives, finds every "Error" box of
// this process on the desktop of the thread that made the watcher (where that
// thread's boxes appear: a new thread of a process that Wine 8.0 started on a
// desktop of its own starts on the default one instead), inspects it once it is shown, keeps it open for holdMs and
// then presses OK. A box that should never come is closed all the same, so
// that its test fails instead of hanging.
class BoxWatcher {
public:
    explicit BoxWatcher(DWORD holdMs);
    BoxWatcher(const BoxWatcher &) = delete;
    BoxWatcher &operator=(const BoxWatcher &) = delete;
    ~BoxWatcher();

    // Told by the thread that calls the library, just before and just after
    // the call. recordCallReturn answers the return's place in the order of
    // events, to compare with BoxSeen::dismissedAs.
    void recordCallStart() { callReturned_ = false; }
    int recordCallReturn();

    // Counted as soon as a box is found: before it can be closed, so before
    // the call that showed it can return.
    int found() const { return found_; }
    std::vector<BoxSeen> seen() const;

private:
    void watch();
    void inspectAndDismiss(HWND box);

    DWORD holdMs_;
    HDESK desktop_; // the maker's, not to be closed
    std::atomic<bool> stop_{false};
    std::atomic<bool> callReturned_{false};
    std::atomic<int> events_{0};
    std::atomic<int> found_{0};
    mutable std::mutex mutex_;
    std::vector<BoxSeen> seen_;
    std::thread thread_;
};

#endif
