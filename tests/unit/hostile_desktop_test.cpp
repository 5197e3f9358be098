// Desktops that change under ExitSigtest while it works: windows that vanish,
// come back, close their owner, re-order; laid out by hand and drawn at random.
#include "appcontrol/appcontrol.h"
#include "bridge/wendaro.h"
#include "desktop_builders.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Hostile desktops ------------------------------------------------------------
// Whatever the desktop does while ExitSigtest works, the call ends within its
// limit, and every WM_CLOSE goes either to the pass's owner or to a window
// that the pass's owner owns at the moment of sending. It gives up before the
// limit exactly when Windows refused every request of a pass, right after that
// pass. The windows and their habits come from desktop_builders.h.

const char *const TITLE = SIGNAL_TEST_WINDOW_TITLE;

// Windows that belong to no SigTest. exitAndCheck demands that none of them is sent a request and
// that all of them outlive the call.
struct Bystanders {
    HWND shell;
    HWND otherOwner;
    HWND otherOwned;
};

Bystanders addBystanders()
{
    Bystanders b;
    // The shell ignores WM_CLOSE, so a stray request to it would leave it standing and be caught
    // only by the event checks. The other two would close and fail the survival check as well.
    b.shell = addWindow("Program Manager", nullptr, winsim::OnClose::Ignore);
    b.otherOwner = addWindow("Editor", nullptr);
    b.otherOwned = addWindow("Find", b.otherOwner);
    return b;
}

struct ExitOutcome {
    jint result;
    DWORD elapsed;
};

// Runs ExitSigtest and checks, from winsim's record of searches and sends,
// what must hold on any desktop.
ExitOutcome exitAndCheck(const Bystanders &bystanders, const std::string &what)
{
    SCOPED_TRACE(what);
    const DWORD start = winsim::tickCount();
    const size_t firstEvent = winsim::desktopEvents().size();
    jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(nullptr, nullptr);
    const DWORD elapsed = winsim::tickCount() - start;

    EXPECT_TRUE(result == 0 || result == 1) << "result " << result;
    EXPECT_LE(elapsed, CLOSE_TIME_LIMIT_MS + RETRY_PAUSE_MS);

    std::vector<winsim::DesktopEvent> events = winsim::desktopEvents();
    HWND passOwner = nullptr;
    bool lastSearchFound = false;
    int strays = 0;
    int passSends = 0;
    int passRefusals = 0;
    for (size_t i = firstEvent; i < events.size(); ++i) {
        const winsim::DesktopEvent &e = events[i];
        if (e.kind == winsim::DesktopEvent::Kind::Search) {
            EXPECT_FALSE(passSends > 0 && passRefusals == passSends)
                << "searched again at tick " << e.tick << " after a pass whose every request was refused";
            passSends = 0;
            passRefusals = 0;
            lastSearchFound = e.window != nullptr;
            passOwner = e.window == nullptr ? nullptr : e.owner != nullptr ? e.owner : e.window;
            continue;
        }
        ++passSends;
        if (e.error == ERROR_ACCESS_DENIED)
            ++passRefusals;
        EXPECT_EQ(e.message, static_cast<UINT>(WM_CLOSE));
        bool toOwner = passOwner != nullptr && e.window == passOwner;
        bool toOwned = passOwner != nullptr && e.existed && e.owner == passOwner;
        if (!toOwner && !toOwned && ++strays <= 5)
            ADD_FAILURE() << "WM_CLOSE at tick " << e.tick << " to a window owned by " << e.owner
                          << (e.existed ? "" : " (gone)") << ", not by the pass's owner " << passOwner;
        EXPECT_GT(e.timeout, 0u) << "a send without a limit";
        EXPECT_LE(e.tick - start + e.timeout, CLOSE_TIME_LIMIT_MS) << "a send past the limit";
        EXPECT_NE(e.window, bystanders.shell);
        EXPECT_NE(e.window, bystanders.otherOwner);
        EXPECT_NE(e.window, bystanders.otherOwned);
    }
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(result == 0, !lastSearchFound) << "0 exactly when the last search found nothing";
    const bool lastPassRefused = passSends > 0 && passRefusals == passSends;
    if (result == 1 && !lastPassRefused) {
        EXPECT_GE(elapsed, CLOSE_TIME_LIMIT_MS) << "gave up before the limit";
    }
    EXPECT_TRUE(winsim::windowExists(bystanders.shell) && winsim::windowExists(bystanders.otherOwner) &&
                winsim::windowExists(bystanders.otherOwned))
        << "a bystander was closed";
    return ExitOutcome{result, elapsed};
}

