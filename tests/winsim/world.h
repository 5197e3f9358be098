// winsim's state, inside winsim only: one world of registry, messages, desktop
// and clock behind one lock, and the two ways in, withWorld for the test
// controls and serve for the Windows functions. Each subject's functions live
// in the file named after it.
#ifndef WENDARO_WINSIM_WORLD_H
#define WENDARO_WINSIM_WORLD_H

#include "winsim.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace winsim::inside {

struct Key {
    bool writable = true;
    std::map<std::string, StoredValue> values; // by folded name
};

struct OpenKey {
    HKEY root;
    std::string path; // folded
};

struct Registry {
    std::map<std::pair<HKEY, std::string>, Key> keys; // by root and folded path
    std::map<uintptr_t, OpenKey> openKeys;            // by handle
    LONG openFault = ERROR_SUCCESS;
    LONG writeFault = ERROR_SUCCESS;
    std::vector<OpenCall> opens;
    int writes = 0;
};

struct Messages {
    std::map<DWORD, std::string> systemTexts = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    };
    bool withheld = false;
    std::map<char *, std::unique_ptr<char[]>> buffers; // allocated by FormatMessageA
    std::vector<MessageBoxRecord> boxes;
};

struct Window {
    HWND handle;
    WindowTraits traits;
};

struct Desktop {
    std::vector<Window> windows; // in the window manager's order
    std::function<void(HWND)> enumerationHook;
    std::vector<SentMessage> sent;
    int searches = 0;
    std::vector<DesktopEvent> events;
};

struct Clock {
    DWORD ticks = 0;
    DWORD slept = 0;
};

struct World {
    Registry registry;
    Messages messages;
    Desktop desktop;
    Clock clock;
    size_t callsServed = 0;
    size_t callLimit = DEFAULT_CALL_LIMIT;
    // Kept by reset(): a handle from an earlier world never names a new key or window.
    uintptr_t nextHandle = 0x10000;
};

struct LockedWorld {
    std::recursive_mutex lock;
    World world;
};
LockedWorld &lockedWorld();

// Runs the action on the world under its lock and returns what it returns.
template <typename Action> auto withWorld(Action &&action)
{
    LockedWorld &locked = lockedWorld();
    std::lock_guard<std::recursive_mutex> guard(locked.lock);
    return action(locked.world);
}

// Counts a Windows function's call against the world's limit; past it, prints
// what happened and aborts the process.
void countCall(World &world, const char *call);

// The body of a Windows function: counted, then run under the lock.
template <typename Action> auto serve(const char *call, Action &&action)
{
    return withWorld([&](World &world) {
        countCall(world, call);
        return action(world);
    });
}

// The calling thread's last error: a thread's own, as on Windows (the JVM
// tests call from many threads at once).
DWORD &threadLastError();

// A handle for a new open key or window.
uintptr_t newHandle(World &world);

// ASCII letters in lower case, for the comparisons Windows makes without regard to case.
std::string folded(const std::string &text);

} // namespace winsim::inside

#endif
