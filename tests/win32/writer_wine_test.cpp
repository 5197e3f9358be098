// writeRegistry of the real Wendaro.dll under Wine: called through its
// decorated export by a fake JVM, every value read back from Wine's registry,
// and the box of a refused write found, inspected and closed from a second
// thread. Each test makes the keys it needs and removes them.
#include "fake_jvm.h"
#include "wendaro_dll.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef std::vector<BYTE> Bytes;

const char ERROR_BOX_CLASS[] = "#32770";
const char ERROR_BOX_CAPTION[] = "Error";
const int BOX_TEXT_CONTROL = 0xFFFF;
const DWORD SYSTEM_MESSAGE_FLAGS =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

std::string perProcess(const std::string &name)
{
    return name + "-" + std::to_string(GetCurrentProcessId());
}

std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (BYTE byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ' ';
    }
    return text.empty() ? "(no bytes)" : text;
}

struct StoredValue {
    LONG status; // of RegQueryValueExA: ERROR_FILE_NOT_FOUND when absent
    DWORD type;
    Bytes bytes;
};

// What the registry holds, read back with the narrow-character API.
StoredValue readValue(HKEY root, const std::string &path, const std::string &name)
{
    StoredValue value = {ERROR_FILE_NOT_FOUND, REG_NONE, {}};
    HKEY key;
    value.status = RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (value.status != ERROR_SUCCESS)
        return value;
    DWORD count = 0;
    value.status = RegQueryValueExA(key, name.c_str(), NULL, &value.type, NULL, &count);
    if (value.status == ERROR_SUCCESS) {
        value.bytes.resize(count);
        value.status =
            RegQueryValueExA(key, name.c_str(), NULL, &value.type, count ? value.bytes.data() : NULL, &count);
        value.bytes.resize(count);
    }
    RegCloseKey(key);
    return value;
}

DWORD valueCount(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    DWORD values = 0;
    RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return values;
}

bool keyExists(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A key made for one test and removed with everything under it afterwards.
class TestKey
{
public:
    TestKey(HKEY root, const std::string &path) : root_(root), path_(path)
    {
        HKEY key;
        created_ = RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) ==
                   ERROR_SUCCESS;
        if (created_)
            RegCloseKey(key);
    }
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;
    ~TestKey()
    {
        if (!created_)
            return;
        RegDeleteTreeA(root_, path_.c_str());
        RegDeleteKeyA(root_, path_.c_str());
    }
    bool created() const { return created_; }
    const std::string &path() const { return path_; }

private:
    HKEY root_;
    std::string path_;
    bool created_;
};

// Everyone may read the key, nobody may change it.
bool makeReadOnly(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = NULL;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    BYTE aclBuffer[256];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    SECURITY_DESCRIPTOR descriptor;
    bool done = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone) &&
                InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    FreeSid(everyone);
    RegCloseKey(key);
    return done;
}

std::wstring inAnsiCodePage(const std::string &text)
{
    WCHAR wide[512] = {0};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 512);
    return wide;
}

std::string systemText(DWORD code)
{
    LPSTR buffer = NULL;
    DWORD length =
        FormatMessageA(SYSTEM_MESSAGE_FLAGS, NULL, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, NULL);
    std::string text = length ? std::string(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    return text;
}

// What the watcher saw of one "Error" box of this process.
struct BoxSeen {
    HWND box = NULL;
    std::string text;
    HWND owner = NULL;
    HICON icon = NULL;
    int okButtons = 0;
    int otherButtons = 0;
    int boxesOpen = 0;                  // "Error" boxes of this process at the time
    bool callReturnedWhileOpen = false; // the call returned before OK was pressed
    int dismissedAs = 0;                // place in the order of events
};

BOOL CALLBACK inspectChild(HWND child, LPARAM parameter)
{
    BoxSeen *seen = reinterpret_cast<BoxSeen *>(parameter);
    char className[32] = "";
    GetClassNameA(child, className, sizeof className);
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
        seen->icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    if (lstrcmpiA(className, "Button") == 0 && IsWindowVisible(child))
        ++(GetDlgCtrlID(child) == IDOK ? seen->okButtons : seen->otherButtons);
    return TRUE;
}

BOOL CALLBACK collectErrorBox(HWND window, LPARAM parameter)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16] = "", caption[16] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (process == GetCurrentProcessId() && lstrcmpA(className, ERROR_BOX_CLASS) == 0 &&
        lstrcmpA(caption, ERROR_BOX_CAPTION) == 0)
        reinterpret_cast<std::vector<HWND> *>(parameter)->push_back(window);
    return TRUE;
}