// One desktop and the return value expected from ExitSigtest. build runs on a freshly reset winsim
// that already holds the bystanders.
struct HostileCase {
    const char *name;
    std::function<void()> build; // lays out SigTest and its habits
    jint result;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const HostileCase &c, std::ostream *out)
{
    *out << c.name;
}

class HostileDesktop : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override { winsim::reset(); }
};

TEST_P(HostileDesktop, EndsWithinTheLimitAndClosesOnlyThePassOwnersWindows)
{
    Bystanders bystanders = addBystanders();
    GetParam().build();
    ExitOutcome outcome = exitAndCheck(bystanders, GetParam().name);
    EXPECT_EQ(outcome.result, GetParam().result);
    // A result of 0 promises that no window with the title is left. After a 1 nothing is promised,
    // so IsRunning is not asked.
    if (outcome.result == 0) {
        EXPECT_EQ(Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(nullptr, nullptr), JNI_FALSE);
    }
    EXPECT_GT(winsim::sentMessages().size(), 0u) << "the case must give ExitSigtest something to close";
}

const HostileCase HOSTILE_CASES[] = {
    {"OwnedWindowsVanishAsTheSweepReachesThem",
     [] {
         HWND o = addWindow("Owner", nullptr);
         HWND s = addWindow(TITLE, o);
         addWindow("Analysis", o);
         addWindow("Report", o);
         winsim::duringEnumeration([o, s](HWND next) {
             // S is spared, so the sweep still has a live window to ask while its siblings
             // disappear one step ahead of it.
             if (next != s && winsim::windowExists(next) && GetWindow(next, GW_OWNER) == o)
                 winsim::destroyWindow(next);
         });
     },
     0},
    {"TheFoundWindowVanishesBeforeTheSweepReachesIt",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Ignore);
         HWND s = addWindow(TITLE, o);
         addWindow("Analysis", o);
         winsim::duringEnumeration([s](HWND next) {
             if (next == s)
                 winsim::destroyWindow(s);
         });
     },
     0},
    {"OwnedWindowsVanishAsTheSweepReachesThemAndTheRestRefuse",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Refuse);
         HWND s = addWindow(TITLE, o, winsim::OnClose::Refuse);
         addWindow("Analysis", o);
         addWindow("Report", o);
         winsim::duringEnumeration([o, s](HWND next) {
             if (next != s && winsim::windowExists(next) && GetWindow(next, GW_OWNER) == o)
                 winsim::destroyWindow(next);
         });
     },
     1},
    {"TheOwnerVanishesAsTheSweepStarts",
     [] {
         HWND o = addWindow("Owner", nullptr);
         addWindow(TITLE, o);
         addWindow("Analysis", o);
         // The owner takes its owned windows with it at the first step. What remains to be sent is
         // a request to the owner's dead handle, which exitAndCheck accepts.
         winsim::duringEnumeration([o](HWND) {
             if (winsim::windowExists(o))
                 winsim::destroyWindow(o);
         });
     },
     0},
    {"AnUnownedFoundWindowVanishesMidSweep",
     [] {
         HWND s = addWindow(TITLE, nullptr, winsim::OnClose::Ignore);
         HWND p = addWindow("Progress", s);
         winsim::duringEnumeration([s, p](HWND next) {
             if (next == p && winsim::windowExists(s))
                 winsim::destroyWindow(s);
         });
     },
     0},
    {"TheWindowIsRecreatedWithTheTitleOnEveryCloseAndItsOwnerCloses",
     [] {
         HWND o = addWindow("Owner", nullptr);
         // Re-creation stops once the owner is gone, so the owner's own closing ends this case
         // with 0. In the next case the owner ignores the request, the title keeps coming back,
         // and the result is 1.
         addRecreatingWindow(o, 5);
         addWindow("Analysis", o);
     },
     0},
    {"TheWindowIsRecreatedWithTheTitleOnEveryCloseAndItsOwnerStays",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Ignore, 3);
         addRecreatingWindow(o, 5);
         addWindow("Analysis", o);
     },
     1},
    {"AnUnownedWindowComesBackOnceWithTheTitle",
     [] {
         addWindow(TITLE, nullptr, winsim::OnClose::Close, 7, [](HWND self) {
             winsim::destroyWindow(self);
             // The replacement is a plain window without the habit, so one more pass gets rid of
             // it.
             addWindow(TITLE, nullptr);
         });
     },
     0},
    {"AnUnownedWindowIsRecreatedWithTheTitleOnEveryClose", [] { addRecreatingWindow(nullptr, 7); }, 1},
    {"AWholeNewSigtestStartsOnEveryClose", [] { addRespawningSigtest(10); }, 1},
    {"ClosingTheFoundWindowClosesItsOwner",
     [] {
         HWND o = addWindow("Owner", nullptr);
         addWindow(TITLE, o, winsim::OnClose::Close, 0, [o](HWND) { winsim::destroyWindow(o); });
         addWindow("Analysis", o);
         addWindow("Report", o);
     },
     0},
    {"AWindowLaterInTheSweepClosesTheOwner",
     [] {
         // Neither the owner nor the titled window obeys WM_CLOSE. The way out is Analysis, whose
         // closing destroys the owner and thereby the titled window.
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Ignore);
         addWindow(TITLE, o, winsim::OnClose::Ignore);
         addWindow("Analysis", o, winsim::OnClose::Close, 0, [o](HWND) { winsim::destroyWindow(o); });
         addWindow("Report", o);
     },
     0},
    {"TheOwnerClosesAndANewOwnerTakesOverTheTitle",
     [] {
         HWND o = addWindow("Owner", nullptr);
         addWindow(TITLE, o, winsim::OnClose::Close, 0, [o](HWND) {
             winsim::destroyWindow(o);
             // The new family belongs to another owner, so requests to its windows are accepted
             // only after a fresh search has found the new title.
             HWND next = addWindow("Owner", nullptr);
             addWindow(TITLE, next);
             addWindow("Analysis", next);
         });
     },
     0},
    {"TheEnumerationBringsEachWindowToTheFront",
     [] {
         HWND o = addWindow("Owner", nullptr);
         // This window ignores its request, so a result of 0 depends on the owner being asked
         // despite the reordering and taking this window with it.
         addWindow(TITLE, o, winsim::OnClose::Ignore);
         addWindow("Analysis", o);
         addWindow("Report", o);
         winsim::duringEnumeration([](HWND next) {
             if (winsim::windowExists(next))
                 winsim::moveToFront(next);
         });
     },
     0},
    {"TheEnumerationKeepsMovingTheOwnerToTheFront",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Ignore);
         // This window and its owner both ignore requests, so the title never leaves the desktop
         // and the call has to run to its limit.
         addWindow(TITLE, o, winsim::OnClose::Ignore, 0);
         addWindow("Analysis", o);
         HWND s2 = addWindow(TITLE, o);
         winsim::duringEnumeration([o, s2](HWND next) {
             if (winsim::windowExists(o))
                 winsim::moveToFront(next == o ? s2 : o);
         });
     },
     1},
    {"TwoSigtestsSwapPlacesOnEveryClose",
     [] {
         HWND o1 = addWindow("Owner", nullptr);
         HWND o2 = addWindow("Owner", nullptr);
         HWND s1 = addWindow(TITLE, o1, winsim::OnClose::Close, 0, nullptr);
         HWND s2 = addWindow(TITLE, o2);
         // Every step of the enumeration brings the other family's window forward.
         winsim::duringEnumeration([=](HWND next) {
             // Anything not owned by o1, owners and bystanders included, brings s1 forward; only a
             // window of o1 brings s2 forward.
             HWND other = GetWindow(next, GW_OWNER) == o1 ? s2 : s1;
             if (winsim::windowExists(other))
                 winsim::moveToFront(other);
         });
     },
     0},
    {"NewOwnedWindowsAppearDuringTheSweep",
     [] {
         HWND o = addWindow("Owner", nullptr);
         addWindow(TITLE, o);
         // The count is shared because it must outlive build and stay common to all copies of the
         // hook.
         auto added = std::make_shared<int>(0);
         // The limit tests the count before the increment and the title uses it after, so the
         // first two windows are popups and the third bears the title: 13 titled windows among the
         // 40.
         winsim::duringEnumeration([o, added](HWND) {
             if (winsim::windowExists(o) && (*added)++ < 40)
                 addWindow(*added % 3 == 0 ? TITLE : "Popup", o);
         });
     },
     0},
    {"TheOwnerIsItselfOwned",
     [] {
         HWND top = addWindow("Launcher", nullptr, winsim::OnClose::Ignore);
         addWindow("Launcher log", top, winsim::OnClose::Ignore);
         // The pass's owner is this window, not the launcher above it, so a request to the
         // launcher or its log would count as a stray.
         HWND o = addWindow("Owner", top);
         addWindow(TITLE, o);
         addWindow("Analysis", o);
     },
     0},
    {"AHungOwnerWithARecreatingWindow",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Hang);
         addRecreatingWindow(o, 50);
     },
     1},
    {"ASlowWindowThatRecreatesItselfUsesUpTheLimit",
     [] {
         HWND o = addWindow("Owner", nullptr, winsim::OnClose::Ignore);
         // Each completed close uses 6999 ms, so after two of them 13998 ms are gone and the next
         // timeout must be shorter by at least that much.
         addRecreatingWindow(o, 6999);
     },
     1},
};

