// The demo's reasons for a 0, against Wine's real registry: each documented
// cause is named for the arguments that have it, and none for a call that,
// by the documentation, writes.
#include "wine_registry.h"
#include "zero_causes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string causesOf(const std::vector<FoundCause> &found)
{
    const char *const NAMES[] = {"ROOT_NOT_OFFERED", "KEY_MISSING", "KEY_NOT_WRITABLE", "KEY_NOT_OPENED",
                                 "KIND_UNKNOWN"};
    std::string names;
    for (const FoundCause &cause : found)
        names += (names.empty() ? "" : " ") + std::string(NAMES[cause.cause]);
    return names.empty() ? "(none)" : names;
}

TEST(ZeroCauses, NameTheDocumentedCauseOfEachZero)
{
    TestKey key(HKEY_CURRENT_USER, perProcess("Software\\WendaroZeroCauses"));
    ASSERT_TRUE(key.created());
    const std::string readOnly = key.path() + "\\ReadOnly";
    TestKey readOnlyKey(HKEY_CURRENT_USER, readOnly);
    ASSERT_TRUE(readOnlyKey.created());
    ASSERT_TRUE(grantEveryoneOnly(HKEY_CURRENT_USER, readOnly, KEY_READ));
    const std::string missing = key.path() + "\\NoSuchKey";

    const struct {
        const char *root;
        std::string subKey;
        int kind;
        const char *causes;
        const char *saying; // in the first cause's sentence
    } cases[] = {
        {"HKEY_CURRENT_USER", key.path(), 1, "(none)", ""},
        {"HKEY_CURRENT_USER", key.path(), 2, "(none)", ""},
        {"HKEY_CURRENT_USERS", key.path(), 2, "ROOT_NOT_OFFERED", "nothing is opened"},
        {"hkey_current_user", key.path(), 2, "ROOT_NOT_OFFERED", "case counts, HKEY_CURRENT_USER"},
        {"HKEY_USERS", key.path(), 1, "ROOT_NOT_OFFERED", "not one of the three roots"},
        {"HKEY_CURRENT_USER", missing, 1, "KEY_MISSING", "does not exist"},
        {"HKEY_CURRENT_USER", readOnly, 1, "KEY_NOT_WRITABLE", "may not be changed"},
        {"HKEY_CURRENT_USER", key.path(), 3, "KIND_UNKNOWN", "kind 3 is neither 1"},
        {"HKEY_CURRENT_USER", key.path(), 0, "KIND_UNKNOWN", "kind 0 is neither 1"},
        {"HKEY_CURRENT_USER", missing, 3, "KEY_MISSING KIND_UNKNOWN", "does not exist"},
        {"HKEY_LOCAL_MACHIN", missing, -1, "ROOT_NOT_OFFERED KIND_UNKNOWN", "not one of the three roots"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string(row.root) + "\\" + row.subKey + ", kind " + std::to_string(row.kind));
        const std::vector<FoundCause> found = zeroCauses(row.root, row.subKey, row.kind);
        EXPECT_EQ(causesOf(found), row.causes);
        if (!found.empty()) {
            EXPECT_NE(found.front().sentence.find(row.saying), std::string::npos) << found.front().sentence;
        }
    }
    // Asking made nothing: the missing key is still missing.
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, missing));
}

TEST(OfferedRootKey, TakesTheThreeNamesByteForByte)
{
    EXPECT_EQ(offeredRootKey("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT);
    EXPECT_EQ(offeredRootKey("HKEY_CURRENT_USER"), HKEY_CURRENT_USER);
    EXPECT_EQ(offeredRootKey("HKEY_LOCAL_MACHINE"), HKEY_LOCAL_MACHINE);
    for (const char *other : {"HKEY_USERS", "hkey_current_user", "HKEY_CURRENT_USER ", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(offeredRootKey(other), static_cast<HKEY>(NULL));
    }
}

} // namespace
