// writeRegistry of the real Wendaro.dll under Wine: called through its
// exported name by the fake JVM, every value read back from Wine's registry.
// Each test makes the keys it needs and removes them; none may show a box.
#include "error_box_watcher.h"
#include "number_cases.h"
#include "registry_world.h"
#include "silent_failure_cases.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::wstring inAnsiCodePage(const std::string &text)
{
    WCHAR wide[512] = {0};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 512);
    return wide;
}

// Calls that must show no box: any box is counted, and closed at once.
class WriteRegistryUnderWine : public RegistryWorld {
protected:
    // One call through the exported name, checked for what every call must
    // leave behind: the four texts obtained in their order, each one released,
    // and no box. A failure names the line of the case that called it.
    jint write(const std::string &root, const std::string &subKey, const std::string &name, jint kind,
               const std::string &data, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, "write() called here");
        jstring strings[] = {jvm.string(root), jvm.string(subKey), jvm.string(name), jvm.string(data)};
        jint result = call(strings[0], strings[1], strings[2], kind, strings[3], file, line);
        EXPECT_EQ(jvm.requestOrder(), std::vector<jstring>(strings, strings + 4))
            << "root, sub key, value name and data are obtained, in this order";
        for (jstring string : strings)
            EXPECT_EQ(jvm.releasedFor(string), jvm.obtainedFor(string));
        return result;
    }

    jint call(jstring root, jstring subKey, jstring name, jint kind, jstring data, const char *file = __builtin_FILE(),
              int line = __builtin_LINE())
    {
        ::testing::ScopedTrace caller(file, line, "call() made here");
        jvm.beginJavaCall();
        const int misusesBefore = jvm.misuses();
        boxes.recordCallStart();
        jint result = dll.writeRegistry(jvm.env(), nullptr, root, subKey, name, kind, data);
        boxes.recordCallReturn();
        EXPECT_TRUE(result == 0 || result == 1) << "result " << result;
        EXPECT_EQ(jvm.outstanding(), 0) << "every text obtained is released";
        EXPECT_EQ(jvm.misuses(), misusesBefore) << jvm.lastMisuse();
        EXPECT_EQ(boxes.found(), 0) << "a box was shown";
        return result;
    }

    BoxWatcher boxes{0};
};

TEST_F(WriteRegistryUnderWine, StoresTheLowEightBitsOfTheNumberAsAFourByteDword)
{
    // The first number replaces a string value of the same name.
    HKEY open;
    ASSERT_EQ(openKey(HKEY_CURRENT_USER, key.path(), KEY_SET_VALUE, &open), ERROR_SUCCESS);
    LONG seeded = RegSetValueExA(open, "Number", 0, REG_SZ, reinterpret_cast<const BYTE *>("text"), 5);
    RegCloseKey(open);
    ASSERT_EQ(seeded, ERROR_SUCCESS);
    for (const NumberCase &c : NUMBER_CASES) {
        SCOPED_TRACE(std::string("data \"") + c.text + '"');
        ASSERT_EQ(write("HKEY_CURRENT_USER", key.path(), "Number", 1, c.text), 1);
        QueriedValue value = readValue(HKEY_CURRENT_USER, key.path(), "Number");
        ASSERT_EQ(value.status, ERROR_SUCCESS);
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(value.bytes, (Bytes{storedLowByte(c), 0, 0, 0})) << "stored " << hex(value.bytes);
    }
}

TEST_F(WriteRegistryUnderWine, StoresTheTextAsAStringByteForByte)
{
    // The library passes the text's length, without the terminating zero (the
    // host tests check that count). RegSetValueExA itself adds the zero when
    // the byte just after the counted data is zero, as it always is after a
    // Java text: Windows does so, and Wine does too. So "abc" reads back as
    // four bytes here, and the empty text, counted 0, as none.
    const struct {
        const char *data;
        Bytes stored;
    } cases[] = {
        {"abc", {0x61, 0x62, 0x63, 0x00}},
        {"", {}},
        {"\xC3\xA9", {0xC3, 0xA9, 0x00}},                      // U+00E9 in modified UTF-8, not converted
        {"caf\xC0\x80", {0x63, 0x61, 0x66, 0xC0, 0x80, 0x00}}, // U+0000 as C0 80 does not end the text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("data " + hex(Bytes(c.data, c.data + strlen(c.data))));
        ASSERT_EQ(write("HKEY_CURRENT_USER", key.path(), "Text", 2, c.data), 1);
        QueriedValue value = readValue(HKEY_CURRENT_USER, key.path(), "Text");
        ASSERT_EQ(value.status, ERROR_SUCCESS);
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(value.bytes, c.stored) << "stored " << hex(value.bytes);
    }
}

