// Finding and closing SigTest, known only by its top-level window titled
// "Signal Test" and by that window's owner.
#ifndef WENDARO_APPCONTROL_H
#define WENDARO_APPCONTROL_H

#include <windows.h>

// Defined here rather than beside the close loop: the benchmark's raw calls
// search for the same title without linking the library's code.
const char SIGNAL_TEST_WINDOW_TITLE[] = "Signal Test";

// How long ExitSigtest keeps asking before it gives up, in milliseconds.
const DWORD CLOSE_TIME_LIMIT_MS = 20000;
// The pause before asking again a window that survived its close request.
const DWORD RETRY_PAUSE_MS = 100;

// Results of closeSignalTest.
const LONG SIGNAL_TEST_CLOSED = 0;
const LONG SIGNAL_TEST_STILL_RUNNING = 1;

// The first top-level window whose whole title is "Signal Test", or NULL.
HWND findSignalTestWindow();

// Closes SigTest pass after pass until no "Signal Test" window is left
// (SIGNAL_TEST_CLOSED), or the time limit has passed or Windows refused every
// request of a pass (SIGNAL_TEST_STILL_RUNNING).
LONG closeSignalTest();

#endif
