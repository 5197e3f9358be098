// The box of a refused write, shown by the real Wendaro.dll under Wine: found,
// inspected and closed from a second thread.
#include "error_box_watcher.h"
#include "handle_count.h"
#include "registry_world.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

class RefusedWriteUnderWine : public RegistryWorld {
protected:
    // A write that Wine refuses at RegSetValueExA: the key opens, the value
    // name is too long. Every text comes back, whatever happens.
    jint writeRefused(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, "writeRefused() called here");
        jint result = dll.writeRegistry(jvm.env(), nullptr, jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()),
                                        jvm.string(LONG_NAME), 2, jvm.string("data"));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(jvm.outstanding(), 0);
        EXPECT_EQ(jvm.misuses(), 0) << jvm.lastMisuse();
        return result;
    }

    const std::string LONG_NAME = std::string(20000, 'N');
};

TEST_F(RefusedWriteUnderWine, ShowsOneUnownedInformationBoxWithTheSystemTextAndGivesZeroOnceItIsClosed)
{
    // Wine refuses a value name this long: the same call the library makes.
    const std::string longName(20000, 'N');
    HKEY open;
    ASSERT_EQ(openKey(HKEY_CURRENT_USER, key.path(), KEY_SET_VALUE, &open), ERROR_SUCCESS);
    LONG refusal = RegSetValueExA(open, longName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>("data"), 4);
    RegCloseKey(open);
    ASSERT_EQ(refusal, ERROR_INVALID_PARAMETER);
    const std::string expectedText = systemText(refusal);
    ASSERT_FALSE(expectedText.empty());

    const DWORD holdMs = 300;
    BoxWatcher watcher(holdMs);
    jstring strings[] = {jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()), jvm.string(longName),
                         jvm.string("data")};
    DWORD startedAt = GetTickCount();
    watcher.recordCallStart();
    jint result = dll.writeRegistry(jvm.env(), nullptr, strings[0], strings[1], strings[2], 2, strings[3]);
    int returnedAs = watcher.recordCallReturn();
    DWORD tookMs = GetTickCount() - startedAt;
    bool boxOpenAtReturn = !errorBoxes().empty();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(jvm.outstanding(), 0);
    EXPECT_EQ(jvm.misuses(), 0);
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key.path()), 0u);
    EXPECT_FALSE(boxOpenAtReturn) << "the result came only after the box had closed";
    EXPECT_GE(tookMs, holdMs) << "the call waited while the box was open";

    std::vector<BoxSeen> seen = watcher.seen();
    ASSERT_EQ(seen.size(), 1u) << "exactly one box";
    const BoxSeen &box = seen[0];
    EXPECT_EQ(box.boxesOpen, 1);
    EXPECT_EQ(box.text, expectedText);
    EXPECT_EQ(box.owner, static_cast<HWND>(NULL)) << "no owner window";
    EXPECT_EQ(box.icon, LoadIconA(NULL, IDI_ASTERISK)) << "the information icon";
    EXPECT_NE(box.icon, LoadIconA(NULL, IDI_HAND)) << "not the error icon";
    EXPECT_EQ(box.okButtons, 1);
    EXPECT_EQ(box.otherButtons, 0) << "MB_OK: the OK button alone";
    EXPECT_FALSE(box.callReturnedWhileOpen);
    EXPECT_LT(box.dismissedAs, returnedAs) << "OK was pressed before the call returned";
}

TEST_F(RefusedWriteUnderWine, LeavesNoHandleOpen)
{
    BoxWatcher watcher(0);
    // The first box of a process sets up what later boxes reuse; it is not
    // counted.
    writeRefused();
    const int before = openHandleCount();
    ASSERT_GT(before, 0) << "the count sees no handle at all";
    const int REFUSALS = 3;
    for (int refusal = 0; refusal < REFUSALS; ++refusal)
        writeRefused();
    EXPECT_EQ(openHandleCount(), before) << "handles left open by " << REFUSALS << " refused writes";
    EXPECT_EQ(watcher.seen().size(), static_cast<size_t>(1 + REFUSALS)) << "one box per refused write";
}

// A window of the calling thread, shown, in front and active: a box given the
// foreground or the active window as its owner would show it as the owner.
TEST_F(RefusedWriteUnderWine, HasNoOwnerEvenWithAWindowOfTheCallerInFront)
{
    HWND front = CreateWindowExA(0, "STATIC", "Wendaro test: a window in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 300, 100, NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(front, static_cast<HWND>(NULL)) << "error " << GetLastError();
    SetForegroundWindow(front);
    SetActiveWindow(front);
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    EXPECT_EQ(GetForegroundWindow(), front) << "the test's window is not in front";
    EXPECT_EQ(GetActiveWindow(), front) << "the test's window is not active";

    BoxWatcher watcher(0);
    writeRefused();
    std::vector<BoxSeen> seen = watcher.seen();
    DestroyWindow(front);
    ASSERT_EQ(seen.size(), 1u) << "exactly one box";
    EXPECT_EQ(seen[0].owner, static_cast<HWND>(NULL)) << "the window in front is " << front;
}

} // namespace