// The "Error" boxes of this process (FindWindowA would also find those of
// other test programs on the same desktop).
std::vector<HWND> errorBoxes()
{
    std::vector<HWND> boxes;
    EnumWindows(collectErrorBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

// A second thread that, for as long as it lives, finds every "Error" box of
// this process, inspects it once it is shown, keeps it open for holdMs and
// then presses OK. A box that should never come is closed all the same, so
// that its test fails instead of hanging.
class BoxWatcher
{
public:
    explicit BoxWatcher(DWORD holdMs) : holdMs_(holdMs), thread_([this] { watch(); }) {}
    BoxWatcher(const BoxWatcher &) = delete;
    BoxWatcher &operator=(const BoxWatcher &) = delete;
    ~BoxWatcher()
    {
        stop_ = true;
        thread_.join();
    }

    // Told by the thread that calls the library; returns the call's place in
    // the order of events.
    void callStarts() { callReturned_ = false; }
    int callReturned()
    {
        callReturned_ = true;
        return ++events_;
    }

    // Counted as soon as a box is found: before it can be closed, so before
    // the call that showed it can return.
    int found() const { return found_; }
    std::vector<BoxSeen> seen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void watch()
    {
        std::vector<HWND> handled;
        while (!stop_) {
            for (HWND box : errorBoxes()) {
                if (std::find(handled.begin(), handled.end(), box) != handled.end())
                    continue;
                handled.push_back(box);
                ++found_;
                handle(box);
            }
            Sleep(5);
        }
    }

    void handle(HWND box)
    {
        BoxSeen seen;
        seen.box = box;
        for (int wait = 0; wait < 1000 && IsWindow(box) && !IsWindowVisible(box); ++wait)
            Sleep(5);
        char text[512] = "";
        GetWindowTextA(GetDlgItem(box, BOX_TEXT_CONTROL), text, sizeof text);
        seen.text = text;
        seen.owner = GetWindow(box, GW_OWNER);
        EnumChildWindows(box, inspectChild, reinterpret_cast<LPARAM>(&seen));
        seen.boxesOpen = static_cast<int>(errorBoxes().size());
        Sleep(holdMs_);
        seen.callReturnedWhileOpen = callReturned_;
        seen.dismissedAs = ++events_;
        {
            // Recorded before OK is pressed, as the call may return at once.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
        }
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        for (int wait = 0; wait < 1000 && IsWindow(box); ++wait)
            Sleep(5);
    }

    DWORD holdMs_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> callReturned_{false};
    std::atomic<int> events_{0};
    std::atomic<int> found_{0};
    mutable std::mutex mutex_;
    std::vector<BoxSeen> seen_;
    std::thread thread_;
};

// The world of one test: the DLL loaded by its decorated names, a fake JVM
// and a key of its own under HKEY_CURRENT_USER.
class RegistryWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.loaded()) << dll.problem();
        ASSERT_TRUE(key.created()) << key.path();
    }

    WendaroDll dll;
    FakeJvm jvm;
    TestKey key{HKEY_CURRENT_USER, perProcess("Software\\Wendaro\\WineTest")};
};

// Calls that must show no box: any box is counted, and closed at once.
class WriteRegistryUnderWine : public RegistryWorld
{
protected:
    // One call through the decorated export, checked for what every call
    // must leave behind: the four texts obtained in their order, each one
    // released, and no box.
    jint write(const std::string &root, const std::string &subKey, const std::string &name, jint kind,
               const std::string &data)
    {
        jstring strings[] = {jvm.string(root), jvm.string(subKey), jvm.string(name), jvm.string(data)};
        jint result = call(strings[0], strings[1], strings[2], kind, strings[3]);
        EXPECT_EQ(jvm.obtained(), std::vector<jstring>(strings, strings + 4))
            << "root, sub key, value name and data are obtained, in this order";
        return result;
    }

