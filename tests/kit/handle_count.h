// The handles this process holds open, counted for the Wine tests that show
// that the library leaves none behind.
#ifndef WENDARO_TESTS_KIT_HANDLE_COUNT_H
#define WENDARO_TESTS_KIT_HANDLE_COUNT_H

// Handles this process holds open (a count that holds under Wine, not
// necessarily on Windows).
int openHandleCount();

#endif
