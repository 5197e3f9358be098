// The registry part of the demo: writeRegistry called as the JVM calls it,
// and the value read back with the registry API.
#include "demo.h"
#include "error_box_watcher.h"
#include "java_arguments.h"
#include "wine_registry.h"
#include "zero_causes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char DEMO_KEY[] = "Software\\Wendaro\\Demo";
// "Héllo from Wendaro" as a JVM hands it over: é in modified UTF-8.
const char DEMO_TEXT[] = "H\xC3\xA9llo from Wendaro";
const DWORD BOX_PRESS_DELAY_MS = 5000;

std::string hexBytes(const unsigned char *bytes, size_t count)
{
    std::string text;
    char byte[4];
    for (size_t index = 0; index < count; ++index) {
        std::snprintf(byte, sizeof byte, " %02X", bytes[index]);
        text += byte;
    }
    return text;
}

bool hasNonAscii(const std::string &text)
{
    for (unsigned char byte : text) {
        if (byte >= 0x80)
            return true;
    }
    return false;
}

// The bytes as Windows reads them, in the ANSI code page, printed in UTF-8
// for the terminal.
std::string asAnsiText(const char *bytes, int count)
{
    std::wstring wide(count, L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, bytes, count, &wide[0], count));
    std::string utf8(wide.size() * 3, '\0');
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0],
                                    static_cast<int>(utf8.size()), NULL, NULL));
    return utf8;
}

struct BoxWatch {
    HANDLE done;
    bool boxShown; // read once the watching thread has ended
};

// Under Xvfb nobody can press the box's OK button: once it is open, this says
// so, shows its text and presses OK after a while, as a user would.
void watchForErrorBox(BoxWatch *watch)
{
    while (WaitForSingleObject(watch->done, 100) == WAIT_TIMEOUT) {
        std::vector<HWND> boxes = errorBoxes();
        if (boxes.empty())
            continue;
        HWND box = boxes.front();
        watch->boxShown = true;
        std::string text = boxText(box);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        std::printf("  The registry refused the write: a message box captioned \"Error\" is open. It says:\n"
                    "    %s\n"
                    "  writeRegistry waits until the box is closed. Nobody can press its OK button on this\n"
                    "  invisible display, so the demo presses it in %lu seconds (Ctrl+C ends the whole demo).\n",
                    text.c_str(), BOX_PRESS_DELAY_MS / 1000);
        std::fflush(stdout);
        if (WaitForSingleObject(watch->done, BOX_PRESS_DELAY_MS) != WAIT_TIMEOUT)
            return;
        std::printf("  The demo presses OK.\n");
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        WaitForSingleObject(watch->done, INFINITE);
        return;
    }
}

// An argument as printed: a long one is cut, so that no line grows past a
// screen's width.
std::string shown(const std::string &text)
{
    size_t limit = 40;
    if (text.size() <= limit)
        return text;
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return text.substr(0, limit) + "...(" + std::to_string(text.size()) + " bytes)";
}