    jint call(jstring root, jstring subKey, jstring name, jint kind, jstring data)
    {
        jvm.forget();
        boxes.callStarts();
        jint result = dll.writeRegistry(jvm.env(), nullptr, root, subKey, name, kind, data);
        boxes.callReturned();
        EXPECT_TRUE(result == 0 || result == 1) << "result " << result;
        EXPECT_EQ(jvm.outstanding(), 0) << "every text obtained is released";
        EXPECT_EQ(jvm.misuses(), 0);
        EXPECT_EQ(boxes.found(), 0) << "a box was shown";
        return result;
    }

    BoxWatcher boxes{0};
};

TEST_F(WriteRegistryUnderWine, StoresTheLowEightBitsOfTheNumberAsAFourByteDword)
{
    const struct {
        const char *data;
        BYTE stored;
    } cases[] = {
        {"300", 44},        {"-1", 255},   {"255", 255},
        {"256", 0},         {"1000", 232}, {"-129", 127},
        {"  \t+42abc", 42}, {"12.9", 12},  {"0x1F", 0},
        {"abc", 0},         {"", 0},       {"-", 0},
        {"- 5", 0},         {"+-5", 0},    {"99999999999999999999", 255}, // 10^20 - 1 is 255 modulo 256
    };
    // The first number replaces a string value of the same name.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.path().c_str(), "Number", REG_SZ, "text", 5),
              ERROR_SUCCESS);
    for (const auto &c : cases) {
        ASSERT_EQ(write("HKEY_CURRENT_USER", key.path(), "Number", 1, c.data), 1)
            << "data \"" << c.data << '"';
        StoredValue value = readValue(HKEY_CURRENT_USER, key.path(), "Number");
        ASSERT_EQ(value.status, ERROR_SUCCESS);
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD)) << c.data;
        EXPECT_EQ(value.bytes, (Bytes{c.stored, 0, 0, 0}))
            << "data \"" << c.data << "\" stored " << hex(value.bytes);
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
        ASSERT_EQ(write("HKEY_CURRENT_USER", key.path(), "Text", 2, c.data), 1)
            << hex(Bytes(c.data, c.data + strlen(c.data)));
        StoredValue value = readValue(HKEY_CURRENT_USER, key.path(), "Text");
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
    StoredValue value = readValue(HKEY_CURRENT_USER, path, name);
    ASSERT_EQ(value.status, ERROR_SUCCESS) << "found again under the same bytes";
    EXPECT_EQ(value.bytes, (Bytes{0xC3, 0xA9, 0x00}));

    // The registry read the bytes as characters of the ANSI code page: two of
    // them, not the one character they stand for in UTF-8.
    WCHAR wide[16] = {0};
    DWORD size = sizeof wide;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, inAnsiCodePage(path).c_str(), inAnsiCodePage(name).c_str(),
                           RRF_RT_REG_SZ, NULL, wide, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(wide), inAnsiCodePage("\xC3\xA9")) << "code page " << GetACP();
    EXPECT_NE(std::wstring(wide), std::wstring(L"\u00E9"));
}

TEST_F(WriteRegistryUnderWine, ReachesEachRootTheUnnamedValueAndTheRootItself)
{
    const std::string name = perProcess("WendaroWineTest");
    TestKey classes(HKEY_CLASSES_ROOT, perProcess("WendaroWineTest"));
    TestKey machine(HKEY_LOCAL_MACHINE, perProcess("Software\\Wendaro\\WineTest"));
    const struct {
        const char *rootName;
        HKEY root;
        std::string path;
    } cases[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, classes.path()},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, key.path()},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, machine.path()},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(keyExists(c.root, c.path)) << c.rootName;
        ASSERT_EQ(write(c.rootName, c.path, "", 1, "7"), 1) << "the unnamed value under " << c.rootName;
        EXPECT_EQ(readValue(c.root, c.path, "").bytes, (Bytes{7, 0, 0, 0})) << c.rootName;
    }
    // The empty path is the root itself.
    ASSERT_EQ(write("HKEY_CURRENT_USER", "", name, 2, "x"), 1);
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, "", name).bytes, (Bytes{'x', 0}));
    RegDeleteValueA(HKEY_CURRENT_USER, name.c_str());
}

