// winsim: an in-memory registry, desktop and clock behind the few Windows
// functions that Wendaro calls, written from what the library expects of them.
#include "winsim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

std::string folded(const std::string &text)
{
    std::string result = text;
    for (char &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

struct Key {
    bool writable = true;
    std::map<std::string, winsim::StoredValue> values; // by folded name
};

struct OpenKey {
    HKEY root;
    std::string path; // folded
};

struct Window {
    HWND handle;
    winsim::WindowTraits traits;
};

struct World {
    std::recursive_mutex lock;
    // Registry
    std::map<std::pair<HKEY, std::string>, Key> keys; // by root and folded path
    std::set<OpenKey *> openKeys;
    LONG openFault = ERROR_SUCCESS;
    LONG writeFault = ERROR_SUCCESS;
    std::vector<winsim::OpenCall> opens;
    int writes = 0;
    // Messages
    std::map<DWORD, std::string> systemMessages;
    bool withholdMessages = false;
    std::set<char *> messageBuffers;
    std::vector<winsim::MessageBoxRecord> boxes;
    // Desktop
    std::vector<Window> windows;
    uintptr_t nextHandle = 0x10000;
    std::function<void(HWND)> enumerationHook;
    std::vector<winsim::SentMessage> sent;
    int searches = 0;
    std::vector<winsim::DesktopEvent> events;
    // Clock
    DWORD ticks = 0;
    DWORD slept = 0;
};

World &world()
{
    static World theWorld;
    return theWorld;
}

using Guard = std::lock_guard<std::recursive_mutex>;

void defaultMessages(World &w)
{
    w.systemMessages = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    };
}

bool isPredefined(HKEY key)
{
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
           key == HKEY_USERS || key == HKEY_CURRENT_CONFIG;
}

Window *findWindow(World &w, HWND handle)
{
    for (Window &window : w.windows)
        if (window.handle == handle)
            return &window;
    return nullptr;
}

void destroyLocked(World &w, HWND handle)
{
    std::vector<HWND> owned;
    for (const Window &window : w.windows)
        if (window.traits.owner == handle)
            owned.push_back(window.handle);
    for (HWND child : owned)
        destroyLocked(w, child);
    w.windows.erase(std::remove_if(w.windows.begin(), w.windows.end(),
                                   [handle](const Window &window) { return window.handle == handle; }),
                    w.windows.end());
}

bool sameTitle(const std::string &title, const char *wanted)
{
    return folded(title) == folded(wanted);
}

} // namespace