// One call as the JVM makes it, and its result with the reason for a 0. Gives
// the result; *explained is false when a 0 has none of the documented causes.
jint callWriteRegistry(const WendaroDll &wendaro, const char *root, const char *subKey, const char *name, jint kind,
                       const std::string &data, bool *explained = nullptr)
{
    std::printf("writeRegistry(\"%s\", \"%s\", \"%s\", %ld, \"%s\")\n", shown(root).c_str(), shown(subKey).c_str(),
                shown(name).c_str(), static_cast<long>(kind), shown(data).c_str());
    if (hasNonAscii(data) && data.size() <= 40) {
        std::printf("  the data as Java hands it over, in modified UTF-8:%s\n",
                    hexBytes(reinterpret_cast<const unsigned char *>(data.data()), data.size()).c_str());
    }
    std::fflush(stdout);
    // Looked for before the call: the key as the library finds it.
    const std::vector<FoundCause> causes = zeroCauses(root, subKey, kind);
    BoxWatch watch = {CreateEventA(NULL, TRUE, FALSE, NULL), false};
    std::thread watcher(watchForErrorBox, &watch);
    jint result = wendaro.writeRegistry(demoEnv(), NULL, javaString(root), javaString(subKey), javaString(name), kind,
                                        javaString(data.c_str()));
    SetEvent(watch.done);
    watcher.join();
    CloseHandle(watch.done);
    std::printf("  = %ld\n", static_cast<long>(result));
    bool asDocumented = true;
    if (result == 1 && !causes.empty()) {
        std::printf("  1, although %s: not as documented\n", causes.front().sentence.c_str());
        asDocumented = false;
    }
    if (result == 0) {
        // The library tells nothing more; these are the documented reasons.
        if (watch.boxShown)
            std::printf("  0: the registry refused the write, as the box said; nothing written\n");
        for (const FoundCause &found : causes)
            std::printf("  0: %s\n", found.sentence.c_str());
        if (!watch.boxShown && causes.empty()) {
            std::printf("  0, and none of the documented causes applies: not as documented\n");
            asDocumented = false;
        }
    }
    if (explained != nullptr)
        *explained = asDocumented;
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

// Prints the value as the registry now holds it; its last line is the type,
// byte count and bytes.
void showStored(HKEY root, const char *subKey, const char *name)
{
    HKEY key;
    // In the view the DLL wrote: a 64-bit demo would otherwise look in
    // HKLM\Software, not in the Wow6432Node where the 64-bit DLL writes.
    if (openKey(root, subKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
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
    const char *text = reinterpret_cast<const char *>(bytes.data());
    if (type == REG_DWORD && count == 4) {
        std::printf("  read back: the number %lu\n",
                    bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24);
    }
    if (type == REG_SZ) {
        std::printf("  read back: \"%s\"\n", asAnsiText(text, static_cast<int>(std::strlen(text))).c_str());
        if (hasNonAscii(text)) {
            std::printf("  the bytes are Java's, unchanged; Windows reads them in its ANSI code page (%u),\n"
                        "  so other programs see the text above, not the one Java passed\n",
                        GetACP());
        }
        // Wendaro.dll counts the text without its terminating zero;
        // RegSetValueExA stores one all the same when the byte after the data
        // is zero, as it is after every Java text.
        if (count > 0 && bytes[count - 1] == 0)
            std::printf("  the final 00 below is the registry's own, not Wendaro's\n");
    }
    std::printf("  stored: %s, %lu bytes:%s\n", typeName(type), count, hexBytes(bytes.data(), count).c_str());
}

void showTexts(int calls)
{
    std::printf("Java texts obtained %d, released %d\n", textsObtained(), textsReleased());
    std::printf("  Wendaro.dll asked the JVM for the text of each of the 4 strings of %s (%d texts)\n"
                "  and gave every one back before returning, on every path: it keeps no Java text.\n",
                calls == 1 ? "the call" : "every call", 4 * calls);
}

// writeRegistry never creates a key, so the demo makes its own (each Wine
// session of the demo starts from a fresh registry).
bool makeDemoKey()
{
    HKEY key;
    LONG status =
        RegCreateKeyExA(HKEY_CURRENT_USER, DEMO_KEY, 0, NULL, 0, KEY_ALL_ACCESS | DLL_REGISTRY_VIEW, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        std::printf("Cannot create HKEY_CURRENT_USER\\%s (error %ld)\n", DEMO_KEY, status);
        return false;
    }
    RegCloseKey(key);
    return true;
}

} // namespace

int runRegistryDemo(const WendaroDll &wendaro)
{
    if (!makeDemoKey())
        return 1;
    std::printf("\nDemo key: HKEY_CURRENT_USER\\%s\n\n", DEMO_KEY);

    jint number = callWriteRegistry(wendaro, "HKEY_CURRENT_USER", DEMO_KEY, "Number", 1, "300");
    std::printf("  kind 1 keeps the number's low 8 bits: 300 is stored as 44\n");
    showStored(HKEY_CURRENT_USER, DEMO_KEY, "Number");
    std::printf("\n");
    jint text = callWriteRegistry(wendaro, "HKEY_CURRENT_USER", DEMO_KEY, "Text", 2, DEMO_TEXT);
    showStored(HKEY_CURRENT_USER, DEMO_KEY, "Text");
    std::printf("\n");
    // HKEY_USERS is a root of the registry, but not one that writeRegistry takes.
    bool explained = false;
    jint refused = callWriteRegistry(wendaro, "HKEY_USERS", DEMO_KEY, "Number", 1, "1", &explained);
    std::printf("\n");
    showTexts(3);
    return number == 1 && text == 1 && refused == 0 && explained && textsObtained() == textsReleased() ? 0 : 1;
}

bool checkWriteArguments(const std::vector<std::string> &arguments)
{
    int kind = 0;
    if (!readJavaInt(arguments[3], &kind)) {
        std::printf("demo: KIND must be a Java int, digits with an optional sign from -2147483648 to 2147483647 "
                    "(1 a number, 2 a string), not \"%s\"; scripts/demo.sh --help tells more\n",
                    arguments[3].c_str());
        return false;
    }
    return true;
}

int runWrite(const WendaroDll &wendaro, const std::vector<std::string> &arguments)
{
    int kind = 0;
    if (!readJavaInt(arguments[3], &kind))
        return 2; // checkWriteArguments has refused it before the DLL was loaded
    if (!makeDemoKey())
        return 1;
    std::printf("(The demo has made its key HKEY_CURRENT_USER\\%s; any other key must exist.)\n", DEMO_KEY);
    const char *root = arguments[0].c_str();
    const char *subKey = arguments[1].c_str();
    const char *name = arguments[2].c_str();
    jint result = callWriteRegistry(wendaro, root, subKey, name, kind, arguments[4]);
    showTexts(1);
    if (result == 1 && offeredRootKey(root) != NULL)
        showStored(offeredRootKey(root), subKey, name);
    return result == 1 ? 0 : 1;
}
