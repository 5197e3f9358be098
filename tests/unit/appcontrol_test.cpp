// IsRunning and ExitSigtest against winsim's desktop and clock.
#include "appcontrol/appcontrol.h"
#include "bridge/wendaro.h"
#include "desktop_builders.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

class Desktop : public ::testing::Test {
protected:
    void SetUp() override { winsim::reset(); }

    // A window of desktop_builders.h, known by name in closeRequests().
    HWND add(const std::string &name, const std::string &title, HWND owner,
             winsim::OnClose onClose = winsim::OnClose::Close, DWORD handlingMs = 0,
             std::function<void(HWND)> whenClosed = nullptr)
    {
        HWND window = addWindow(title, owner, onClose, handlingMs, std::move(whenClosed));
        names[window] = name;
        return window;
    }

    HWND add(const std::string &name, const winsim::WindowTraits &traits)
    {
        HWND window = winsim::addWindow(traits);
        names[window] = name;
        return window;
    }

    // The windows that were sent WM_CLOSE, by name, in order; every request
    // must be a plain WM_CLOSE that gives up on a hung window and has a limit.
    std::vector<std::string> closeRequests(const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        ::testing::ScopedTrace caller(file, line, "closeRequests() called here");
        std::vector<std::string> sent;
        for (const winsim::SentMessage &m : winsim::sentMessages()) {
            EXPECT_EQ(m.message, static_cast<UINT>(WM_CLOSE));
            EXPECT_EQ(m.wParam, 0u);
            EXPECT_EQ(m.lParam, 0);
            EXPECT_EQ(m.flags, static_cast<UINT>(SMTO_ABORTIFHUNG));
            EXPECT_GT(m.timeout, 0u) << "a timeout of 0 means no limit at all";
            EXPECT_LE(m.timeout, CLOSE_TIME_LIMIT_MS);
            auto name = names.find(m.window);
            sent.push_back(name != names.end() ? name->second : "?");
        }
        return sent;
    }

    static jboolean isRunning()
    {
        return Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(nullptr, nullptr);
    }
    static jint exitSigtest()
    {
        return Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(nullptr, nullptr);
    }

    std::map<HWND, std::string> names;
};

using Names = std::vector<std::string>;

TEST_F(Desktop, OnePassClosesTheOwnersWindowsInOrderThenTheOwner)
{
    // The worked example, in this order: X, D (owned by S), S (owned by O),
    // A (owned by O), B titled "Signal Test" plus more (owned by O), O.
    HWND o = add("O", "Owner", nullptr);
    HWND s = add("S", "Signal Test", o);
    HWND a = add("A", "Analysis", o);
    HWND b = add("B", "Signal Test - report", o);
    HWND d = add("D", "Dialog of S", s);
    HWND x = add("X", "Unrelated", nullptr);
    for (HWND w : {b, a, s, d, x})
        winsim::moveToFront(w);
    std::vector<std::string> order;
    for (HWND w : winsim::windowsInOrder())
        order.push_back(names[w]);
    ASSERT_EQ(order, (Names{"X", "D", "S", "A", "B", "O"}));

    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "A", "B", "O"})) << "X, and D owned by S, receive nothing";
    EXPECT_EQ(winsim::searchCount(), 2);
    EXPECT_EQ(winsim::windowsInOrder(), (std::vector<HWND>{x}));
    EXPECT_EQ(winsim::totalSleptMs(), 0u) << "no pause when every pass finds something new";
}

TEST_F(Desktop, TwoSignalTestWindowsWithDifferentOwnersTakeOnePassEach)
{
    HWND o1 = add("O1", "First owner", nullptr);
    HWND o2 = add("O2", "Second owner", nullptr);
    winsim::moveToFront(o2);
    winsim::moveToFront(o1);
    add("S1", "Signal Test", o1);
    add("S2", "Signal Test", o2);
    add("W2", "Other of O2", o2);
    winsim::moveToFront(o1); // order: O1, O2, S1, S2, W2
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S1", "O1", "S2", "W2", "O2"}));
    EXPECT_EQ(winsim::searchCount(), 3);
}

