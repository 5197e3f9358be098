// IsRunning and ExitSigtest of the real Wendaro.dll under Wine, with real
// windows: made here on the test's own thread, and made by the SigTest
// stand-in in another process.
#include "appcontrol_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// ---- Windows made by the test ----

// One window of a case's desktop, as the test makes it.
struct CaseWindow {
    const char *name;
    const char *title;
    const char *owner; // a name from the same list, or nullptr
    bool ignoresClose;
};

struct DesktopCase {
    const char *name;
    std::vector<CaseWindow> windows; // in the window manager's order, top first
    unsigned char running;
    Names closeRequests; // in the order they must arrive
    Names survivors;
};

// GoogleTest names a failing case by this rather than by its bytes.
void PrintTo(const DesktopCase &c, std::ostream *out)
{
    *out << c.name;
}

const char TEST_WINDOW_CLASS[] = "WendaroAppcontrolTestWindow";

// What the window procedure sees; the windows live on this one thread.
std::map<HWND, const CaseWindow *> caseWindowOf;
Names closeRequestsSeen;

LRESULT CALLBACK testWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        auto made = caseWindowOf.find(window);
        if (made == caseWindowOf.end())
            return 0;
        closeRequestsSeen.push_back(made->second->name);
        if (!made->second->ignoresClose)
            DestroyWindow(window); // takes the windows it owns with it, without WM_CLOSE
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Our windows that EnumWindows reports, by name, in its order.
Names enumerationOrder()
{
    struct Walk {
        static BOOL CALLBACK visit(HWND window, LPARAM names)
        {
            auto made = caseWindowOf.find(window);
            if (made != caseWindowOf.end())
                reinterpret_cast<Names *>(names)->push_back(made->second->name);
            return TRUE;
        }
    };
    Names order;
    EnumWindows(Walk::visit, reinterpret_cast<LPARAM>(&order));
    return order;
}

class OwnWindows : public ::testing::TestWithParam<DesktopCase> {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = testWindowProcedure;
        windowClass.hInstance = GetModuleHandleA(NULL);
        windowClass.lpszClassName = TEST_WINDOW_CLASS;
        RegisterClassA(&windowClass);
    }

    void SetUp() override { ASSERT_TRUE(wendaro.load(testSetup().wendaro)) << wendaro.problem(); }

    void TearDown() override
    {
        for (auto &entry : caseWindowOf)
            if (IsWindow(entry.first))
                DestroyWindow(entry.first);
        caseWindowOf.clear();
        closeRequestsSeen.clear();
    }

    // Made bottom first: a new window goes on top, and an owner must exist
    // before the windows it owns.
    std::map<std::string, HWND> makeWindows(const std::vector<CaseWindow> &windows)
    {
        std::map<std::string, HWND> byName;
        for (auto row = windows.rbegin(); row != windows.rend(); ++row) {
            HWND owner = row->owner != nullptr ? byName.at(row->owner) : NULL;
            HWND window = CreateWindowExA(0, TEST_WINDOW_CLASS, row->title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, owner,
                                          NULL, GetModuleHandleA(NULL), NULL);
            byName[row->name] = window;
            caseWindowOf[window] = &*row;
        }
        return byName;
    }

    WendaroDll wendaro;
};

TEST_P(OwnWindows, ExitSigtestClosesTheFoundWindowsOwnersWindowsThenTheOwner)
{
    const DesktopCase &c = GetParam();
    std::map<std::string, HWND> windows = makeWindows(c.windows);
    Names listed;
    for (const CaseWindow &row : c.windows)
        listed.push_back(row.name);
    ASSERT_EQ(enumerationOrder(), listed) << "the windows are not in the order the case needs";

    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), c.running);
    EXPECT_TRUE(closeRequestsSeen.empty()) << "IsRunning sent a message";

    EXPECT_EQ(wendaro.exitSigtest(nullptr, nullptr), 0);
    EXPECT_EQ(closeRequestsSeen, c.closeRequests);
    EXPECT_EQ(enumerationOrder(), c.survivors);
    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), 0);
}

