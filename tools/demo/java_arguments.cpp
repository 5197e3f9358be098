/*
 * Turns the process's Unicode command line into the byte strings a JVM would hand to native code,
 * and parses decimal ints by Java's rules. Windows splits the line into words, and each word is
 * then converted one UTF-16 unit at a time. A failed split gives an empty list, the same as a run
 * without arguments.
 */
#include "java_arguments.h"

#include <windows.h>

#include <shellapi.h>

std::string modifiedUtf8(const wchar_t *text, size_t length)
{
    std::string bytes;
    for (size_t index = 0; index < length; ++index) {
        unsigned unit = static_cast<unsigned short>(text[index]);
        // Zero is kept out of this branch and takes two bytes below, so the result never holds a
        // null byte that would end a C string early.
        if (unit != 0 && unit < 0x80) {
            bytes += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
            bytes += static_cast<char>(0xC0 | unit >> 6);
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | unit >> 12);
            bytes += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return bytes;
}

std::vector<std::string> javaArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == NULL)
        return arguments;
    for (int index = 1; index < count; ++index)
        arguments.push_back(modifiedUtf8(words[index], lstrlenW(words[index])));
    // The array and its strings are one allocation, so this single call frees both, and only after
    // every word has been converted.
    LocalFree(words);
    return arguments;
}

bool readJavaInt(const std::string &text, int *value)
{
    const bool negative = !text.empty() && text[0] == '-';
    size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (at == text.size())
        return false;
    // 2^31 is the magnitude of the least int; anything above it is out.
    const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
    unsigned long long magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[at] - '0');
        // Checked after each digit, so the magnitude is at most 2^31 before the next
        // multiplication and cannot overflow 64 bits, however long the text.
        if (magnitude > limit)
            return false;
    }
    *value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return true;
}
