// The close loop: search, find the owner, sweep the owner's windows, close the
// owner, and search again, until no window titled "Signal Test" is left.
#include "appcontrol/appcontrol.h"

namespace {

// What one pass's sweep needs: whose windows it closes, and until when; and
// what came of its requests.
struct SweepContext {
    HWND owner;
    DWORD startTick;
    DWORD requests;
    DWORD refusals;
};

// Milliseconds left of the call's time limit; 0 once it has passed.
// Unsigned subtraction keeps this right across the tick counter's wrap.
DWORD remainingTime(DWORD startTick)
{
    DWORD elapsed = GetTickCount() - startTick;
    return elapsed < CLOSE_TIME_LIMIT_MS ? CLOSE_TIME_LIMIT_MS - elapsed : 0;
}

// Sends WM_CLOSE and waits for it to be handled, but never past the limit and
// never for a window that is hung. A timeout of 0 would mean no limit at all,
// so nothing is sent once the time is up. Counts the request, and the refusal
// when Windows would not deliver it; the window's answer means nothing here.
void requestClose(HWND window, SweepContext *sweep)
{
    DWORD remaining = remainingTime(sweep->startTick);
    if (remaining == 0)
        return;
    DWORD_PTR answer = 0;
    ++sweep->requests;
    if (SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, remaining, &answer) == 0 &&
        GetLastError() == ERROR_ACCESS_DENIED)
        ++sweep->refusals;
}

// The window a pass treats as SigTest's owner. An unowned "Signal Test"
// window stands for its own owner: sweeping for a null owner would ask every
// unowned window on the desktop to close.
HWND passOwnerOf(HWND found)
{
    HWND owner = GetWindow(found, GW_OWNER);
    return owner != NULL ? owner : found;
}

// The EnumWindows callback of a pass: asks every top-level window that the
// context's owner owns directly to close. Always TRUE, so every window is seen.
BOOL CALLBACK ownerSweep(HWND window, LPARAM context)
{
    SweepContext *sweep = reinterpret_cast<SweepContext *>(context);
    if (GetWindow(window, GW_OWNER) == sweep->owner)
        requestClose(window, sweep);
    return TRUE;
}

// One pass; TRUE when Windows refused every request that it sent.
BOOL runPass(HWND owner, DWORD startTick)
{
    SweepContext context;
    context.owner = owner;
    context.startTick = startTick;
    context.requests = 0;
    context.refusals = 0;
    EnumWindows(ownerSweep, reinterpret_cast<LPARAM>(&context));
    requestClose(owner, &context);
    return context.requests != 0 && context.refusals == context.requests;
}

} // namespace

HWND findSignalTestWindow()
{
    return FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_WINDOW_TITLE);
}

LONG closeSignalTest()
{
    DWORD startTick = GetTickCount();
    HWND previousFound = NULL;
    HWND previousOwner = NULL;
    for (;;) {
        HWND found = findSignalTestWindow();
        if (found == NULL)
            return SIGNAL_TEST_CLOSED;

        HWND owner = passOwnerOf(found);
        if (found == previousFound || owner == previousOwner) {
            // The last pass did not close this SigTest: give it a moment rather
            // than flooding it with requests, then look again. A SigTest of
            // another owner is dealt with at once.
            DWORD remaining = remainingTime(startTick);
            if (remaining == 0)
                return SIGNAL_TEST_STILL_RUNNING;
            Sleep(remaining < RETRY_PAUSE_MS ? remaining : RETRY_PAUSE_MS);
            found = findSignalTestWindow();
            if (found == NULL)
                return SIGNAL_TEST_CLOSED;
            owner = passOwnerOf(found);
        }
        if (remainingTime(startTick) == 0)
            return SIGNAL_TEST_STILL_RUNNING;

        // Windows refuses every message from a program without elevation to
        // an elevated one (ERROR_ACCESS_DENIED): no later pass can get through.
        if (runPass(owner, startTick))
            return SIGNAL_TEST_STILL_RUNNING;
        previousFound = found;
        previousOwner = owner;
    }
}