namespace winsim {

void reset()
{
    World &w = world();
    Guard guard(w.lock);
    w.keys.clear();
    for (OpenKey *key : w.openKeys)
        delete key;
    w.openKeys.clear();
    w.openFault = ERROR_SUCCESS;
    w.writeFault = ERROR_SUCCESS;
    w.opens.clear();
    w.writes = 0;
    defaultMessages(w);
    w.withholdMessages = false;
    for (char *buffer : w.messageBuffers)
        delete[] buffer;
    w.messageBuffers.clear();
    w.boxes.clear();
    w.windows.clear();
    w.enumerationHook = nullptr;
    w.sent.clear();
    w.searches = 0;
    w.events.clear();
    w.ticks = 0;
    w.slept = 0;
}

void createKey(HKEY root, const std::string &path, bool writable)
{
    World &w = world();
    Guard guard(w.lock);
    std::string key = folded(path);
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
        w.keys.emplace(std::make_pair(root, key.substr(0, at)), Key());
    w.keys[std::make_pair(root, key)].writable = writable;
}

bool keyExists(HKEY root, const std::string &path)
{
    World &w = world();
    Guard guard(w.lock);
    return path.empty() || w.keys.count(std::make_pair(root, folded(path))) != 0;
}

std::optional<StoredValue> storedValue(HKEY root, const std::string &path, const std::string &name)
{
    World &w = world();
    Guard guard(w.lock);
    auto key = w.keys.find(std::make_pair(root, folded(path)));
    if (key == w.keys.end())
        return std::nullopt;
    auto value = key->second.values.find(folded(name));
    if (value == key->second.values.end())
        return std::nullopt;
    return value->second;
}

size_t valueCount(HKEY root, const std::string &path)
{
    World &w = world();
    Guard guard(w.lock);
    auto key = w.keys.find(std::make_pair(root, folded(path)));
    return key == w.keys.end() ? 0 : key->second.values.size();
}

void failOpensWith(LONG code)
{
    World &w = world();
    Guard guard(w.lock);
    w.openFault = code;
}

void failWritesWith(LONG code)
{
    World &w = world();
    Guard guard(w.lock);
    w.writeFault = code;
}

std::vector<OpenCall> openCalls()
{
    World &w = world();
    Guard guard(w.lock);
    return w.opens;
}

int writeCallCount()
{
    World &w = world();
    Guard guard(w.lock);
    return w.writes;
}

int openKeyCount()
{
    World &w = world();
    Guard guard(w.lock);
    return static_cast<int>(w.openKeys.size());
}

void setSystemMessage(DWORD code, const std::string &text)
{
    World &w = world();
    Guard guard(w.lock);
    w.systemMessages[code] = text;
}

void withholdSystemMessages(bool withhold)
{
    World &w = world();
    Guard guard(w.lock);
    w.withholdMessages = withhold;
}

int outstandingMessageBuffers()
{
    World &w = world();
    Guard guard(w.lock);
    return static_cast<int>(w.messageBuffers.size());
}

std::vector<MessageBoxRecord> messageBoxes()
{
    World &w = world();
    Guard guard(w.lock);
    return w.boxes;
}

HWND addWindow(const WindowTraits &traits)
{
    World &w = world();
    Guard guard(w.lock);
    HWND handle = reinterpret_cast<HWND>(w.nextHandle);
    w.nextHandle += 4;
    w.windows.push_back(Window{handle, traits});
    return handle;
}

bool windowExists(HWND window)
{
    World &w = world();
    Guard guard(w.lock);
    return findWindow(w, window) != nullptr;
}

void destroyWindow(HWND window)
{
    World &w = world();
    Guard guard(w.lock);
    destroyLocked(w, window);
}

void moveToFront(HWND window)
{
    World &w = world();
    Guard guard(w.lock);
    auto at = std::find_if(w.windows.begin(), w.windows.end(),
                           [window](const Window &candidate) { return candidate.handle == window; });
    if (at != w.windows.end())
        std::rotate(w.windows.begin(), at, at + 1);
}

std::vector<HWND> windowsInOrder()
{
    World &w = world();
    Guard guard(w.lock);
    std::vector<HWND> handles;
    for (const Window &window : w.windows)
        handles.push_back(window.handle);
    return handles;
}

void duringEnumeration(std::function<void(HWND next)> action)
{
    World &w = world();
    Guard guard(w.lock);
    w.enumerationHook = std::move(action);
}

std::vector<SentMessage> sentMessages()
{
    World &w = world();
    Guard guard(w.lock);
    return w.sent;
}

int searchCount()
{
    World &w = world();
    Guard guard(w.lock);
    return w.searches;
}

std::vector<DesktopEvent> desktopEvents()
{
    World &w = world();
    Guard guard(w.lock);
    return w.events;
}

void setTickCount(DWORD ticks)
{
    World &w = world();
    Guard guard(w.lock);
    w.ticks = ticks;
}

DWORD tickCount()
{
    World &w = world();
    Guard guard(w.lock);
    return w.ticks;
}

DWORD totalSleptMs()
{
    World &w = world();
    Guard guard(w.lock);
    return w.slept;
}

} // namespace winsim

// ---- The Windows functions --------------------------------------------------

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    World &w = world();
    Guard guard(w.lock);
    std::string path = subKey != nullptr ? subKey : "";
    w.opens.push_back(winsim::OpenCall{key, path, options, access});
    if (w.openFault != ERROR_SUCCESS)
        return w.openFault;
    if (!isPredefined(key) || result == nullptr)
        return 6; // ERROR_INVALID_HANDLE
    std::string folds = folded(path);
    bool writable = true;
    if (!folds.empty()) {
        auto found = w.keys.find(std::make_pair(key, folds));
        if (found == w.keys.end())
            return ERROR_FILE_NOT_FOUND;
        writable = found->second.writable;
    }
    if ((access & KEY_SET_VALUE) != 0 && !writable)
        return ERROR_ACCESS_DENIED;
    OpenKey *open = new OpenKey{key, folds};
    w.openKeys.insert(open);
    *result = reinterpret_cast<HKEY>(open);
    return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD count)
{
    World &w = world();
    Guard guard(w.lock);
    ++w.writes;
    OpenKey *open = reinterpret_cast<OpenKey *>(key);
    if (w.openKeys.count(open) == 0)
        return 6; // ERROR_INVALID_HANDLE
    if (w.writeFault != ERROR_SUCCESS)
        return w.writeFault;
    if (reserved != 0 || (data == nullptr && count != 0))
        return ERROR_INVALID_PARAMETER;
    winsim::StoredValue value{type, std::vector<BYTE>(data, data + count)};
    w.keys[std::make_pair(open->root, open->path)].values[folded(valueName != nullptr ? valueName : "")] =
        value;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key)
{
    World &w = world();
    Guard guard(w.lock);
    OpenKey *open = reinterpret_cast<OpenKey *>(key);
    if (w.openKeys.erase(open) == 0)
        return 6; // ERROR_INVALID_HANDLE
    delete open;
    return ERROR_SUCCESS;
}

