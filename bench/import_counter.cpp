/*
 * Replaces entries in a loaded module's import table with wrappers that count a call and pass it
 * on unchanged. startCounting walks the table with forEachImport, matches names through hookOf,
 * saves the real address and installs the wrapper. The module's calls then go through real() until
 * stopCounting writes the saved addresses back. The three arrays share the CountedCall index, and
 * the counts can still be read after stopCounting, until the next start clears them. They are
 * plain integers without a lock, so calls made at the same time on several threads may be
 * miscounted.
 */
#include "import_counter.h"

#include <cstring>

namespace {

// An import is called with no context of ours, so the counts and the real
// functions are the benchmark's only globals; one module is counted at a time.
int counts[COUNTED_CALL_COUNT];
// Tells which slots of realFunctions belong to the current module. stopCounting leaves it set, so
// that callCount can still tell zero calls from no import.
bool imported[COUNTED_CALL_COUNT];

// These types must match the real functions exactly, WINAPI included: in a 32-bit process a wrong
// calling convention would unbalance the stack.
typedef HWND(WINAPI *FindWindowExAFunction)(HWND, HWND, LPCSTR, LPCSTR);
typedef BOOL(WINAPI *EnumWindowsFunction)(WNDENUMPROC, LPARAM);
typedef HWND(WINAPI *GetWindowFunction)(HWND, UINT);
typedef LRESULT(WINAPI *SendMessageTimeoutAFunction)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
typedef LRESULT(WINAPI *SendMessageAFunction)(HWND, UINT, WPARAM, LPARAM);
typedef void(WINAPI *SleepFunction)(DWORD);
typedef DWORD(WINAPI *GetTickCountFunction)();

void *realFunctions[COUNTED_CALL_COUNT];

// Counts before the call is made, so nested calls are counted as well. The stored pointer has no
// type, so the compiler cannot notice a Function that does not belong to the call.
template <typename Function> Function real(CountedCall call)
{
    ++counts[call];
    return reinterpret_cast<Function>(realFunctions[call]);
}

HWND WINAPI countedFindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title)
{
    return real<FindWindowExAFunction>(CALL_FIND_WINDOW_EX)(parent, after, className, title);
}

BOOL WINAPI countedEnumWindows(WNDENUMPROC callback, LPARAM value)
{
    // The callback runs inside this call, and what it calls through the module's import table is
    // counted too.
    return real<EnumWindowsFunction>(CALL_ENUM_WINDOWS)(callback, value);
}

HWND WINAPI countedGetWindow(HWND window, UINT relation)
{
    return real<GetWindowFunction>(CALL_GET_WINDOW)(window, relation);
}

LRESULT WINAPI countedSendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                          UINT timeout, PDWORD_PTR answer)
{
    return real<SendMessageTimeoutAFunction>(CALL_SEND_MESSAGE_TIMEOUT)(window, message, wParam, lParam, flags, timeout,
                                                                        answer);
}

LRESULT WINAPI countedSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return real<SendMessageAFunction>(CALL_SEND_MESSAGE)(window, message, wParam, lParam);
}

void WINAPI countedSleep(DWORD ms)
{
    real<SleepFunction>(CALL_SLEEP)(ms);
}

DWORD WINAPI countedGetTickCount()
{
    return real<GetTickCountFunction>(CALL_GET_TICK_COUNT)();
}

struct Hook {
    const char *name;
    void *wrapper;
};