TEST_F(WriteRegistryUnderWine, PassesNonAsciiNamesAndDataAsTheirBytes)
{
    // U+00E9 and U+00EF as the JVM's text has them, C3 A9 and C3 AF, in the
    // key path, the value name and the data.
    const std::string path = key.path() + "\\caf\xC3\xA9";
    const std::string name = "na\xC3\xAFve";
    TestKey accented(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(accented.created());
    ASSERT_EQ(write("HKEY_CURRENT_USER", path, name, 2, "\xC3\xA9"), 1);
    QueriedValue value = readValue(HKEY_CURRENT_USER, path, name);
    ASSERT_EQ(value.status, ERROR_SUCCESS) << "found again under the same bytes";
    EXPECT_EQ(value.bytes, (Bytes{0xC3, 0xA9, 0x00}));

    // The registry read the bytes as characters of the ANSI code page: two of
    // them, not the one character they stand for in UTF-8.
    WCHAR wide[16] = {0};
    DWORD size = sizeof wide;
    HKEY open;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, inAnsiCodePage(path).c_str(), 0, KEY_QUERY_VALUE | DLL_REGISTRY_VIEW, &open),
        ERROR_SUCCESS);
    LONG read = RegGetValueW(open, NULL, inAnsiCodePage(name).c_str(), RRF_RT_REG_SZ, NULL, wide, &size);
    RegCloseKey(open);
    ASSERT_EQ(read, ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(wide), inAnsiCodePage("\xC3\xA9")) << "code page " << GetACP();
    EXPECT_NE(std::wstring(wide), std::wstring(L"\u00E9"));
}

// One root of the three, reached through the unnamed value of a key there; the
// empty path is the root itself. A self-test on a user's Windows writes only
// under keys of its own (wine_registry.h), so the rows that write elsewhere,
// and, in a prompt that is not elevated, HKEY_LOCAL_MACHINE's, do not run there.
struct RootCase {
    const char *rootName;
    HKEY root;
    const char *keyName; // perProcess() of it, or nullptr for the root itself
    bool outsideOwnKeys;
    bool needsMachineKeys;
};

void PrintTo(const RootCase &c, std::ostream *out)
{
    *out << c.rootName << (c.keyName == nullptr ? " itself" : "");
}

class WriteRegistryToEachRoot : public WriteRegistryUnderWine, public ::testing::WithParamInterface<RootCase> {};

TEST_P(WriteRegistryToEachRoot, ReachesTheRootAndItsUnnamedValue)
{
    const RootCase &c = GetParam();
    const std::string skipReason = selfTestSkipReason(c.outsideOwnKeys, c.needsMachineKeys);
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
    if (c.keyName == nullptr) {
        const std::string name = perProcess("WendaroWineTest");
        ASSERT_EQ(write(c.rootName, "", name, 2, "x"), 1);
        EXPECT_EQ(readValue(c.root, "", name).bytes, (Bytes{'x', 0}));
        HKEY open;
        if (openKey(c.root, "", KEY_SET_VALUE, &open) == ERROR_SUCCESS) {
            RegDeleteValueA(open, name.c_str());
            RegCloseKey(open);
        }
        return;
    }
    TestKey made(c.root, perProcess(c.keyName));
    ASSERT_TRUE(made.created()) << made.path();
    ASSERT_EQ(write(c.rootName, made.path(), "", 1, "7"), 1);
    EXPECT_EQ(readValue(c.root, made.path(), "").bytes, (Bytes{7, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, WriteRegistryToEachRoot,
    ::testing::Values(RootCase{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, "WendaroWineTest", true, false},
                      RootCase{"HKEY_CURRENT_USER", HKEY_CURRENT_USER, "Software\\Wendaro\\WineTestRoot", false, false},
                      RootCase{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, "Software\\Wendaro\\WineTest", false, true},
                      RootCase{"HKEY_CURRENT_USER", HKEY_CURRENT_USER, nullptr, true, false}));

TEST_F(WriteRegistryUnderWine, SilentFailuresGiveZeroAndWriteNothing)
{
    const std::string readOnlyPath = key.path() + "\\ReadOnly";
    TestKey readOnly(HKEY_CURRENT_USER, readOnlyPath);
    ASSERT_TRUE(readOnly.created());
    // Wine checks a key's access list: a key everyone may only read cannot be
    // opened to set a value.
    ASSERT_TRUE(grantEveryoneOnly(HKEY_CURRENT_USER, readOnlyPath, KEY_READ));
    HKEY probe;
    ASSERT_EQ(openKey(HKEY_CURRENT_USER, readOnlyPath, KEY_SET_VALUE, &probe), ERROR_ACCESS_DENIED);

    const std::string missing = key.path() + "\\Missing";
    const std::string name = perProcess("WendaroWineTest");
    for (const SilentFailureCase &c : allSilentFailures()) {
        SCOPED_TRACE(c.why);
        HKEY root = HKEY_CURRENT_USER; // where the value would have gone
        std::string path = key.path();
        if (c.key == SilentKey::Missing)
            path = missing;
        else if (c.key == SilentKey::ReadOnly)
            path = readOnlyPath;
        else if (c.key == SilentKey::OfOtherRoot) {
            root = c.otherRoot;
            path = c.otherPath;
            ASSERT_TRUE(keyExists(root, path)) << "the other root's key is missing";
        }
        EXPECT_EQ(write(c.rootName, path, name, c.kind, "12"), 0);
        EXPECT_EQ(readValue(root, path, name).status, ERROR_FILE_NOT_FOUND) << "nothing written";
    }
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, missing)) << "a key is never created";
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key.path()), 0u);
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, readOnlyPath), 0u);
}

