// modifiedUtf8 against the bytes a JVM's GetStringUTFChars gives for the same
// Java string, the demo's command line read through it, and the demo's KIND
// read as Java reads an int.
#include "java_arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const std::string &bytes)
{
    std::string text;
    char byte[4];
    for (unsigned char value : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", value);
        text += byte;
    }
    return text;
}

struct Case {
    const char *what;
    std::wstring utf16;
    const char *expected;
};

TEST(ModifiedUtf8, IsWhatTheJvmHandsOut)
{
    const Case cases[] = {
        {"empty", L"", ""},
        {"ASCII", L"Count 42", "43 6F 75 6E 74 20 34 32"},
        {"U+0000 in two bytes", std::wstring(L"a\0b", 3), "61 C0 80 62"},
        {"U+007F, the last one-byte unit", L"\x7F", "7F"},
        {"U+0080, the first two-byte unit", L"\x80", "C2 80"},
        {"e acute", L"h\xE9llo", "68 C3 A9 6C 6C 6F"},
        {"U+07FF, the last two-byte unit", L"\x7FF", "DF BF"},
        {"U+0800, the first three-byte unit", L"\x800", "E0 A0 80"},
        {"euro sign", L"\x20AC", "E2 82 AC"},
        {"U+FFFF", L"\xFFFF", "EF BF BF"},
        {"U+1F600 as two surrogates of three bytes each", L"\xD83D\xDE00", "ED A0 BD ED B8 80"},
        {"a lone high surrogate", L"\xD800", "ED A0 80"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(hex(modifiedUtf8(row.utf16.data(), row.utf16.size())), row.expected);
    }
}

TEST(ReadJavaInt, TakesWhatIntegerParseIntTakesAndNothingElse)
{
    const struct {
        const char *text;
        bool taken;
        int value;
    } cases[] = {
        {"2", true, 2},
        {"+2", true, 2},
        {"-1", true, -1},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"99999999999999999999999", false, 0},
        {" 2", false, 0},
        {"2 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+-2", false, 0},
        {"0x1F", false, 0},
        {"1.5", false, 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string("\"") + row.text + '"');
        int value = 12345;
        EXPECT_EQ(readJavaInt(row.text, &value), row.taken);
        EXPECT_EQ(value, row.taken ? row.value : 12345) << "untouched when refused";
    }
}

// Run with the arguments  héllo  "two words"  U+1F600  (CMake passes them);
// the runner's --gtest_ flags are on the command line too.
TEST(JavaArguments, AreTheUnicodeCommandLineConverted)
{
    std::vector<std::string> arguments;
    for (const std::string &argument : javaArguments()) {
        if (argument.rfind("--gtest_", 0) != 0)
            arguments.push_back(argument);
    }
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(hex(arguments[0]), "68 C3 A9 6C 6C 6F");
    EXPECT_EQ(arguments[1], "two words");
    EXPECT_EQ(hex(arguments[2]), "ED A0 BD ED B8 80");
}

} // namespace