TEST_F(WriteRegistryUnderWine, SilentFailuresGiveZeroAndWriteNothing)
{
    const std::string readOnlyPath = key.path() + "\\ReadOnly";
    TestKey readOnly(HKEY_CURRENT_USER, readOnlyPath);
    ASSERT_TRUE(readOnly.created());
    // Wine checks a key's access list: a key everyone may only read cannot be
    // opened to set a value.
    ASSERT_TRUE(makeReadOnly(HKEY_CURRENT_USER, readOnlyPath));
    HKEY probe;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, readOnlyPath.c_str(), 0, KEY_SET_VALUE, &probe),
              ERROR_ACCESS_DENIED);

    const std::string missing = key.path() + "\\Missing";
    const std::string name = perProcess("WendaroWineTest");
    const struct {
        const char *why;
        const char *rootName;
        std::string path;
        jint kind;
        HKEY root; // where the value would have gone
    } cases[] = {
        {"lower-case root", "hkey_current_user", key.path(), 1, HKEY_CURRENT_USER},
        {"root with a trailing space", "HKEY_CURRENT_USER ", key.path(), 1, HKEY_CURRENT_USER},
        {"root prefix", "HKEY_CURRENT", key.path(), 1, HKEY_CURRENT_USER},
        {"HKEY_USERS is not offered", "HKEY_USERS", ".DEFAULT", 1, HKEY_USERS},
        {"HKEY_CURRENT_CONFIG is not offered", "HKEY_CURRENT_CONFIG", "", 1, HKEY_CURRENT_CONFIG},
        {"missing key", "HKEY_CURRENT_USER", missing, 1, HKEY_CURRENT_USER},
        {"read-only key", "HKEY_CURRENT_USER", readOnlyPath, 2, HKEY_CURRENT_USER},
        {"kind 0", "HKEY_CURRENT_USER", key.path(), 0, HKEY_CURRENT_USER},
        {"kind 3", "HKEY_CURRENT_USER", key.path(), 3, HKEY_CURRENT_USER},
        {"kind -1", "HKEY_CURRENT_USER", key.path(), -1, HKEY_CURRENT_USER},
        {"kind 257 (1 in the low byte)", "HKEY_CURRENT_USER", key.path(), 257, HKEY_CURRENT_USER},
        {"kind 65537 (1 in the low word)", "HKEY_CURRENT_USER", key.path(), 65537, HKEY_CURRENT_USER},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(write(c.rootName, c.path, name, c.kind, "12"), 0) << c.why;
        EXPECT_EQ(readValue(c.root, c.path, name).status, ERROR_FILE_NOT_FOUND)
            << c.why << ": nothing written";
    }
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, missing)) << "a key is never created";
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key.path()), 0u);
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, readOnlyPath), 0u);
}

TEST_F(WriteRegistryUnderWine, AMissingTextEndsTheCallWithEveryObtainedTextReleased)
{
    for (int position = 0; position < 4; ++position) {
        for (bool refused : {false, true}) {
            std::vector<jstring> strings = {jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()),
                                            jvm.string("Value"), jvm.string("5")};
            if (refused)
                jvm.refuse(strings[position]);
            else
                strings[position] = nullptr;
            std::string why = std::string(refused ? "text refused" : "null string") + " at position " +
                              std::to_string(position);
            EXPECT_EQ(call(strings[0], strings[1], strings[2], 1, strings[3]), 0) << why;
            // A refused text was asked for; a null string never is.
            std::vector<jstring> asked(strings.begin(), strings.begin() + position + (refused ? 1 : 0));
            EXPECT_EQ(jvm.obtained(), asked) << why;
        }
    }
    EXPECT_EQ(valueCount(HKEY_CURRENT_USER, key.path()), 0u);
}