TEST_F(WriteRegistryUnderWine, WritesToAKeyWhoseAccessListGrantsSetValueOnly)
{
    // Wine enforces a key's access list when the key is opened: everyone may
    // set values here (and change the list back afterwards), nothing more, so
    // a writer that asked for wider access would be refused.
    const std::string path = key.path() + "\\SetValueOnly";
    TestKey setValueOnly(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(setValueOnly.created());
    ASSERT_TRUE(grantEveryoneOnly(HKEY_CURRENT_USER, path, KEY_SET_VALUE | WRITE_DAC));
    const struct {
        const char *access;
        REGSAM mask;
        LONG status;
    } opens[] = {
        {"KEY_SET_VALUE", KEY_SET_VALUE, ERROR_SUCCESS},
        {"KEY_WRITE", KEY_WRITE, ERROR_ACCESS_DENIED},
        {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
    };
    for (const auto &open : opens) {
        SCOPED_TRACE(open.access);
        HKEY probe = NULL;
        LONG status = openKey(HKEY_CURRENT_USER, path, open.mask, &probe);
        if (status == ERROR_SUCCESS)
            RegCloseKey(probe);
        ASSERT_EQ(status, open.status) << "the access list does not hold as this test needs";
    }

    EXPECT_EQ(write("HKEY_CURRENT_USER", path, "Text", 2, "set-value access"), 1);
    EXPECT_EQ(write("HKEY_CURRENT_USER", path, "Number", 1, "7"), 1);

    ASSERT_TRUE(grantEveryoneOnly(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS)) << "to read the values back";
    const std::string text = "set-value access";
    Bytes stored(text.begin(), text.end());
    stored.push_back(0);
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, path, "Text").bytes, stored);
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, path, "Number").bytes, (Bytes{7, 0, 0, 0}));
}

TEST_F(WriteRegistryUnderWine, AMissingTextEndsTheCallWithEveryObtainedTextReleased)
{
    for (int position = 0; position < 4; ++position) {
        for (bool refused : {false, true}) {
            SCOPED_TRACE(std::string(refused ? "text refused" : "null string") + " at position " +
                         std::to_string(position));
            std::vector<jstring> strings = {jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()),
                                            jvm.string("Value"), jvm.string("5")};
            if (refused)
                jvm.refuse(strings[position]);
            else
                strings[position] = nullptr;
            EXPECT_EQ(call(strings[0], strings[1], strings[2], 1, strings[3]), 0);
            // A refused text was asked for; a null string never is.
            std::vector<jstring> asked(strings.begin(), strings.begin() + position + (refused ? 1 : 0));
            EXPECT_EQ(jvm.requestOrder(), asked);
        }
    }
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key.path()), 0u);
}

TEST_F(WriteRegistryUnderWine, TheSameStringInTwoPositionsIsObtainedAndReleasedTwice)
{
    jstring both = jvm.string("Same");
    jstring root = jvm.string("HKEY_CURRENT_USER"), subKey = jvm.string(key.path());
    ASSERT_EQ(call(root, subKey, both, 2, both), 1);
    EXPECT_EQ(jvm.requestOrder(), (std::vector<jstring>{root, subKey, both, both}));
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, key.path(), "Same").bytes, (Bytes{'S', 'a', 'm', 'e', 0}));
}

} // namespace
