// The pure pieces of the writer: root lookup, number reading, value encoding.
#include "kind_cases.h"
#include "number_cases.h"
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Outputs are filled with this byte before a call, so that a field the call
// forgot to set cannot pass by luck.
const unsigned char POISON = 0xA5;

// Filling the raw bytes is only valid while EncodedValue stays trivially copyable. A member such
// as std::string would be corrupted by the memset.
EncodedValue poisonedValue()
{
    EncodedValue value;
    std::memset(&value, POISON, sizeof value);
    return value;
}

TEST(RootLookup, OnlyTheThreeExactNamesSelectARoot)
{
    struct Case {
        const char *name;
        HKEY expected;
    };
    // The near misses each rule out one kind of loose comparison: letter case, blanks on either
    // side, a prefix of a good name, and a good name with something after it.
    const Case cases[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"hkey_local_machine", nullptr},
        {"HKEY_LOCAL_MACHINE ", nullptr},
        {" HKEY_LOCAL_MACHINE", nullptr},
        {"HKEY_LOCAL", nullptr},
        {"HKEY_LOCAL_MACHINEX", nullptr},
        {"HKEY_USERS", nullptr},
        {"HKEY_CURRENT_CONFIG", nullptr},
        {"HKLM", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rootKeyFor(c.name), c.expected) << "root name \"" << c.name << "\"";
}

TEST(NumberReading, ReadsTheLeadingDecimalNumber)
{
    for (const NumberCase &c : NUMBER_CASES)
        EXPECT_EQ(readNumber(c.text), c.number) << "text \"" << c.text << "\"";
}

TEST(NumberReading, BytesOutsideAsciiAreNoWhiteSpace)
{
    // The shared table holds ASCII only (the JVM layer passes it as Java
    // strings); these are the bytes that a locale's white space might take.
    const char *const texts[] = {"\x85"
                                 "42",
                                 "\xA0"
                                 "42",
                                 "\xFF"
                                 "42"};
    for (const char *text : texts)
        EXPECT_EQ(readNumber(text), 0u) << "leading byte 0x" << std::hex
                                        << static_cast<unsigned>(static_cast<unsigned char>(text[0]));
}

TEST(ValueEncoding, KindOneStoresTheLowEightBitsAsAFourByteDword)
{
    for (const NumberCase &c : NUMBER_CASES) {
        SCOPED_TRACE(std::string("text \"") + c.text + '"');
        EncodedValue value = poisonedValue();
        ASSERT_TRUE(encodeValue(1, c.text, &value));
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
        // Asserted before the bytes are read below: a count still holding the poison would send
        // the vector far past the four bytes.
        ASSERT_EQ(value.count, 4u);
        // The pointer refers into the same object, so a copy of an encoded value would still point
        // at the original's number. It has to be used in place while that object lives.
        EXPECT_EQ(value.bytes, value.number) << "the number lives in the value itself";
        EXPECT_EQ(std::vector<BYTE>(value.bytes, value.bytes + value.count),
                  (std::vector<BYTE>{storedLowByte(c), 0, 0, 0}));
    }
}

TEST(ValueEncoding, KindTwoStoresTheTextWithoutItsTerminatingZero)
{
    // Counts are in bytes, not characters: 0 for the empty text, 2 for the accented letter. The
    // last text begins with the two bytes JNI uses for an embedded zero character; they stay as
    // they are, giving a count of 6.
    const char *texts[] = {"abc", "", "\xC3\xA9", "C:\\Program Files\\x", "\xC0\x80tail"};
    for (const char *text : texts) {
        SCOPED_TRACE(std::string("text \"") + text + '"');
        EncodedValue value = poisonedValue();
        ASSERT_TRUE(encodeValue(2, text, &value));
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
        // Since nothing is copied, the text must stay valid for as long as the encoded value is in
        // use.
        EXPECT_EQ(value.bytes, reinterpret_cast<const BYTE *>(text)) << "the text's own bytes, uncopied";
        EXPECT_EQ(value.count, std::string(text).size()) << "length, not length + 1";
    }
}

TEST(ValueEncoding, EveryOtherKindIsRefused)
{
    for (LONG kind : REFUSED_KINDS) {
        EncodedValue value = poisonedValue();
        // Only the return value is pinned. What a refused call leaves in the output is not
        // checked, so callers cannot rely on it.
        EXPECT_FALSE(encodeValue(kind, "1", &value)) << "kind " << kind;
    }
}

TEST(UnknownErrorText, GivesTheCodeInDecimal)
{
    const struct {
        DWORD code;
        const char *text;
    } cases[] = {
        {0, "The registry refused the write (error 0)."},
        {87, "The registry refused the write (error 87)."},
        {4294967295u, "The registry refused the write (error 4294967295)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // The longest sentence, with a ten-digit code, has 50 characters and a terminating zero,
        // so 64 bytes hold each case uncut.
        char buffer[64];
        std::memset(buffer, POISON, sizeof buffer);
        int length = describeUnknownError(c.code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, static_cast<int>(std::string(c.text).size()));
    }
    // Eight bytes leave room for seven characters and the zero. Only the cut text is checked here,
    // not the length returned for it.
    char small[8];
    std::memset(small, POISON, sizeof small);
    describeUnknownError(12345, small, sizeof small);
    EXPECT_STREQ(small, "The reg") << "a short buffer is cut, still terminated";
}

} // namespace
