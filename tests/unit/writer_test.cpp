// Whole writeRegistry calls, through the JNI function, against winsim's registry.
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char KEY[] = "Software\\Wendaro\\Test";

class WriteRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
    }

    // Each call checks what every call must leave behind, whatever its result;
    // a failure names the line of the case that called it.
    jint write(const std::string &root, const std::string &subKey, const std::string &name, jint kind,
               const std::string &data, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, "write() called here");
        jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
            jvm.env(), nullptr, jvm.string(root), jvm.string(subKey), jvm.string(name), kind, jvm.string(data));
        EXPECT_TRUE(result == 0 || result == 1) << "result " << result;
        EXPECT_EQ(jvm.outstanding(), 0) << "every text obtained is released";
        EXPECT_EQ(jvm.misuses(), 0) << jvm.lastMisuse();
        EXPECT_EQ(winsim::openKeyCount(), 0) << "the key is closed on every path";
        EXPECT_EQ(winsim::outstandingMessageBuffers(), 0);
        return result;
    }

    FakeJvm jvm;
};

TEST_F(WriteRegistry, StoresANumberAsTheLowEightBitsOfAFourByteDword)
{
    const struct {
        const char *data;
        BYTE low;
    } cases[] = {{"300", 44}, {"-1", 255}, {"256", 0}, {"abc", 0}, {" +42abc", 42}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("data \"") + c.data + '"');
        ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Number", 1, c.data), 1);
        auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Number");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(value->bytes, (std::vector<BYTE>{c.low, 0, 0, 0}));
    }
    EXPECT_TRUE(winsim::messageBoxes().empty());
}

TEST_F(WriteRegistry, StoresAStringWithoutItsTerminatingZero)
{
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Text", 2, "abc"), 1);
    auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Text");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->bytes, (std::vector<BYTE>{0x61, 0x62, 0x63}));

    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Empty", 2, ""), 1);
    EXPECT_TRUE(winsim::storedValue(HKEY_CURRENT_USER, KEY, "Empty")->bytes.empty());
}

TEST_F(WriteRegistry, ReplacesAValueOfAnotherTypeAndReachesEachRoot)
{
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Both", 2, "text"), 1);
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Both", 1, "7"), 1);
    EXPECT_EQ(winsim::storedValue(HKEY_CURRENT_USER, KEY, "Both")->type, static_cast<DWORD>(REG_DWORD));

    const struct {
        const char *name;
        HKEY root;
    } roots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}};
    for (const auto &r : roots) {
        SCOPED_TRACE(std::string("the unnamed value under ") + r.name);
        winsim::createKey(r.root, "Wendaro");
        ASSERT_EQ(write(r.name, "Wendaro", "", 2, r.name), 1);
        EXPECT_EQ(winsim::storedValue(r.root, "Wendaro", "")->bytes.size(), std::string(r.name).size());
    }
    ASSERT_EQ(write("HKEY_LOCAL_MACHINE", "", "AtTheRoot", 1, "1"), 1) << "the empty path is the root itself";
    EXPECT_TRUE(winsim::storedValue(HKEY_LOCAL_MACHINE, "", "AtTheRoot").has_value());
}

TEST_F(WriteRegistry, OpensTheExistingKeyWithSetValueAccessOnly)
{
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Number", 1, "5"), 1);
    auto opens = winsim::openCalls();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].root, HKEY_CURRENT_USER);
    EXPECT_EQ(opens[0].subKey, KEY);
    EXPECT_EQ(opens[0].options, 0u);
    EXPECT_EQ(opens[0].access, static_cast<REGSAM>(KEY_SET_VALUE));
}

