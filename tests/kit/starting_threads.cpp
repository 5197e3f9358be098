#include "starting_threads.h"

#include <tlhelp32.h>

namespace {

// The threads attached so far, by id; beyond the table's end a thread counts
// as started, so that the wait can only be shortened, never made endless.
const LONG TABLE_SIZE = 4096;
volatile DWORD startedIds[TABLE_SIZE];
volatile LONG startedCount = 0;

// Called in each new thread once Wine has set it up, before its own code.
void NTAPI noteStartedThread(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_THREAD_ATTACH)
        return;
    LONG slot = InterlockedIncrement(&startedCount) - 1;
    if (slot < TABLE_SIZE)
        startedIds[slot] = GetCurrentThreadId();
}

bool hasStarted(DWORD id)
{
    LONG count = InterlockedCompareExchange(&startedCount, 0, 0);
    if (count > TABLE_SIZE)
        return true;
    for (LONG slot = 0; slot < count; ++slot) {
        if (startedIds[slot] == id)
            return true;
    }
    return false;
}

// True while a thread of this process other than the caller has not started.
bool aThreadIsStarting()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool starting = false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting; more = Thread32Next(snapshot, &entry)) {
        starting = entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId() &&
                   !hasStarted(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return starting;
}

} // namespace

// The program's TLS callback: the loader calls it for every thread it attaches.
extern "C" __attribute__((section(".CRT$XLW"), used)) const PIMAGE_TLS_CALLBACK wendaroStartedThreadCallback =
    noteStartedThread;

void waitForStartingThreads(DWORD limitMs)
{
    const DWORD begin = GetTickCount();
    while (aThreadIsStarting() && GetTickCount() - begin < limitMs)
        Sleep(1);
}