// The case names become part of the test names, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, HostileDesktop, ::testing::ValuesIn(HOSTILE_CASES),
                         [](const ::testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

// Desktops drawn at random from the same habits, mixed: windows that vanish,
// come back with the title, close their owner, move to the front, hang or
// ignore requests, while the enumeration itself moves, adds and removes windows.
class RandomDesktop {
public:
    // With refusing windows, a window is now and then one of an elevated
    // process; without, the desktops are drawn as they always were.
    RandomDesktop(unsigned seed, bool refusing) : random(seed), refusing(refusing) {}

    // Lays out one to three families of one to four members each, then installs the hook. The
    // first member always bears the title, so the first search has something to find; each later
    // member bears it one time in four.
    void build()
    {
        int families = 1 + pick(3);
        for (int f = 0; f < families; ++f) {
            // The handle is copied out of the vector, because a reference from emplace_back would
            // dangle once addMember makes family grow.
            HWND owner = family.emplace_back(addWindow("Owner", nullptr, anyOnClose(), anyHandling()));
            int members = 1 + pick(4);
            for (int m = 0; m < members; ++m)
                addMember(m == 0 || pick(4) == 0 ? TITLE : "Member", owner);
            if (pick(4) == 0)
                addMember("Dialog", family.back()); // owned by a member, not by the owner
        }
        if (pick(3) == 0)
            family.push_back(addWindow(TITLE, nullptr, anyOnClose(), anyHandling()));
        // The hook keeps a pointer to this object, so it must be removed before the object is
        // destroyed.
        winsim::duringEnumeration([this](HWND next) { disturb(next); });
    }

private:
    // Gives 0 to count - 1, and count must be positive. Every draw advances the one generator, so
    // adding or moving a draw changes the rest of the desktop for the same seed.
    int pick(int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); }

    winsim::OnClose anyOnClose()
    {
        if (refusing && pick(4) == 0)
            return winsim::OnClose::Refuse;
        int r = pick(10);
        return r < 6 ? winsim::OnClose::Close : r < 9 ? winsim::OnClose::Ignore : winsim::OnClose::Hang;
    }

    DWORD anyHandling()
    {
        // Zero is listed twice, so a third of the windows answer at once. The draw below must
        // match the number of entries.
        static const DWORD choices[] = {0, 0, 1, 10, 500, 5000};
        return choices[pick(6)];
    }

    HWND anyFamilyWindow()
    {
        // family keeps the handles of windows that are gone, so the living ones are picked out
        // first. With none left the result is null, and pick is not called with 0.
        std::vector<HWND> alive;
        for (HWND w : family)
            if (winsim::windowExists(w))
                alive.push_back(w);
        return alive.empty() ? nullptr : alive[static_cast<size_t>(pick(static_cast<int>(alive.size())))];
    }

    void addMember(const std::string &title, HWND owner)
    {
        std::function<void(HWND)> habit;
        DWORD handling = anyHandling();
        // Five of the eight draws give no habit. The reaction to WM_CLOSE is drawn separately
        // below, so a window with a habit may also be one that ignores requests or hangs.
        switch (pick(8)) {
        case 0: // comes back with the title; costs time, so the clock moves
            handling = 1 + handling;
            habit = [this, title, owner](HWND self) {
                winsim::destroyWindow(self);
                // The budget of 500 is shared by the whole desktop and is spent only while the
                // owner lives. The new window draws its own habit, so it may or may not come back
                // again.
                if (winsim::windowExists(owner) && revivals++ < 500)
                    addMember(TITLE, owner);
            };
            break;
        case 1: // closes its owner
            habit = [owner](HWND) { winsim::destroyWindow(owner); };
            break;
        case 2: // stays, and moves to the front; costs time, as case 0
            handling = 1 + handling;
            habit = [](HWND self) { winsim::moveToFront(self); };
            break;
        default:
            break;
        }
        family.push_back(addWindow(title, owner, anyOnClose(), handling, habit));
    }

    // Runs at every step of an enumeration and acts on about one in four, at most 60 times per
    // desktop. A turn that finds no window to act on still counts towards the 60.
    void disturb(HWND next)
    {
        if (disturbances >= 60 || pick(4) != 0)
            return;
        ++disturbances;
        HWND target = anyFamilyWindow();
        switch (pick(4)) {
        case 0:
            // The lookup in family keeps bystanders out of reach: if the hook destroyed one,
            // exitAndCheck would blame ExitSigtest for it.
            if (winsim::windowExists(next) && std::find(family.begin(), family.end(), next) != family.end())
                winsim::destroyWindow(next);
            break;
        case 1:
            if (target != nullptr)
                winsim::destroyWindow(target);
            break;
        case 2:
            if (target != nullptr)
                winsim::moveToFront(target);
            break;
        default:
            // The target may itself be an owned window, so chains of owners can grow deeper during
            // the call. The new window has no habit and closes when asked.
            if (target != nullptr)
                family.push_back(addWindow(pick(2) == 0 ? TITLE : "Popup", target));
            break;
        }
    }

    std::mt19937 random;
    bool refusing;
    // Every window this desktop ever created, in order of creation; entries are not removed when
    // their windows go.
    std::vector<HWND> family;
    int revivals = 0;
    int disturbances = 0;
};