TEST_F(WriteRegistryUnderWine, TheSameStringInTwoPositionsIsObtainedAndReleasedTwice)
{
    jstring both = jvm.string("Same");
    jstring root = jvm.string("HKEY_CURRENT_USER"), subKey = jvm.string(key.path());
    ASSERT_EQ(call(root, subKey, both, 2, both), 1);
    EXPECT_EQ(jvm.obtained(), (std::vector<jstring>{root, subKey, both, both}));
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, key.path(), "Same").bytes, (Bytes{'S', 'a', 'm', 'e', 0}));
}

class RefusedWriteUnderWine : public RegistryWorld
{
};

TEST_F(RefusedWriteUnderWine, ShowsOneUnownedInformationBoxWithTheSystemTextAndGivesZeroOnceItIsClosed)
{
    // Wine refuses a value name this long: the same call the library makes.
    const std::string longName(20000, 'N');
    HKEY open;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_SET_VALUE, &open), ERROR_SUCCESS);
    LONG refusal =
        RegSetValueExA(open, longName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>("data"), 4);
    RegCloseKey(open);
    ASSERT_EQ(refusal, ERROR_INVALID_PARAMETER);
    const std::string expectedText = systemText(refusal);
    ASSERT_FALSE(expectedText.empty());

    const DWORD holdMs = 300;
    BoxWatcher watcher(holdMs);
    jstring strings[] = {jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()), jvm.string(longName),
                         jvm.string("data")};
    DWORD startedAt = GetTickCount();
    watcher.callStarts();
    jint result = dll.writeRegistry(jvm.env(), nullptr, strings[0], strings[1], strings[2], 2, strings[3]);
    int returnedAs = watcher.callReturned();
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

// Loading and unloading run nothing of the library's own; threads that start
// and end while it is loaded (DLL_THREAD_ATTACH, DLL_THREAD_DETACH) and one
// that outlives it come and go as without it.
DWORD WINAPI callOnce(LPVOID parameter)
{
    WriteRegistryFunction writeRegistry = reinterpret_cast<WriteRegistryFunction>(parameter);
    FakeJvm jvm;
    jint result = writeRegistry(jvm.env(), nullptr, jvm.string("HKEY_NOWHERE"), jvm.string("Software"),
                                jvm.string("Value"), 1, jvm.string("1"));
    return result == 0 && jvm.outstanding() == 0 && jvm.obtained().size() == 4 ? 0 : 1;
}

DWORD WINAPI waitForEvent(LPVOID event)
{
    return WaitForSingleObject(event, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

DWORD finish(HANDLE thread)
{
    DWORD code = 99;
    if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0)
        GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

TEST(WendaroDllMain, LoadsAndUnloadsAndLetsThreadsComeAndGo)
{
    ASSERT_EQ(GetModuleHandleA("Wendaro.dll"), static_cast<HMODULE>(NULL)) << "nothing else holds it";
    for (int round = 0; round < 3; ++round) {
        HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE before = CreateThread(NULL, 0, waitForEvent, event, 0, NULL);

        HMODULE first = LoadLibraryA(wendaroPath().c_str());
        ASSERT_NE(first, static_cast<HMODULE>(NULL)) << "error " << GetLastError();
        EXPECT_EQ(LoadLibraryA(wendaroPath().c_str()), first);
        FARPROC writeRegistry = GetProcAddress(first, WRITE_REGISTRY_EXPORT);
        ASSERT_NE(writeRegistry, nullptr);

        std::vector<HANDLE> during;
        for (int thread = 0; thread < 4; ++thread)
            during.push_back(
                CreateThread(NULL, 0, callOnce, reinterpret_cast<LPVOID>(writeRegistry), 0, NULL));
        for (HANDLE thread : during)
            EXPECT_EQ(finish(thread), 0u) << "round " << round;

        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_EQ(GetModuleHandleA("Wendaro.dll"), static_cast<HMODULE>(NULL)) << "unloaded";
        SetEvent(event);
        EXPECT_EQ(finish(before), 0u) << "a thread that began before the load ends after the unload";
        CloseHandle(event);
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    setWendaroPath(argc, argv);
    return RUN_ALL_TESTS();
}
