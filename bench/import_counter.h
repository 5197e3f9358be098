// Counts the window-manager and clock calls that the loaded Wendaro.dll makes,
// by pointing the entries of its import address table, in this process's
// memory only, at counting wrappers. The DLL's file is not changed.
#ifndef WENDARO_BENCH_IMPORT_COUNTER_H
#define WENDARO_BENCH_IMPORT_COUNTER_H

#include <windows.h>

// The counted imports, by name.
enum CountedCall {
    CALL_FIND_WINDOW_EX,
    CALL_ENUM_WINDOWS,
    CALL_GET_WINDOW,
    CALL_SEND_MESSAGE_TIMEOUT,
    CALL_SEND_MESSAGE,
    CALL_SLEEP,
    CALL_GET_TICK_COUNT,
    COUNTED_CALL_COUNT
};

const char *countedCallName(CountedCall call);

// Redirects every counted import of the module; the counts start at zero.
// Returns how many of the counted names the module imports.
int startCounting(HMODULE module);
// Puts the module's import table back as it was.
void stopCounting(HMODULE module);

// Calls made since startCounting; -1 for a name the module does not import.
int callCount(CountedCall call);

#endif
