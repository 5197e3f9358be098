#include "library_exceptions.h"

#include <cstdio>

namespace {

LONG exceptionCount = 0;

bool isWendaroModule(HMODULE module)
{
    char path[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    const char *name = path + length;
    while (name > path && name[-1] != '\\' && name[-1] != '/')
        --name;
    return length > 0 && lstrcmpiA(name, "Wendaro.dll") == 0;
}

// First in line of all handlers, so it sees the exception before anybody can
// handle it; it never handles one itself.
LONG CALLBACK noteException(EXCEPTION_POINTERS *exception)
{
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    HMODULE module = NULL;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record->ExceptionAddress), &module) &&
        isWendaroModule(module)) {
        InterlockedIncrement(&exceptionCount);
        // WriteFile rather than stdio: the faulting thread may hold the
        // loader's lock or the C runtime's.
        char line[160];
        int length = std::snprintf(line, sizeof line, LIBRARY_EXCEPTION_REPORT " 0x%08lX at Wendaro.dll+0x%lX\n",
                                   static_cast<unsigned long>(record->ExceptionCode),
                                   static_cast<unsigned long>(static_cast<const char *>(record->ExceptionAddress) -
                                                              reinterpret_cast<const char *>(module)));
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, NULL);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void watchExceptionsInWendaro()
{
    AddVectoredExceptionHandler(1, noteException);
}

LONG exceptionsInWendaro()
{
    return InterlockedCompareExchange(&exceptionCount, 0, 0);
}
