// The box of a refused write, shown by the real Wendaro.dll under Wine: found,
// inspected and closed from a second thread.
#include "error_box_watcher.h"
#include "registry_world.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{

class RefusedWriteUnderWine : public RegistryWorld
{
};

// Makes the refused write twice: first directly, to learn the error code and its system text, then
// through the library, whose box is compared with that text.
TEST_F(RefusedWriteUnderWine, ShowsOneUnownedInformationBoxWithTheSystemTextAndGivesZeroOnceItIsClosed)
{
    // Wine refuses a value name this long: the same call the library makes.
    const std::string longName(20000, 'N');
    HKEY open;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_SET_VALUE, &open), ERROR_SUCCESS);
    LONG refusal =
        RegSetValueExA(open, longName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>("data"), 4);
    // Closed before the assertion, which leaves the test at once if it fails and would leak the
    // key.
    RegCloseKey(open);
    ASSERT_EQ(refusal, ERROR_INVALID_PARAMETER);
    const std::string expectedText = systemText(refusal);
    ASSERT_FALSE(expectedText.empty());

    const DWORD holdMs = 300;
    // Must exist before the call: writeRegistry blocks this thread while the box is open, so
    // another thread has to press OK.
    BoxWatcher watcher(holdMs);
    jstring strings[] = {jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()), jvm.string(longName),
                         jvm.string("data")};
    DWORD startedAt = GetTickCount();
    watcher.callStarts();
    jint result = dll.writeRegistry(jvm.env(), nullptr, strings[0], strings[1], strings[2], 2, strings[3]);
    int returnedAs = watcher.callReturned();
    // Unsigned subtraction stays right even if the tick count wraps past zero between the two
    // readings.
    DWORD tookMs = GetTickCount() - startedAt;
    // Sampled right after the return, so that a box still open at that moment is not missed.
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
    // Both places come from one counter: with a single box, the dismissal takes 1 and the return
    // takes 2.
    EXPECT_LT(box.dismissedAs, returnedAs) << "OK was pressed before the call returned";
}

} // namespace
