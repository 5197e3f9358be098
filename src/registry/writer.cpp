// The writer: opens the existing key, stores the encoded value, closes the key,
// and shows the system's description of a write the registry refused.
#include "registry/registry.h"

namespace {

const DWORD SYSTEM_MESSAGE_FLAGS =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

// Appends text at buffer[length], keeping one byte for the terminating zero.
int appendText(char *buffer, int size, int length, const char *text)
{
    while (*text != '\0' && length < size - 1)
        buffer[length++] = *text++;
    buffer[length] = '\0';
    return length;
}

// The information icon in a box captioned "Error" is the documented box
// (docs/user-readme.md, writeRegistry), the one callers' users know: not a slip for
// MB_ICONERROR.
void showRefusedWrite(LONG code)
{
    DWORD errorCode = static_cast<DWORD>(code);
    LPSTR systemText = NULL;
    DWORD length =
        FormatMessageA(SYSTEM_MESSAGE_FLAGS, NULL, errorCode, 0, reinterpret_cast<LPSTR>(&systemText), 0, NULL);
    if (length != 0 && systemText != NULL) {
        MessageBoxA(NULL, systemText, ERROR_CAPTION, MB_OK | MB_ICONINFORMATION);
    } else {
        // The user still learns why, even where the system has no text.
        char ownText[64];
        describeUnknownError(errorCode, ownText, sizeof ownText);
        MessageBoxA(NULL, ownText, ERROR_CAPTION, MB_OK | MB_ICONINFORMATION);
    }
    if (systemText != NULL)
        LocalFree(systemText);
}

} // namespace

int describeUnknownError(DWORD code, char *buffer, int size)
{
    char digits[11];
    int digitCount = 0;
    do {
        digits[digitCount++] = static_cast<char>('0' + code % 10u);
        code /= 10u;
    } while (code != 0);

    int length = appendText(buffer, size, 0, "The registry refused the write (error ");
    while (digitCount > 0 && length < size - 1)
        buffer[length++] = digits[--digitCount];
    return appendText(buffer, size, length, ").");
}

LONG writeRegistryValue(const char *rootName, const char *subKey, const char *valueName, LONG kind, const char *data)
{
    HKEY root = rootKeyFor(rootName);
    if (root == NULL)
        return 0;

    // The key is opened before the kind is looked at: the documented
    // behaviour, under which a call with a kind other than 1 or 2 opens the
    // key, writes nothing and closes it. Checking the kind first would save
    // the open, and change what the registry sees of such a call.
    HKEY key = NULL;
    if (RegOpenKeyExA(root, subKey, 0, WRITE_ACCESS, &key) != ERROR_SUCCESS)
        return 0;

    LONG result = 0;
    EncodedValue value;
    if (encodeValue(kind, data, &value)) {
        LONG status = RegSetValueExA(key, valueName, 0, value.type, value.bytes, value.count);
        if (status == ERROR_SUCCESS)
            result = 1;
        else
            showRefusedWrite(status);
    }
    RegCloseKey(key);
    return result;
}