int WINAPI lstrlenA(LPCSTR text)
{
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD, void *)
{
    World &w = world();
    Guard guard(w.lock);
    // Only the form the library uses: the system's text in a buffer allocated here.
    const DWORD supported =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    if (flags != supported || buffer == nullptr)
        return 0;
    auto text = w.systemMessages.find(messageId);
    if (w.withholdMessages || text == w.systemMessages.end())
        return 0;
    char *copy = new char[text->second.size() + 1];
    std::memcpy(copy, text->second.c_str(), text->second.size() + 1);
    w.messageBuffers.insert(copy);
    *reinterpret_cast<char **>(buffer) = copy;
    return static_cast<DWORD>(text->second.size());
}

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    World &w = world();
    Guard guard(w.lock);
    char *buffer = static_cast<char *>(memory);
    if (w.messageBuffers.erase(buffer) == 0)
        return memory; // not ours: failure, as Windows reports it
    delete[] buffer;
    return nullptr;
}

DWORD WINAPI GetTickCount(void)
{
    return winsim::tickCount();
}

void WINAPI Sleep(DWORD milliseconds)
{
    World &w = world();
    Guard guard(w.lock);
    w.ticks += milliseconds;
    w.slept += milliseconds;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    World &w = world();
    Guard guard(w.lock);
    w.boxes.push_back(winsim::MessageBoxRecord{owner, text != nullptr ? text : "",
                                               caption != nullptr ? caption : "", type,
                                               static_cast<int>(w.messageBuffers.size())});
    return 1; // IDOK
}

HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName)
{
    World &w = world();
    Guard guard(w.lock);
    ++w.searches;
    // Only the top-level search by title that the library makes.
    HWND found = nullptr;
    HWND owner = nullptr;
    if (parent == nullptr && childAfter == nullptr && className == nullptr && windowName != nullptr) {
        for (const Window &window : w.windows) {
            if (sameTitle(window.traits.title, windowName)) {
                found = window.handle;
                owner = window.traits.owner;
                break;
            }
        }
    }
    w.events.push_back(
        winsim::DesktopEvent{winsim::DesktopEvent::Kind::Search, found, owner, found != nullptr, 0, 0, w.ticks});
    return found;
}

HWND WINAPI GetWindow(HWND window, UINT relation)
{
    World &w = world();
    Guard guard(w.lock);
    Window *found = findWindow(w, window);
    if (found == nullptr || relation != GW_OWNER)
        return nullptr;
    return found->traits.owner;
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM value)
{
    // As on Windows: the list is taken first, and windows destroyed while the
    // callback runs are skipped; the lock is not held during the callback.
    std::vector<HWND> snapshot = winsim::windowsInOrder();
    for (HWND window : snapshot) {
        std::function<void(HWND)> hook;
        {
            World &w = world();
            Guard guard(w.lock);
            hook = w.enumerationHook;
        }
        if (hook)
            hook(window);
        if (!winsim::windowExists(window))
            continue;
        if (!callback(window, value))
            return FALSE;
    }
    return TRUE;
}

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeout, PDWORD_PTR result)
{
    std::function<void(HWND)> whenClosed;
    {
        World &w = world();
        Guard guard(w.lock);
        w.sent.push_back(winsim::SentMessage{window, message, wParam, lParam, flags, timeout});
        Window *target = findWindow(w, window);
        w.events.push_back(winsim::DesktopEvent{winsim::DesktopEvent::Kind::Send, window,
                                                target != nullptr ? target->traits.owner : nullptr,
                                                target != nullptr, message, timeout, w.ticks});
        if (target == nullptr)
            return 0; // ERROR_INVALID_WINDOW_HANDLE
        if (target->traits.onClose == winsim::OnClose::Hang && (flags & SMTO_ABORTIFHUNG) != 0)
            return 0; // ERROR_TIMEOUT, at once
        DWORD waited = std::min<DWORD>(target->traits.handlingMs, timeout);
        w.ticks += waited;
        if (target->traits.onClose == winsim::OnClose::Hang || target->traits.handlingMs > timeout)
            return 0; // ERROR_TIMEOUT, after the whole timeout
        if (result != nullptr)
            *result = 0;
        if (message != WM_CLOSE)
            return 1;
        if (target->traits.ignoreFirst > 0) {
            --target->traits.ignoreFirst;
            return 1;
        }
        if (target->traits.whenClosed) {
            whenClosed = target->traits.whenClosed;
        } else {
            if (target->traits.onClose == winsim::OnClose::Close)
                destroyLocked(w, window);
            return 1;
        }
    }
    whenClosed(window);
    return 1;
}

} // extern "C"
