// Desktops laid out in winsim for the tests of IsRunning and ExitSigtest:
// plain windows, and windows with the habits that the hostile desktops mix.
#ifndef WENDARO_TESTS_UNIT_DESKTOP_BUILDERS_H
#define WENDARO_TESTS_UNIT_DESKTOP_BUILDERS_H

#include "appcontrol/appcontrol.h"
#include "winsim.h"

#include <functional>
#include <string>
#include <utility>

inline HWND addWindow(const std::string &title, HWND owner, winsim::OnClose onClose = winsim::OnClose::Close,
                      DWORD handlingMs = 0, std::function<void(HWND)> whenClosed = nullptr)
{
    winsim::WindowTraits traits;
    traits.title = title;
    traits.owner = owner;
    traits.onClose = onClose;
    traits.handlingMs = handlingMs;
    traits.whenClosed = std::move(whenClosed);
    return winsim::addWindow(traits);
}

// A "Signal Test" window that, on each close, goes and leaves a new one with
// the same owner and habit in its place, for as long as the owner lives (an
// unowned one for ever). winsim's clock moves only by Sleep and by slow
// windows, so each close takes handlingMs, as it would on Windows.
inline HWND addRecreatingWindow(HWND owner, DWORD handlingMs)
{
    return addWindow(SIGNAL_TEST_WINDOW_TITLE, owner, winsim::OnClose::Close, handlingMs,
                     [owner, handlingMs](HWND self) {
                         winsim::destroyWindow(self);
                         if (owner == nullptr || winsim::windowExists(owner))
                             addRecreatingWindow(owner, handlingMs);
                     });
}

// A whole SigTest that starts again, with a new owner, whenever its window is closed.
inline void addRespawningSigtest(DWORD handlingMs)
{
    HWND owner = addWindow("Owner", nullptr, winsim::OnClose::Ignore);
    addWindow("Analysis", owner);
    addWindow(SIGNAL_TEST_WINDOW_TITLE, owner, winsim::OnClose::Close, handlingMs, [owner, handlingMs](HWND) {
        winsim::destroyWindow(owner);
        addRespawningSigtest(handlingMs);
    });
}

#endif