TEST_F(WriteRegistry, SilentFailuresGiveZeroAndShowNothing)
{
    winsim::createKey(HKEY_CURRENT_USER, "ReadOnly", false);
    const struct {
        const char *why;
        const char *root;
        const char *subKey;
        jint kind;
        int opens;  // RegOpenKeyExA calls expected
        int writes; // RegSetValueExA calls expected
    } cases[] = {
        {"lower-case root", "hkey_current_user", KEY, 1, 0, 0},
        {"root with a trailing space", "HKEY_CURRENT_USER ", KEY, 1, 0, 0},
        {"root prefix", "HKEY_CURRENT", KEY, 1, 0, 0},
        {"HKEY_USERS is not offered", "HKEY_USERS", KEY, 1, 0, 0},
        {"HKEY_CURRENT_CONFIG is not offered", "HKEY_CURRENT_CONFIG", KEY, 1, 0, 0},
        {"missing key", "HKEY_CURRENT_USER", "Software\\Missing", 1, 1, 0},
        {"read-only key", "HKEY_CURRENT_USER", "ReadOnly", 2, 1, 0},
        {"kind 0", "HKEY_CURRENT_USER", KEY, 0, 1, 0},
        {"kind 3", "HKEY_CURRENT_USER", KEY, 3, 1, 0},
        {"kind -1", "HKEY_CURRENT_USER", KEY, -1, 1, 0},
        {"kind 257 (1 in the low byte)", "HKEY_CURRENT_USER", KEY, 257, 1, 0},
        {"kind 65537 (1 in the low word)", "HKEY_CURRENT_USER", KEY, 65537, 1, 0},
        {"kind 258 (2 in the low byte)", "HKEY_CURRENT_USER", KEY, 258, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
        winsim::createKey(HKEY_CURRENT_USER, "ReadOnly", false);
        EXPECT_EQ(write(c.root, c.subKey, "Value", c.kind, "12"), 0);
        EXPECT_EQ(static_cast<int>(winsim::openCalls().size()), c.opens);
        EXPECT_EQ(winsim::writeCallCount(), c.writes);
        EXPECT_TRUE(winsim::messageBoxes().empty());
        EXPECT_FALSE(winsim::keyExists(HKEY_CURRENT_USER, "Software\\Missing")) << "never creates a key";
        EXPECT_EQ(winsim::valueCount(HKEY_CURRENT_USER, KEY), 0u);
    }
}

TEST_F(WriteRegistry, ARefusedWriteShowsTheSystemTextInOneBoxThenGivesZero)
{
    winsim::failWritesWith(ERROR_ACCESS_DENIED);
    EXPECT_EQ(write("HKEY_CURRENT_USER", KEY, "Value", 2, "data"), 0);
    auto boxes = winsim::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "Access is denied.\r\n");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(boxes[0].buffersOutstandingWhileShown, 1) << "the text is released only after the box";
}

TEST_F(WriteRegistry, ARefusedWriteWithoutSystemTextStillShowsTheCode)
{
    winsim::failWritesWith(1234);
    EXPECT_EQ(write("HKEY_CURRENT_USER", KEY, "Value", 1, "1"), 0);
    auto boxes = winsim::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "The registry refused the write (error 1234).");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);
}

TEST_F(WriteRegistry, ARefusedOpenIsSilentWhateverItsCode)
{
    const LONG codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, 161, 1018};
    for (LONG code : codes) {
        SCOPED_TRACE("code " + std::to_string(code));
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
        winsim::failOpensWith(code);
        EXPECT_EQ(write("HKEY_CURRENT_USER", KEY, "Value", 1, "1"), 0);
        EXPECT_TRUE(winsim::messageBoxes().empty());
        EXPECT_EQ(winsim::writeCallCount(), 0);
    }
}

TEST_F(WriteRegistry, ObtainsAllFourTextsInOrderBeforeLookingAtAny)
{
    jstring root = jvm.string("not a root");
    jstring subKey = jvm.string(KEY);
    jstring name = jvm.string("Value");
    jstring data = jvm.string("1");
    EXPECT_EQ(Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(jvm.env(), nullptr, root, subKey,
                                                                                     name, 1, data),
              0);
    EXPECT_EQ(jvm.requestOrder(), (std::vector<jstring>{root, subKey, name, data}));
    EXPECT_EQ(jvm.outstanding(), 0);

    // One Java string in two positions is obtained and released twice.
    jstring same = jvm.string("Same");
    winsim::createKey(HKEY_CURRENT_USER, "Same");
    EXPECT_EQ(Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
                  jvm.env(), nullptr, jvm.string("HKEY_CURRENT_USER"), same, same, 2, same),
              1);
    EXPECT_EQ(jvm.outstanding(), 0);
    EXPECT_EQ(winsim::storedValue(HKEY_CURRENT_USER, "Same", "Same")->bytes.size(), 4u);
}

TEST_F(WriteRegistry, AMissingTextGivesZeroAndReleasesWhatWasObtained)
{
    // Position by position: a null jstring, or a text the JVM cannot supply.
    for (int missing = 0; missing < 4; ++missing) {
        for (bool refuse : {false, true}) {
            SCOPED_TRACE("position " + std::to_string(missing) + (refuse ? " refused" : " null"));
            winsim::reset();
            winsim::createKey(HKEY_CURRENT_USER, KEY);
            FakeJvm local;
            jstring strings[4] = {local.string("HKEY_CURRENT_USER"), local.string(KEY), local.string("V"),
                                  local.string("1")};
            if (refuse)
                local.refuse(strings[missing]);
            else
                strings[missing] = nullptr;
            jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
                local.env(), nullptr, strings[0], strings[1], strings[2], 1, strings[3]);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(local.outstanding(), 0);
            EXPECT_EQ(local.misuses(), 0) << local.lastMisuse();
            EXPECT_TRUE(winsim::openCalls().empty()) << "nothing reaches the registry";
            EXPECT_TRUE(winsim::messageBoxes().empty());
        }
    }
}

} // namespace
