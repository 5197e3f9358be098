// Java texts that are missing: each of writeRegistry's four string positions
// present, a null jstring, or a string whose text the JVM refuses.
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "winsim.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char KEY[] = "Software\\Wendaro\\Faults";

jint writeRegistry(FakeJvm &jvm, jstring root, jstring subKey, jstring name, jint kind, jstring data)
{
    return Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(jvm.env(), nullptr, root, subKey,
                                                                                  name, kind, data);
}

// ---- Missing Java texts ------------------------------------------------------
// Each of the four string positions is present, a null jstring, or a string
// whose text the JVM refuses (GetStringUTFChars gives NULL): 3^4 cases.

enum class TextState { Present, Null, Refused };
const int POSITIONS = 4;
const int STATE_COUNT = 3;
const int CASE_COUNT = STATE_COUNT * STATE_COUNT * STATE_COUNT * STATE_COUNT;

TextState stateAt(int caseNumber, int position)
{
    for (int i = 0; i < position; ++i)
        caseNumber /= STATE_COUNT;
    return static_cast<TextState>(caseNumber % STATE_COUNT);
}

std::string caseName(int caseNumber)
{
    static const char *const names[] = {"present", "null", "refused"};
    std::string name;
    for (int position = 0; position < POSITIONS; ++position) {
        if (position > 0)
            name += "_";
        name += names[static_cast<int>(stateAt(caseNumber, position))];
    }
    return name;
}

class MissingTexts : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        winsim::reset();
        winsim::createKey(HKEY_CURRENT_USER, KEY);
    }
};

TEST_P(MissingTexts, GiveZeroReleaseEverythingAndReachNothing)
{
    const int caseNumber = GetParam();
    const char *const texts[POSITIONS] = {"HKEY_CURRENT_USER", KEY, "Value", "7"};
    FakeJvm jvm;
    jstring strings[POSITIONS];
    std::set<jstring> refused;
    bool allPresent = true;
    for (int position = 0; position < POSITIONS; ++position) {
        TextState state = stateAt(caseNumber, position);
        strings[position] = state == TextState::Null ? nullptr : jvm.string(texts[position]);
        if (state == TextState::Refused) {
            jvm.refuse(strings[position]);
            refused.insert(strings[position]);
        }
        allPresent = allPresent && state == TextState::Present;
    }

    jint result = writeRegistry(jvm, strings[0], strings[1], strings[2], 1, strings[3]);

    EXPECT_EQ(result, allPresent ? 1 : 0);
    EXPECT_EQ(jvm.outstanding(), 0) << "every text obtained is released";
    EXPECT_EQ(jvm.misuses(), 0) << jvm.lastMisuse();
    EXPECT_TRUE(winsim::messageBoxes().empty());
    EXPECT_EQ(winsim::openKeyCount(), 0);

    // Texts are asked for in position order, and none after one that was
    // refused: the JVM then has an exception pending, and only releases may
    // follow until the caller sees it.
    std::vector<jstring> order = jvm.requestOrder();
    int lastPosition = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        int position = 0;
        while (position < POSITIONS && strings[position] != order[i])
            ++position;
        ASSERT_LT(position, POSITIONS) << "a text was asked for a string not passed";
        EXPECT_GT(position, lastPosition) << "texts in position order";
        lastPosition = position;
        if (refused.count(order[i]) != 0) {
            EXPECT_EQ(i + 1, order.size()) << "GetStringUTFChars called again after it gave NULL";
        }
    }

    if (allPresent) {
        auto value = winsim::storedValue(HKEY_CURRENT_USER, KEY, "Value");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->bytes, (std::vector<BYTE>{7, 0, 0, 0}));
    } else {
        EXPECT_TRUE(winsim::openCalls().empty()) << "nothing reaches the registry";
        EXPECT_EQ(winsim::writeCallCount(), 0);
        EXPECT_EQ(winsim::valueCount(HKEY_CURRENT_USER, KEY), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, MissingTexts, ::testing::Range(0, CASE_COUNT),
                         [](const ::testing::TestParamInfo<int> &info) { return caseName(info.param); });

} // namespace
