// A test program's end, made safe from a race of Wine 8.0's. A thread's first
// words with the wineserver (the pipes it hands over) go through the
// process's socket to the server; a process that ends closes that socket
// first, so a thread still starting then takes its number for a pipe of its
// own, sends to that, and prints "wine client error:<thread>: sendmsg: Socket
// operation on non-socket" (cut short, if the end comes first), then ends the
// process with 1, whoever wins. GoogleTest starts such a thread at a
// program's first case (the watcher of its thread-local values, on Windows),
// so a program whose cases are quick, on a loaded machine, ends while it is
// still starting.
#ifndef WENDARO_TESTS_KIT_STARTING_THREADS_H
#define WENDARO_TESTS_KIT_STARTING_THREADS_H

#include <windows.h>

// Returns once every other thread of the process has started (has been
// attached, as DLLs see it), or after limitMs. Called last, before main
// returns.
void waitForStartingThreads(DWORD limitMs = 10000);

#endif
