// The texts that writeRegistry reads as a number (kind 1), with the number
// they read as. Every layer that reads or stores a number runs this one
// table: the number reading and the value encoding (tests/unit/values_test.cpp),
// whole calls against winsim (tests/unit/writer_test.cpp), the host library in
// a real JVM (tests/jvm, through libwinsim_jni.so) and the real DLL under Wine
// (tests/windows/writer_wine_test.cpp).
#ifndef WENDARO_TESTS_CASES_NUMBER_CASES_H
#define WENDARO_TESTS_CASES_NUMBER_CASES_H

#include <cstdint>

struct NumberCase {
    const char *text;
    uint32_t number; // white space skipped, one sign, digits modulo 2^32
};

// What kind 1 stores: the number's low 8 bits, the first of the four bytes
// of a REG_DWORD whose other three are zero.
inline uint8_t storedLowByte(const NumberCase &c)
{
    return static_cast<uint8_t>(c.number & 0xFFu);
}

const NumberCase NUMBER_CASES[] = {
    {"300", 300u},
    {"-1", 0xFFFFFFFFu},
    {"255", 255u},
    {"256", 256u},
    {"1000", 1000u},
    {"-129", 0u - 129u},
    {"  \t+42abc", 42u},
    {" +42abc", 42u},
    {"12.9", 12u},
    {"0x1F", 0u},
    {"abc", 0u},
    {"", 0u},
    {"-", 0u},
    {"+", 0u},
    {"- 5", 0u},
    {"+-5", 0u},
    {"--5", 0u},
    {"007", 7u},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0u},
    {"4294967297", 1u},
    {"2147483648", 0x80000000u},
    {"-2147483648", 0x80000000u},
    {"5 6", 5u},
    {"99999999999999999999", 0x630FFFFFu}, // 10^20 - 1 modulo 2^32
    // 10^40 + 123: 10^40 is a multiple of 2^32, so modulo 2^32 only 123 is left.
    {"10000000000000000000000000000000000000123", 123u},
    {"-10000000000000000000000000000000000000123", 0u - 123u},
    // Exactly six bytes are white space: tab, line feed, vertical tab, form
    // feed, carriage return and space; their neighbours are not.
    {"\t42", 42u},
    {"\n42", 42u},
    {"\v42", 42u},
    {"\f42", 42u},
    {"\r42", 42u},
    {" 42", 42u},
    {"\x01"
     "42",
     0u},
    {"\x08"
     "42",
     0u},
    {"\x0E"
     "42",
     0u},
    {"\x1F"
     "42",
     0u},
    {"!42", 0u},
    {"\x7F"
     "42",
     0u},
};

#endif
