// Whole writeRegistry calls, through the JNI function, against winsim's registry.
// A refused open or write, and a missing text, have their tables of their own
// (registry_refusal_test.cpp, missing_texts_test.cpp).
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "number_cases.h"
#include "silent_failure_cases.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char KEY[] = "Software\\Wendaro\\Test";

// Each test gets a fresh registry holding one empty key and its own JVM. Every write() in a test
// shares that JVM, so a text left unreleased by one call also fails the checks of later ones.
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
        // The order in which these jvm.string() arguments are evaluated is unspecified in C++.
        // That is harmless here, but a test that compares the order of requests must create its
        // strings beforehand.
        jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
            jvm.env(), nullptr, jvm.string(root), jvm.string(subKey), jvm.string(name), kind, jvm.string(data));
        EXPECT_TRUE(result == 0 || result == 1) << "result " << result;
        EXPECT_EQ(jvm.outstanding(), 0) << "every text obtained is released";
        EXPECT_EQ(jvm.misuses(), 0) << jvm.lastMisuse();
        // Checked after failures as well as successes, so an early return added to the writer
        // without closing its key is caught by whichever case takes it.
        EXPECT_EQ(winsim::openKeyCount(), 0) << "the key is closed on every path";
        EXPECT_EQ(winsim::outstandingMessageBuffers(), 0);
        return result;
    }

    FakeJvm jvm;
};

TEST_F(WriteRegistry, StoresANumberAsTheLowEightBitsOfAFourByteDword)
{
    // All cases write the same value name, so each one after the first also has to replace the
    // number stored before it. Only the low byte survives: 300 would be stored as 44, 0, 0, 0.
    for (const NumberCase &c : NUMBER_CASES) {
        SCOPED_TRACE(std::string("data \"") + c.text + '"');
        ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Number", 1, c.text), 1);
        auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Number");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(value->bytes, (std::vector<BYTE>{storedLowByte(c), 0, 0, 0}));
    }
    EXPECT_TRUE(winsim::messageBoxes().empty());
}

TEST_F(WriteRegistry, StoresAStringWithoutItsTerminatingZero)
{
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Text", 2, "abc"), 1);
    auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Text");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    // Exactly three bytes: a fourth, zero byte would mean that the terminator had been stored too.
    EXPECT_EQ(value->bytes, (std::vector<BYTE>{0x61, 0x62, 0x63}));

    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Empty", 2, ""), 1);
    // An empty text is a successful write that leaves a value with no bytes, not a write that is
    // skipped.
    EXPECT_TRUE(winsim::storedValue(HKEY_CURRENT_USER, KEY, "Empty")->bytes.empty());
}

TEST_F(WriteRegistry, ReplacesAValueOfAnotherTypeAndReachesEachRoot)
{
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Both", 2, "text"), 1);
    ASSERT_EQ(write("HKEY_CURRENT_USER", KEY, "Both", 1, "7"), 1);
    // The type is replaced together with the data. Keeping the old REG_SZ would make the four
    // number bytes read as text.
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
        // The empty name selects the key's unnamed value. The root's own name serves as data, so
        // the expected sizes are 17, 17 and 18 bytes, again without a terminator.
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
    // Compared for equality, so asking for more than KEY_SET_VALUE fails too. Extra rights could
    // make the open fail for a user who is allowed to write values but not, for instance, to read
    // them.
    EXPECT_EQ(opens[0].access, static_cast<REGSAM>(KEY_SET_VALUE));
}

TEST_F(WriteRegistry, SilentFailuresGiveZeroAndShowNothing)
{
    const std::string missing = std::string(KEY) + "\\Missing";
    const std::string readOnly = std::string(KEY) + "\\ReadOnly";
    for (const SilentFailureCase &c : allSilentFailures()) {
        SCOPED_TRACE(c.why);
        // Each case starts over, so that the open and write counts below belong to a single call.
        // The reset also takes away the keys made by SetUp, hence the repeated createKey.
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
        winsim::createKey(HKEY_CURRENT_USER, readOnly, false);
        // A case that names no special key uses one that exists and can be written, so its failure
        // must come from the root name or the kind and not from the path.
        std::string subKey = KEY;
        if (c.key == SilentKey::Missing)
            subKey = missing;
        else if (c.key == SilentKey::ReadOnly)
            subKey = readOnly;
        else if (c.key == SilentKey::OfOtherRoot) {
            subKey = c.otherPath;
            // The path exists, but under otherRoot. The last check of the loop makes sure that the
            // writer did not find its way there and store the value.
            winsim::createKey(c.otherRoot, subKey);
        }
        EXPECT_EQ(write(c.rootName, subKey, "Value", c.kind, "12"), 0);
        // Tells apart failures settled before the registry is touched, with no open, from those
        // that the open itself reports, with exactly one.
        EXPECT_EQ(winsim::openCalls().size(), c.opensKey ? 1u : 0u);
        EXPECT_EQ(winsim::writeCallCount(), 0);
        EXPECT_TRUE(winsim::messageBoxes().empty());
        EXPECT_FALSE(winsim::keyExists(HKEY_CURRENT_USER, missing)) << "never creates a key";
        EXPECT_EQ(winsim::valueCount(HKEY_CURRENT_USER, KEY), 0u);
        EXPECT_EQ(winsim::valueCount(HKEY_CURRENT_USER, readOnly), 0u);
        if (c.key == SilentKey::OfOtherRoot) {
            EXPECT_FALSE(winsim::storedValue(c.otherRoot, subKey, "Value").has_value());
        }
    }
}

TEST_F(WriteRegistry, ObtainsAllFourTextsInOrderBeforeLookingAtAny)
{
    // The strings are made here and passed directly, not through write(), because the handles are
    // needed to compare the request order. The bad root shows that judging the texts starts only
    // after all four have been obtained: the call gives 0, yet four requests are recorded.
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
    // Four bytes, the length of "Same", show that the text was still intact when it was used as
    // data.
    EXPECT_EQ(winsim::storedValue(HKEY_CURRENT_USER, "Same", "Same")->bytes.size(), 4u);
}

} // namespace
