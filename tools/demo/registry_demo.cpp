// The registry part of the demo: writeRegistry called as the JVM calls it,
// and the value read back with the registry API.
#include "demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const char DEMO_KEY[] = "Software\\Wendaro\\Demo";

const struct {
    const char *name;
    HKEY key;
} ROOTS[] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
};

jint callWriteRegistry(const WendaroNatives &natives, const char *root, const char *subKey, const char *name,
                       jint kind, const char *data)
{
    jint result = natives.writeRegistry(demoEnv(), NULL, javaString(root), javaString(subKey),
                                        javaString(name), kind, javaString(data));
    std::printf("writeRegistry(\"%s\", \"%s\", \"%s\", %ld, \"%s\") = %ld\n", root, subKey, name,
                static_cast<long>(kind), data, static_cast<long>(result));
    return result;
}

const char *typeName(DWORD type)
{
    switch (type) {
    case REG_DWORD:
        return "REG_DWORD";
    case REG_SZ:
        return "REG_SZ";
    default:
        return "another type";
    }
}

// Prints the value as the registry now holds it: type, byte count, bytes.
void showStored(HKEY root, const char *subKey, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        std::printf("  (the key cannot be read back)\n");
        return;
    }
    DWORD type = REG_NONE;
    DWORD count = 0;
    LONG status = RegQueryValueExA(key, name, NULL, &type, NULL, &count);
    std::vector<BYTE> bytes(count + 1, 0);
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key, name, NULL, &type, bytes.data(), &count);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        std::printf("  stored: nothing (error %ld)\n", status);
        return;
    }
    std::printf("  stored: %s, %lu bytes:", typeName(type), count);
    for (DWORD index = 0; index < count; ++index)
        std::printf(" %02X", bytes[index]);
    if (type == REG_DWORD && count == 4)
        std::printf(" (%lu)", bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24);
    if (type == REG_SZ)
        std::printf(" (\"%s\")", reinterpret_cast<const char *>(bytes.data()));
    std::printf("\n");
    // Wendaro.dll counts the text without its terminating zero;
    // RegSetValueExA stores one all the same when the byte after the data is
    // zero, as it is after every Java text.
    if (type == REG_SZ && count > 0 && bytes[count - 1] == 0)
        std::printf("          the final 00 is the registry's own, not Wendaro's\n");
}

void showTexts()
{
    std::printf("Java texts obtained %d, released %d\n", textsObtained(), textsReleased());
}

} // namespace

int runRegistryDemo(const WendaroNatives &natives)
{
    // writeRegistry never creates a key, so the demo makes its own.
    HKEY key;
    LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, DEMO_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        std::printf("Cannot create HKEY_CURRENT_USER\\%s (error %ld)\n", DEMO_KEY, status);
        return 1;
    }
    RegCloseKey(key);
    std::printf("\nDemo key: HKEY_CURRENT_USER\\%s\n\n", DEMO_KEY);

    // A number keeps only its low 8 bits: 300 is stored as 44.
    jint number = callWriteRegistry(natives, "HKEY_CURRENT_USER", DEMO_KEY, "Number", 1, "300");
    showStored(HKEY_CURRENT_USER, DEMO_KEY, "Number");
    jint text = callWriteRegistry(natives, "HKEY_CURRENT_USER", DEMO_KEY, "Text", 2, "Hello from Wendaro");
    showStored(HKEY_CURRENT_USER, DEMO_KEY, "Text");
    // An unknown root is refused silently.
    jint refused = callWriteRegistry(natives, "HKEY_USERS", DEMO_KEY, "Number", 1, "1");
    std::printf("\n");
    showTexts();
    return number == 1 && text == 1 && refused == 0 && textsObtained() == textsReleased() ? 0 : 1;
}

int runWrite(const WendaroNatives &natives, int argc, char **argv)
{
    if (argc != 5) {
        std::printf("usage: wendaro_demo.exe write ROOT KEY NAME KIND DATA\n");
        return 2;
    }
    char *end = NULL;
    long kind = std::strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0') {
        std::printf("KIND must be a whole number (1 number, 2 string), not \"%s\"\n", argv[3]);
        return 2;
    }
    jint result = callWriteRegistry(natives, argv[0], argv[1], argv[2], static_cast<jint>(kind), argv[4]);
    for (const auto &root : ROOTS) {
        if (result == 1 && std::strcmp(root.name, argv[0]) == 0)
            showStored(root.key, argv[1], argv[2]);
    }
    showTexts();
    return result == 1 ? 0 : 1;
}