// Each counted call's import and wrapper, by the call's name rather than by a
// place in a table: -Wswitch (an error in this build) names any CountedCall
// left without one.
Hook hookOf(CountedCall call)
{
    switch (call) {
    case CALL_FIND_WINDOW_EX:
        return {"FindWindowExA", reinterpret_cast<void *>(&countedFindWindowExA)};
    case CALL_ENUM_WINDOWS:
        return {"EnumWindows", reinterpret_cast<void *>(&countedEnumWindows)};
    case CALL_GET_WINDOW:
        return {"GetWindow", reinterpret_cast<void *>(&countedGetWindow)};
    case CALL_SEND_MESSAGE_TIMEOUT:
        return {"SendMessageTimeoutA", reinterpret_cast<void *>(&countedSendMessageTimeoutA)};
    case CALL_SEND_MESSAGE:
        return {"SendMessageA", reinterpret_cast<void *>(&countedSendMessageA)};
    case CALL_SLEEP:
        return {"Sleep", reinterpret_cast<void *>(&countedSleep)};
    case CALL_GET_TICK_COUNT:
        return {"GetTickCount", reinterpret_cast<void *>(&countedGetTickCount)};
    // Listed in place of a default label, which would silence the warning for a forgotten call.
    case COUNTED_CALL_COUNT:
        break;
    }
    // The empty name and null wrapper are for COUNTED_CALL_COUNT, which callers rule out before
    // they install a wrapper.
    return {"", nullptr};
}

// The counted call that imports this name, or COUNTED_CALL_COUNT for none.
CountedCall callNamed(const char *name)
{
    for (int call = 0; call < COUNTED_CALL_COUNT; ++call)
        if (std::strcmp(hookOf(static_cast<CountedCall>(call)).name, name) == 0)
            return static_cast<CountedCall>(call);
    return COUNTED_CALL_COUNT;
}

void writeEntry(ULONG_PTR *entry, ULONG_PTR value)
{
    DWORD previous = 0;
    // The page holding the table may be read-only after loading, and writing to it would then
    // fault.
    VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &previous);
    *entry = value;
    // The last argument must be a valid pointer or the call fails, so previous is used again for
    // the answer.
    VirtualProtect(entry, sizeof *entry, previous, &previous);
}

// Visits each imported function of the module by name, with its IAT entry.
template <typename Visit> void forEachImport(HMODULE module, Visit visit)
{
    BYTE *base = reinterpret_cast<BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // In a loaded image the header offsets are relative to the module's base, so adding them to
    // base gives usable addresses.
    const IMAGE_NT_HEADERS *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    for (const IMAGE_IMPORT_DESCRIPTOR *library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        // The lookup table keeps the names after the loader has filled the IAT.
        const IMAGE_THUNK_DATA *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA *entries = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
        // Both tables run in step: entry N of the IAT belongs to name N. A zero entry ends the
        // list.
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            // An import by ordinal has no name to compare. The loop header still advances both
            // pointers, so they stay paired.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            visit(reinterpret_cast<const char *>(byName->Name), reinterpret_cast<ULONG_PTR *>(&entries->u1.Function));
        }
    }
}

} // namespace

const char *countedCallName(CountedCall call)
{
    return hookOf(call).name;
}

int startCounting(HMODULE module)
{
    int found = 0;
    for (int call = 0; call < COUNTED_CALL_COUNT; ++call) {
        counts[call] = 0;
        imported[call] = false;
    }
    forEachImport(module, [&](const char *name, ULONG_PTR *entry) {
        CountedCall call = callNamed(name);
        // Just the first entry of a name is redirected, because there is one slot for its real
        // address. This also makes found a count of distinct names.
        if (call == COUNTED_CALL_COUNT || imported[call])
            return;
        imported[call] = true;
        // The real address is saved before the wrapper goes in, so a wrapper does not run with an
        // empty slot.
        realFunctions[call] = reinterpret_cast<void *>(*entry);
        writeEntry(entry, reinterpret_cast<ULONG_PTR>(hookOf(call).wrapper));
        ++found;
    });
    return found;
}

void stopCounting(HMODULE module)
{
    forEachImport(module, [&](const char *name, ULONG_PTR *entry) {
        CountedCall call = callNamed(name);
        // An entry is restored only while it holds our wrapper. Entries that startCounting skipped
        // are left alone, and a second stopCounting changes nothing.
        if (call != COUNTED_CALL_COUNT && imported[call] && *entry == reinterpret_cast<ULONG_PTR>(hookOf(call).wrapper))
            writeEntry(entry, reinterpret_cast<ULONG_PTR>(realFunctions[call]));
    });
}

int callCount(CountedCall call)
{
    return imported[call] ? counts[call] : -1;
}