TEST_F(Desktop, AWindowThatStaysAfterItsFirstRequestBringsASecondPass)
{
    HWND o = add("O", "Owner", nullptr, winsim::OnClose::Ignore);
    winsim::WindowTraits stubborn;
    stubborn.title = "Signal Test";
    stubborn.owner = o;
    stubborn.ignoreFirst = 1;
    add("S", stubborn);
    add("A", "Analysis", o, winsim::OnClose::Ignore);
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "A", "O", "S", "A", "O"}));
    // Searches: the first pass's; the second finds S again, so a pause and a
    // fresh search before the second pass; then the one that finds nothing.
    EXPECT_EQ(winsim::searchCount(), 4);
    EXPECT_EQ(winsim::totalSleptMs(), RETRY_PAUSE_MS);
    EXPECT_TRUE(winsim::windowExists(o)) << "an owner that ignores WM_CLOSE stays; the call still ends";
}

TEST_F(Desktop, AnOwnerThatIgnoresCloseDoesNotKeepTheLoopGoing)
{
    HWND o = add("O", "Owner", nullptr, winsim::OnClose::Ignore);
    add("S", "Signal Test", o);
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "O"}));
    EXPECT_TRUE(winsim::windowExists(o));
}

TEST_F(Desktop, AnUnownedSignalTestWindowIsItsOwnOwnerAndNobodyElseIsAsked)
{
    add("Shell", "Program Manager", nullptr);
    HWND s = add("S", "Signal Test", nullptr);
    add("Editor", "Notes", nullptr);
    add("P", "Progress", s);
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"P", "S"}));
    EXPECT_EQ(winsim::windowsInOrder().size(), 2u) << "the unrelated unowned windows survive";
}

TEST_F(Desktop, OnlyTheWholeTitleCounts)
{
    const struct {
        const char *title;
        bool running;
    } cases[] = {
        {"Signal Test", true},    {"signal test", true}, // case is the window manager's matter
        {"Signal Test 2", false}, {"Signal Tes", false}, {" Signal Test", false}, {"Signal  Test", false}, {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("title \"") + c.title + '"');
        winsim::reset();
        HWND o = add("O", "Owner", nullptr);
        addWindow(c.title, o);
        EXPECT_EQ(isRunning(), c.running ? JNI_TRUE : JNI_FALSE);
        EXPECT_TRUE(winsim::sentMessages().empty()) << "IsRunning never sends";
        if (!c.running) {
            EXPECT_EQ(exitSigtest(), 0);
            EXPECT_TRUE(winsim::sentMessages().empty()) << "nothing to close";
        }
    }
}

TEST_F(Desktop, IsRunningSendsNothingHoweverManyWindowsBearTheTitle)
{
    EXPECT_EQ(isRunning(), JNI_FALSE);
    HWND o = add("O", "Owner", nullptr);
    for (int i = 0; i < 5; ++i)
        add("S", "Signal Test", o);
    EXPECT_EQ(isRunning(), JNI_TRUE);
    EXPECT_EQ(winsim::windowsInOrder().size(), 6u);
    EXPECT_TRUE(winsim::sentMessages().empty());
}

TEST_F(Desktop, WindowsThatVanishDuringTheSweepAreSkipped)
{
    HWND o = add("O", "Owner", nullptr);
    add("S", "Signal Test", o);
    HWND a = add("A", "Analysis", o);
    add("B", "Browser", o);
    winsim::moveToFront(o);
    winsim::moveToFront(winsim::windowsInOrder()[1]); // S first: S, O, A, B
    // A goes away by itself just before the enumeration reaches it.
    winsim::duringEnumeration([a](HWND next) {
        if (next == a)
            winsim::destroyWindow(a);
    });
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "B", "O"}));
}

