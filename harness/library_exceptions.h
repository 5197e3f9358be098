// Exceptions raised inside Wendaro.dll's own code. The library raises none by
// design, so each one is a fault, even one that somebody handles: Wine's
// loader, for one, quietly swallows a crash in DllMain at unload, and the
// program then exits with 0.
#ifndef WENDARO_HARNESS_LIBRARY_EXCEPTIONS_H
#define WENDARO_HARNESS_LIBRARY_EXCEPTIONS_H

#include <windows.h>

// The line on stderr that reports one, at once, before any handler runs;
// scripts/wine-run.sh reads this definition and fails a run that prints it
// (so it stays one plain string, without quotes or backslashes in it).
#define LIBRARY_EXCEPTION_REPORT "Wendaro.dll raised exception"

// Watches the whole process from now on, every thread, whenever the DLL is
// loaded: exceptions at an address inside a module named Wendaro.dll are
// counted and reported; all others (those that Wine or a test program raise
// and handle on purpose among them) are not even looked at twice.
void watchExceptionsInWendaro();

// How many have been raised since the watch began.
LONG exceptionsInWendaro();

#endif
