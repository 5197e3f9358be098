// The benchmark's windows, on a desktop of its own so that no other program's
// windows meet them: a SigTest of an owner and three owned windows, lone
// windows, and fillers that make up the other top-level windows. Every window
// counts the WM_CLOSE it receives and then closes as any window does.
#ifndef WENDARO_BENCH_DESKTOP_H
#define WENDARO_BENCH_DESKTOP_H

#include <windows.h>

#include <string>
#include <vector>

// Makes a desktop, moves the calling thread onto it and registers the window
// class; must come before the thread makes any window.
bool prepareDesktop(std::string *problem);

// The top-level windows of the thread's desktop, as EnumWindows sees them.
int topLevelWindowCount();

// Fillers, unowned and hidden, titled "Filler N".
struct Fillers {
    std::vector<HWND> windows;
    int closeRequests = 0;
};
// Adds or destroys fillers until the desktop has `others` top-level windows.
bool setTopLevelWindows(Fillers *fillers, int others, std::string *problem);
void destroyFillers(Fillers *fillers);

// SigTest as the library meets it: a hidden unowned owner titled "SigTest",
// and three windows it owns, one of them titled "Signal Test". Each of the
// four is above the windows made before it.
struct SigTest {
    static const int WINDOWS = 4;
    HWND windows[WINDOWS] = {}; // the owner first
    int closeRequests[WINDOWS] = {};
    const char *const *titles = nullptr;
};
bool createSigTest(SigTest *sigTest, std::string *problem);
// True when none of its windows is left.
bool sigTestGone(const SigTest &sigTest);
void destroySigTest(SigTest *sigTest);

// An unowned window with this title, placed below every other top-level window.
HWND createBottomWindow(const char *title, int *closeRequests);

#endif