const unsigned RANDOM_DESKTOPS = 2000;

// How the random desktops' calls ended.
struct Endings {
    int closed = 0;
    int gaveUpAtTheLimit = 0;
    int gaveUpEarly = 0;
};

Endings exitRandomDesktops(bool refusing)
{
    Endings endings;
    for (unsigned seed = 1; seed <= RANDOM_DESKTOPS; ++seed) {
        winsim::reset();
        winsim::setTickCount(seed * 0x01000193u); // the tick counter may wrap during the call
        Bystanders bystanders = addBystanders();
        RandomDesktop desktop(seed, refusing);
        desktop.build();
        ExitOutcome outcome = exitAndCheck(bystanders, "desktop " + std::to_string(seed));
        if (outcome.result == 0)
            ++endings.closed;
        else if (outcome.elapsed >= CLOSE_TIME_LIMIT_MS)
            ++endings.gaveUpAtTheLimit;
        else
            ++endings.gaveUpEarly;
        winsim::duringEnumeration(nullptr);
        if (::testing::Test::HasFailure())
            break;
    }
    return endings;
}

TEST(RandomHostileDesktops, EndWithinTheLimitAndCloseOnlyThePassOwnersWindows)
{
    Endings endings = exitRandomDesktops(false);
    // Both endings occur, so both sets of checks were exercised.
    EXPECT_GT(endings.gaveUpAtTheLimit, 0);
    EXPECT_GT(endings.closed, 0);
    EXPECT_EQ(endings.gaveUpEarly, 0) << "no window refuses, yet a call gave up before the limit";
}

TEST(RandomHostileDesktops, WithRefusingWindowsGiveUpEarlyOnlyAfterAPassRefusedWhole)
{
    Endings endings = exitRandomDesktops(true);
    // Every ending occurs, so every set of checks was exercised.
    EXPECT_GT(endings.closed, 0);
    EXPECT_GT(endings.gaveUpAtTheLimit, 0);
    EXPECT_GT(endings.gaveUpEarly, 0);
}

} // namespace
