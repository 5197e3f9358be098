#include "handle_count.h"

#include <windows.h>

#include <cstdint>

int openHandleCount()
{
    // GetProcessHandleCount answers 0 under Wine 8.0, 32-bit and 64-bit,
    // whatever is open. Wine hands out handle values densely from 4 upwards
    // in steps of 4, so the values that GetHandleInformation accepts in this
    // range are the open handles.
    const uintptr_t LOWEST_HANDLE = 4;
    const uintptr_t HIGHEST_HANDLE = 65536;
    int count = 0;
    for (uintptr_t value = LOWEST_HANDLE; value <= HIGHEST_HANDLE; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}