TEST_F(Desktop, AWindowThatClosesItsOwnerMidSweepEndsTheCallWithoutStrayRequests)
{
    HWND o = add("O", "Owner", nullptr);
    add("S", "Signal Test", o, winsim::OnClose::Close, 0,
        [o](HWND) { winsim::destroyWindow(o); }); // takes S and A with it
    add("A", "Analysis", o);
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "O"})) << "A went with its owner, and O's request finds it gone";
    EXPECT_TRUE(winsim::windowsInOrder().empty());
}

TEST_F(Desktop, ASignalTestThatIgnoresEveryCloseEndsAtTheLimitWithOne)
{
    winsim::setTickCount(0xFFFFF000u); // the tick counter wraps during the call
    HWND o = add("O", "Owner", nullptr, winsim::OnClose::Ignore);
    add("S", "Signal Test", o, winsim::OnClose::Ignore);
    EXPECT_EQ(exitSigtest(), 1);
    DWORD elapsed = winsim::tickCount() - 0xFFFFF000u;
    EXPECT_GE(elapsed, CLOSE_TIME_LIMIT_MS);
    EXPECT_LE(elapsed, CLOSE_TIME_LIMIT_MS + RETRY_PAUSE_MS);
    size_t requests = closeRequests().size();
    // One pass at once, then one pass per pause: about 200, never a flood.
    EXPECT_GE(requests, 2u * (CLOSE_TIME_LIMIT_MS / RETRY_PAUSE_MS) - 2);
    EXPECT_LE(requests, 2u * (CLOSE_TIME_LIMIT_MS / RETRY_PAUSE_MS + 1));
    std::vector<winsim::SentMessage> sent = winsim::sentMessages();
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_LE(sent[i].timeout, sent[i - 1].timeout) << "each request waits at most the time left";
}

