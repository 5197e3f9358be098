// Every refusal the registry gives, at the open and at the write, and codes
// beyond any table.
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "refusal_codes.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// SetUp creates this key under HKEY_CURRENT_USER. The helpers below read back only the value
// "Value" in it, so both must agree with what write() passes.
const char KEY[] = "Software\\Wendaro\\Faults";

jint writeRegistry(FakeJvm &jvm, jstring root, jstring subKey, jstring name, jint kind, jstring data)
{
    return Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(jvm.env(), nullptr, root, subKey,
                                                                                  name, kind, data);
}

// ---- Registry refusals ---------------------------------------------------------
// Every code of refusal_codes.h, at the open and at the write.

std::string systemTextFor(LONG code)
{
    // The cast prints a negative LONG as the unsigned code the system uses: -1 becomes 4294967295.
    // The trailing line ending is part of the text, and expectNewBox() compares the whole string,
    // so the message has to reach the box untrimmed.
    return "System description of code " + std::to_string(static_cast<DWORD>(code)) + ".\r\n";
}

// Runs once for each code. SetUp stores one good value before a test arms its fault, so every test
// starts with one open and one write already counted by winsim and no box shown.
class RegistryRefusal : public ::testing::TestWithParam<LONG> {
protected:
    void SetUp() override
    {
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
        // What was written before the fault must still be there after it.
        ASSERT_EQ(write(1, "9"), 1);
        // Taken only after the first write has returned 1. It holds a REG_DWORD with the bytes 9,
        // 0, 0, 0, which expectRegistryUnchanged() compares against.
        before = *winsim::storedValue(HKEY_CURRENT_USER, KEY, "Value");
        winsim::setSystemMessage(static_cast<DWORD>(GetParam()), systemTextFor(GetParam()));
    }

    // The helpers' failures name the line of the case that called them.
    jint write(jint kind, const std::string &data, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, "write() called here");
        // A new JVM for each call keeps its counts of unreleased texts and misuses to that call
        // alone, whereas winsim's records run on through the whole test.
        FakeJvm jvm;
        jint result = writeRegistry(jvm, jvm.string("HKEY_CURRENT_USER"), jvm.string(KEY), jvm.string("Value"), kind,
                                    jvm.string(data));
        EXPECT_EQ(jvm.outstanding(), 0);
        EXPECT_EQ(jvm.misuses(), 0) << jvm.lastMisuse();
        EXPECT_EQ(winsim::openKeyCount(), 0) << "the key is closed";
        EXPECT_EQ(winsim::outstandingMessageBuffers(), 0) << "the message text is freed";
        return result;
    }

    void expectRegistryUnchanged(const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        ::testing::ScopedTrace caller(file, line, "expectRegistryUnchanged() called here");
        auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Value");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, before.type);
        EXPECT_EQ(value->bytes, before.bytes);
        // The count catches a refused write that left something under a different name, which the
        // comparison of "Value" alone would miss.
        EXPECT_EQ(winsim::valueCount(HKEY_CURRENT_USER, KEY), 1u);
    }

    // One more box than before, captioned "Error", no owner, OK with the
    // information icon, showing this text.
    void expectNewBox(size_t boxesBefore, const std::string &text, int buffersWhileShown,
                      const char *file = __builtin_FILE(), int line = __builtin_LINE()) const
    {
        ::testing::ScopedTrace caller(file, line, "expectNewBox() called here");
        auto boxes = winsim::messageBoxes();
        // This has to be an ASSERT, because back() on an empty vector is undefined. Boxes pile up
        // from one write to the next, so the caller passes how many there were before.
        ASSERT_EQ(boxes.size(), boxesBefore + 1) << "exactly one box per refused write";
        const winsim::MessageBoxRecord &box = boxes.back();
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.type, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(box.text, text);
        // Expected to be 1 when the system supplied the text, as its buffer must outlive the box,
        // and 0 when the writer composed the text itself and has no system buffer.
        EXPECT_EQ(box.buffersOutstandingWhileShown, buffersWhileShown) << "freed only after the box";
    }

    winsim::StoredValue before;
};

TEST_P(RegistryRefusal, AtOpenIsSilent)
{
    // Armed after SetUp, whose own write needs a working open.
    winsim::failOpensWith(GetParam());
    for (jint kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(write(kind, "300"), 0);
        EXPECT_TRUE(winsim::messageBoxes().empty());
    }
    // One open comes from SetUp and one from each of the two kinds, so a refused open is not tried
    // again.
    EXPECT_EQ(winsim::openCalls().size(), 3u);
    EXPECT_EQ(winsim::writeCallCount(), 1) << "only the write before the fault";
    expectRegistryUnchanged();
}

TEST_P(RegistryRefusal, AtWriteShowsTheSystemTextInOneBoxAndLeavesTheOldValue)
{
    winsim::failWritesWith(GetParam());
    size_t boxes = 0;
    // With "300", kind 1 would store 44, 0, 0, 0 (300 modulo 256 is 44) and kind 2 the three
    // characters. Both differ from the stored 9, so a write that slipped through shows up.
    for (jint kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(write(kind, "300"), 0);
        // The postfix increment passes 0 for kind 1 and 1 for kind 2, matching the boxes already
        // recorded before each write.
        expectNewBox(boxes++, systemTextFor(GetParam()), 1);
        expectRegistryUnchanged();
    }
}

TEST_P(RegistryRefusal, AtWriteWithoutSystemTextShowsTheCodeInDecimal)
{
    winsim::withholdSystemMessages(true);
    winsim::failWritesWith(GetParam());
    EXPECT_EQ(write(2, "replacement"), 0);
    std::string decimal = std::to_string(static_cast<DWORD>(GetParam()));
    expectNewBox(0, "The registry refused the write (error " + decimal + ").", 0);
    expectRegistryUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Codes, RegistryRefusal, ::testing::ValuesIn(REFUSAL_CODES),
                         [](const ::testing::TestParamInfo<LONG> &info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign would be rejected. The unsigned form avoids it, and the
                             // codes must differ for the names to be unique.
                             return "code_" + std::to_string(static_cast<DWORD>(info.param));
                         });

} // namespace