const DesktopCase desktopCases[] = {
    // X, D owned by S, S titled "Signal Test", A and B owned by O, then O.
    {"WorkedExample",
     {{"X", "Notes", nullptr, false},
      {"D", "Dialog", "S", false},
      {"S", "Signal Test", "O", false},
      {"A", "Analysis", "O", false},
      {"B", "Signal Test - Report", "O", false},
      {"O", "Owner", nullptr, false}},
     1,
     {"S", "A", "B", "O"}, // D goes with S, unasked
     {"X"}},
    // An unowned "Signal Test" window is its own owner; the other unowned
    // windows are no business of the call.
    {"UnownedSignalTestWindow",
     {{"U", "Notes", nullptr, false},
      {"P", "Progress", "S", false},
      {"S", "Signal Test", nullptr, false},
      {"V", "Viewer", nullptr, false}},
     1,
     {"P", "S"},
     {"U", "V"}},
    // An owner that ignores WM_CLOSE stays, and the call still ends.
    {"OwnerIgnoresClose",
     {{"S", "Signal Test", "O", false}, {"A", "Analysis", "O", false}, {"O", "Owner", nullptr, true}},
     1,
     {"S", "A", "O"},
     {"O"}},
    // FindWindowExA compares titles without regard to case.
    {"TitleInOtherCase", {{"S", "SIGNAL test", "O", false}, {"O", "Owner", nullptr, false}}, 1, {"S", "O"}, {}},
    {"OnlyTheWholeTitleCounts",
     {{"B", "Signal Test - Report", "O", false},
      {"T", "Signal Tes", "O", false},
      {"L", " Signal Test", "O", false},
      {"O", "Owner", nullptr, false}},
     0,
     {},
     {"B", "T", "L", "O"}},
};

INSTANTIATE_TEST_SUITE_P(Wine, OwnWindows, ::testing::ValuesIn(desktopCases),
                         [](const ::testing::TestParamInfo<DesktopCase> &info) { return info.param.name; });

// ---- The stand-in, in a process of its own ----

struct StandInCase {
    const char *name;
    std::string flags;
    Names record;       // what the stand-in received, in order, and its end
    bool exits;         // whether the stand-in process ends
    DWORD minElapsedMs; // the call waited for every answer
};

void PrintTo(const StandInCase &c, std::ostream *out)
{
    *out << c.name;
}

class StandInProcess : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInProcess, ExitSigtestClosesItAcrossProcesses)
{
    const StandInCase &c = GetParam();
    std::string error;
    WendaroDll wendaro;
    ASSERT_TRUE(wendaro.load(testSetup().wendaro)) << wendaro.problem();
    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), 0) << "a Signal Test window was left on this desktop";
    StandIn standIn;
    ASSERT_TRUE(standIn.start(testSetup().standIn, testSetup().desktop, c.flags, &error)) << error;

    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), 1);
    DWORD start = GetTickCount();
    EXPECT_EQ(wendaro.exitSigtest(nullptr, nullptr), 0);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(wendaro.isRunning(nullptr, nullptr), 0);
    EXPECT_GE(elapsed, c.minElapsedMs) << "ExitSigtest returned before the stand-in had answered";

    DWORD exitCode = 0;
    if (c.exits) {
        ASSERT_TRUE(standIn.exitsWithin(10000, &exitCode)) << "the stand-in is still running";
        EXPECT_EQ(exitCode, 0u);
    } else {
        EXPECT_FALSE(standIn.exitsWithin(0, &exitCode)) << "the stand-in ended, exit code " << exitCode;
        EXPECT_NE(FindWindowExA(NULL, NULL, NULL, "SigTest"), nullptr) << "its owner window should remain";
    }
    EXPECT_EQ(standIn.record(), c.record);
}

// Every answer takes this long, as with a prompt; the call waits for each.
const DWORD ANSWER_DELAY_MS = 300;

const Names CLOSED_IN_ORDER = {
    "ready", "WM_CLOSE Measurement Setup", "WM_CLOSE Signal Test - Results", "WM_CLOSE Signal Test", "WM_CLOSE SigTest",
    "exit 0"};

const StandInCase standInCases[] = {
    {"ClosesAndExits", "", CLOSED_IN_ORDER, true, 0},
    {"AnswersLate", "--delay-ms " + std::to_string(ANSWER_DELAY_MS), CLOSED_IN_ORDER, true, 4 * ANSWER_DELAY_MS},
    {"OwnerIgnoresClose",
     "--ignore-close owner",
     {"ready", "WM_CLOSE Measurement Setup", "WM_CLOSE Signal Test - Results", "WM_CLOSE Signal Test",
      "WM_CLOSE SigTest (ignored)"},
     false,
     0},
};

INSTANTIATE_TEST_SUITE_P(Wine, StandInProcess, ::testing::ValuesIn(standInCases),
                         [](const ::testing::TestParamInfo<StandInCase> &info) { return info.param.name; });

} // namespace

int main(int argc, char **argv)
{
    return runAppcontrolTests(argc, argv, true);
}
