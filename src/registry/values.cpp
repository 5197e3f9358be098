// The pure pieces of the writer: which root a name selects, and which type
// and bytes a value kind and data text become. No platform call but lstrlenA.
#include "registry/registry.h"

const char ROOT_NAME_CLASSES_ROOT[] = "HKEY_CLASSES_ROOT";
const char ROOT_NAME_CURRENT_USER[] = "HKEY_CURRENT_USER";
const char ROOT_NAME_LOCAL_MACHINE[] = "HKEY_LOCAL_MACHINE";

namespace {

BOOL sameText(const char *left, const char *right)
{
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

BOOL isWhiteSpace(unsigned char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

} // namespace

HKEY rootKeyFor(const char *rootName)
{
    if (sameText(rootName, ROOT_NAME_CLASSES_ROOT))
        return HKEY_CLASSES_ROOT;
    if (sameText(rootName, ROOT_NAME_CURRENT_USER))
        return HKEY_CURRENT_USER;
    if (sameText(rootName, ROOT_NAME_LOCAL_MACHINE))
        return HKEY_LOCAL_MACHINE;
    return NULL;
}

DWORD readNumber(const char *text)
{
    const unsigned char *next = reinterpret_cast<const unsigned char *>(text);
    while (isWhiteSpace(*next))
        ++next;

    BOOL negative = FALSE;
    if (*next == '+' || *next == '-') {
        negative = *next == '-';
        ++next;
    }

    // Unsigned, so that a digit run beyond 32 bits wraps instead of overflowing.
    DWORD number = 0;
    while (*next >= '0' && *next <= '9') {
        number = number * 10u + static_cast<DWORD>(*next - '0');
        ++next;
    }
    return negative ? 0u - number : number;
}

BOOL encodeValue(LONG kind, const char *data, EncodedValue *value)
{
    if (kind == VALUE_KIND_NUMBER) {
        // Only the low 8 bits are kept, as a DWORD between 0 and 255,
        // little-endian: the documented behaviour (docs/user-readme.md,
        // writeRegistry), not a slip for the whole number.
        value->number[0] = static_cast<BYTE>(readNumber(data) & 0xFFu);
        value->number[1] = 0;
        value->number[2] = 0;
        value->number[3] = 0;
        value->type = REG_DWORD;
        value->bytes = value->number;
        value->count = sizeof value->number;
        return TRUE;
    }
    if (kind == VALUE_KIND_STRING) {
        // The count leaves out the terminating zero.
        value->type = REG_SZ;
        value->bytes = reinterpret_cast<const BYTE *>(data);
        value->count = static_cast<DWORD>(lstrlenA(data));
        return TRUE;
    }
    return FALSE;
}
