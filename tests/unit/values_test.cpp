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

TEST(NumberReading, SkipsExactlyTheSixWhiteSpaceBytes)
{
    // Starts at 1 because a zero byte would end the text before the 42.
    for (int byte = 1; byte < 256; ++byte) {
        std::string text = std::string(1, static_cast<char>(byte)) + "42";
        bool whiteSpace = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
        // A digit joins the number: '3' gives "342", so 3 * 100 + 42. A minus wraps to 4294967254.
        // Any other byte stops the reading before the 42 and gives 0, including bytes from 0x80
        // up, which are negative where char is signed and which some locales count as blanks.
        DWORD expected = whiteSpace || byte == '+'    ? 42u
                         : byte == '-'                ? 0u - 42u
                         : byte >= '0' && byte <= '9' ? (byte - '0') * 100u + 42u
                                                      : 0u;
        EXPECT_EQ(readNumber(text.c_str()), expected) << "leading byte 0x" << std::hex << byte;
    }
}

TEST(NumberReading, ADigitRunFarBeyond32BitsKeepsItsValueModulo2To32)
{
    // 10^40 + 123 = 123 modulo 256 only in the low byte; modulo 2^32 the
    // value is 10^40 mod 2^32 + 123, computed digit by digit here.
    std::string digits = "1" + std::string(37, '0') + "123";
    // The remainder stays below 2^32 before each step, so multiplying by 10 and adding a digit
    // cannot overflow 64 bits. It ends at 123, because 10^40 is a multiple of 2^40 and so vanishes
    // modulo 2^32. A reader that clamps at the largest value fails here, and the negated text must
    // give 4294967173.
    unsigned long long model = 0;
    for (char d : digits)
        model = (model * 10 + static_cast<unsigned>(d - '0')) % 4294967296ull;
    EXPECT_EQ(readNumber(digits.c_str()), static_cast<DWORD>(model));
    EXPECT_EQ(readNumber(("-" + digits).c_str()), static_cast<DWORD>(0u - static_cast<DWORD>(model)));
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
