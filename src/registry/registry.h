// The registry value writer behind writeRegistry: the root table, the reading
// of a number, the encoding of a value and the writer that drives the calls.
#ifndef WENDARO_REGISTRY_H
#define WENDARO_REGISTRY_H

#include <windows.h>

// The access the writer asks for, and the benchmark's raw calls with it. A
// 32-bit process on 64-bit Windows sees the registry's 32-bit view
// (HKLM\Software is Wow6432Node there); the 64-bit DLLs (x64 and ARM64) ask for
// that same view, so that a value they write lands in the very key the 32-bit
// DLL writes, and a program that reads it with either DLL finds it. A key that
// exists only in the 64-bit view is then a missing key to every DLL.
#ifdef _WIN64
const REGSAM WRITE_ACCESS = KEY_SET_VALUE | KEY_WOW64_32KEY;
#else
const REGSAM WRITE_ACCESS = KEY_SET_VALUE;
#endif

// Value kinds the Java caller passes.
const LONG VALUE_KIND_NUMBER = 1;
const LONG VALUE_KIND_STRING = 2;

// The three roots a caller may name, compared byte for byte, case included.
extern const char ROOT_NAME_CLASSES_ROOT[];
extern const char ROOT_NAME_CURRENT_USER[];
extern const char ROOT_NAME_LOCAL_MACHINE[];

// Caption of the box that shows a refused write; the test programs look for
// the box by it.
const char ERROR_CAPTION[] = "Error";

// The predefined root whose name equals rootName exactly, or NULL.
HKEY rootKeyFor(const char *rootName);

// The decimal number at the start of text: white space skipped, one optional
// sign, digits accumulated modulo 2^32, stopped at the first non-digit.
DWORD readNumber(const char *text);

// A value ready for RegSetValueExA. For a number the bytes live in the
// value itself, so it must outlive the write.
struct EncodedValue {
    DWORD type;
    const BYTE *bytes;
    DWORD count;
    BYTE number[4];
};

// Encodes data as the given kind: kind 1 stores the low 8 bits of the number
// as a REG_DWORD, kind 2 the bytes of the text without its terminating zero.
// Returns FALSE for any other kind.
BOOL encodeValue(LONG kind, const char *data, EncodedValue *value);

// Stores one value under an existing key; 1 when written, 0 otherwise. A write
// the registry refuses is shown in a message box before 0 is returned.
LONG writeRegistryValue(const char *rootName, const char *subKey, const char *valueName, LONG kind, const char *data);

// The text shown when the system has no description for a refused write's
// code: "The registry refused the write (error N)." Returns its length.
int describeUnknownError(DWORD code, char *buffer, int size);

#endif