TEST_F(Desktop, ASignalTestThatRefusesEveryRequestOfAPassEndsAtOnceWithOne)
{
    // A window that refuses stands for one of an elevated process, which a
    // program without elevation may not send to. Only a pass whose every
    // request is refused ends the call; any other pass goes on as before.
    enum class Ends { AtOnce, AtTheLimit };
    const winsim::OnClose refuse = winsim::OnClose::Refuse;
    const struct {
        const char *desktop;
        jint result;
        Ends ends;
        Names requests; // all of them when the call ends at once, else the first
        std::function<void()> build;
    } cases[] = {
        {"an elevated SigTest: its owner and all its windows refuse",
         1,
         Ends::AtOnce,
         {"S", "A", "O"},
         [&] {
             HWND o = add("O", "Owner", nullptr, refuse);
             add("S", "Signal Test", o, refuse);
             add("A", "Analysis", o, refuse);
         }},
        {"an unowned Signal Test window and the window it owns refuse",
         1,
         Ends::AtOnce,
         {"P", "S"},
         [&] {
             HWND s = add("S", "Signal Test", nullptr, refuse);
             add("P", "Progress", s, refuse);
         }},
        {"one SigTest closes, then a second one of another owner refuses",
         1,
         Ends::AtOnce,
         {"S1", "O1", "S2", "O2"},
         [&] {
             HWND o1 = add("O1", "First owner", nullptr);
             HWND o2 = add("O2", "Second owner", nullptr, refuse);
             add("S1", "Signal Test", o1);
             add("S2", "Signal Test", o2, refuse);
         }},
        {"the Signal Test window refuses, its owner closes and takes it along",
         0,
         Ends::AtOnce,
         {"S", "O"},
         [&] {
             HWND o = add("O", "Owner", nullptr);
             add("S", "Signal Test", o, refuse);
         }},
        {"the owner refuses, its Signal Test window ignores WM_CLOSE",
         1,
         Ends::AtTheLimit,
         {"S", "O", "S", "O"},
         [&] {
             HWND o = add("O", "Owner", nullptr, refuse);
             add("S", "Signal Test", o, winsim::OnClose::Ignore);
         }},
        {"a hung window among refusing ones",
         1,
         Ends::AtTheLimit,
         {"S", "H", "O", "S", "H", "O"},
         [&] {
             HWND o = add("O", "Owner", nullptr, refuse);
             add("S", "Signal Test", o, refuse);
             add("H", "Hung", o, winsim::OnClose::Hang);
         }},
        {"every window ignores WM_CLOSE, the thread's last error already ERROR_ACCESS_DENIED",
         1,
         Ends::AtTheLimit,
         {"S", "O", "S", "O"},
         [&] {
             winsim::setLastError(ERROR_ACCESS_DENIED);
             HWND o = add("O", "Owner", nullptr, winsim::OnClose::Ignore);
             add("S", "Signal Test", o, winsim::OnClose::Ignore);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktop);
        winsim::reset();
        names.clear();
        c.build();
        EXPECT_EQ(exitSigtest(), c.result);
        Names requests = closeRequests();
        if (c.ends == Ends::AtOnce) {
            EXPECT_EQ(requests, c.requests);
            EXPECT_EQ(winsim::tickCount(), 0u) << "the call waited";
            EXPECT_EQ(winsim::totalSleptMs(), 0u);
        } else {
            EXPECT_EQ(Names(requests.begin(), requests.begin() + std::min(requests.size(), c.requests.size())),
                      c.requests);
            EXPECT_GE(winsim::tickCount(), CLOSE_TIME_LIMIT_MS) << "the call gave up before its limit";
            EXPECT_GT(requests.size(), 10 * c.requests.size()) << "it asked again and again, pass after pass";
        }
    }
}

TEST_F(Desktop, AHungSignalTestEndsWithinTheLimit)
{
    HWND o = add("O", "Owner", nullptr, winsim::OnClose::Hang);
    add("S", "Signal Test", o, winsim::OnClose::Hang);
    EXPECT_EQ(exitSigtest(), 1);
    EXPECT_LE(winsim::tickCount(), CLOSE_TIME_LIMIT_MS + RETRY_PAUSE_MS);
}

TEST_F(Desktop, ASlowButResponsiveSignalTestIsWaitedFor)
{
    HWND o = add("O", "Owner", nullptr);
    add("S", "Signal Test", o, winsim::OnClose::Close, 15000); // a save prompt, say
    EXPECT_EQ(exitSigtest(), 0);
    EXPECT_EQ(closeRequests(), (Names{"S", "O"}));
    std::vector<winsim::SentMessage> sent = winsim::sentMessages();
    EXPECT_EQ(sent[0].timeout, CLOSE_TIME_LIMIT_MS);
    EXPECT_EQ(sent[1].timeout, CLOSE_TIME_LIMIT_MS - 15000);
}

TEST_F(Desktop, NoRequestIsSentOnceTheTimeIsUp)
{
    HWND o = add("O", "Owner", nullptr);
    add("S", "Signal Test", o, winsim::OnClose::Close, CLOSE_TIME_LIMIT_MS); // uses up the whole limit
    add("A", "Analysis", o);
    EXPECT_EQ(exitSigtest(), 0) << "S closed, so the next search finds nothing";
    EXPECT_EQ(closeRequests(), (Names{"S"})) << "A and O are not sent a request without a limit";
}

TEST_F(Desktop, ASignalTestThatComesBackUnderANewHandleIsNotFlooded)
{
    // Every close re-creates the window with the title, under the same owner.
    HWND o = add("O", "Owner", nullptr, winsim::OnClose::Ignore);
    addRecreatingWindow(o, 1);
    EXPECT_EQ(exitSigtest(), 1);
    // One pass per pause, not one per millisecond.
    EXPECT_LE(winsim::searchCount(), static_cast<int>(2 * (CLOSE_TIME_LIMIT_MS / RETRY_PAUSE_MS) + 4));
}

} // namespace
