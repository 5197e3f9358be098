// Fuzzes the reading of a number and the encoding of a value against a model
// of our own: the digit run is reduced digit by digit, modulo 256 for the byte
// that is stored and modulo 2^32 for the number read, however long the run.
// Any difference aborts, which libFuzzer reports as a crash with the input.
#include "registry/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Expected {
    uint32_t number; // modulo 2^32
    uint8_t stored;  // modulo 256
};

bool isSkipped(unsigned char byte)
{
    switch (byte) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
        return true;
    default:
        return false;
    }
}

Expected model(const std::string &text)
{
    size_t at = 0;
    while (at < text.size() && isSkipped(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const uint64_t wrap = uint64_t(1) << 32;
    uint64_t number = 0;
    unsigned stored = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        number = (number * 10 + digit) % wrap;
        stored = (stored * 10 + digit) % 256;
    }
    if (negative) {
        number = (wrap - number) % wrap;
        stored = (256 - stored) % 256;
    }
    return Expected{static_cast<uint32_t>(number), static_cast<uint8_t>(stored)};
}

[[noreturn]] void mismatch(const char *what, const std::string &text, unsigned long got, unsigned long wanted)
{
    std::fprintf(stderr, "%s: got %lu, wanted %lu, for %zu bytes:", what, got, wanted, text.size());
    for (unsigned char byte : text)
        std::fprintf(stderr, " %02X", byte);
    std::fprintf(stderr, "\n");
    std::abort();
}

void check(bool ok, const char *what, const std::string &text, unsigned long got, unsigned long wanted)
{
    if (!ok)
        mismatch(what, text, got, wanted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A Java text ends at its first zero byte; the copy gives it its terminator.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    const Expected expected = model(text);

    DWORD number = readNumber(text.c_str());
    check(number == expected.number, "readNumber", text, number, expected.number);

    EncodedValue value;
    std::memset(&value, 0xA5, sizeof value);
    check(encodeValue(VALUE_KIND_NUMBER, text.c_str(), &value) == TRUE, "kind 1 accepted", text, 0, 1);
    check(value.type == REG_DWORD, "kind 1 type", text, value.type, REG_DWORD);
    check(value.count == 4, "kind 1 count", text, value.count, 4);
    check(value.bytes == value.number, "kind 1 bytes live in the value", text, 0, 0);
    check(value.number[0] == expected.stored, "kind 1 byte 0", text, value.number[0], expected.stored);
    for (int i = 1; i < 4; ++i)
        check(value.number[i] == 0, "kind 1 high bytes", text, value.number[i], 0);

    check(encodeValue(VALUE_KIND_STRING, text.c_str(), &value) == TRUE, "kind 2 accepted", text, 0, 1);
    check(value.type == REG_SZ, "kind 2 type", text, value.type, REG_SZ);
    check(value.count == text.size(), "kind 2 count", text, value.count, text.size());
    check(value.bytes == reinterpret_cast<const BYTE *>(text.c_str()), "kind 2 bytes are the text", text, 0, 0);

    // Any other kind, here the input's first four bytes, is refused.
    LONG kind = 0;
    std::memcpy(&kind, data, size < sizeof kind ? size : sizeof kind);
    if (kind != VALUE_KIND_NUMBER && kind != VALUE_KIND_STRING)
        check(encodeValue(kind, text.c_str(), &value) == FALSE, "other kind refused", text, kind, 0);

    // The same texts as root names: only the three names, exactly.
    HKEY root = rootKeyFor(text.c_str());
    HKEY wanted = text == "HKEY_CLASSES_ROOT"    ? HKEY_CLASSES_ROOT
                  : text == "HKEY_CURRENT_USER"  ? HKEY_CURRENT_USER
                  : text == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE
                                                 : nullptr;
    check(root == wanted, "rootKeyFor", text, reinterpret_cast<uintptr_t>(root), reinterpret_cast<uintptr_t>(wanted));
    return 0;
}
