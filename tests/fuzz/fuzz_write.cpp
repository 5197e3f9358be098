// Fuzzes whole writeRegistry calls, through the JNI function, against winsim.
//
// Input: seven control bytes, then the texts root, sub key, value name and
// data, separated by zero bytes (a Java text never holds one).
//   byte 0  bits 0-1  fault: none, refused open, refused write, refused write
//                     without system text
//           bit 2     create the sub key under the root before the call
//           bit 3     ... as a key the user may only read
//           bits 4-5  a position (0-3) whose string is disturbed ...
//           bits 6-7  ... not (0, 1), null (2), or refused by the JVM (3)
//   byte 1            which code the fault gives (refusal_codes.h)
//   byte 2            the kind, modulo 4: 1; 2; bytes 3-6 as a little-endian
//                     value; or byte 3 picks a refused kind (kind_cases.h)
//   bytes 3-6         see byte 2
//
// Whatever the input, the call leaves every text released, no key open, no
// message buffer held, at most one box; and its result and the registry are
// what the registry's own answers lead to.
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "kind_cases.h"
#include "refusal_codes.h"
#include "winsim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t CONTROL_BYTES = 7;

std::vector<std::string> texts(const uint8_t *data, size_t size)
{
    std::vector<std::string> result(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            result.emplace_back();
        else
            result.back().push_back(static_cast<char>(data[i]));
    }
    result.resize(4);
    return result;
}

jint kindFrom(const uint8_t *control)
{
    switch (control[2] % 4) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return static_cast<jint>(uint32_t(control[3]) | uint32_t(control[4]) << 8 | uint32_t(control[5]) << 16 |
                                 uint32_t(control[6]) << 24);
    default:
        return REFUSED_KINDS[control[3] % (sizeof REFUSED_KINDS / sizeof *REFUSED_KINDS)];
    }
}

// The root the documentation gives this name, or none: the fuzzer's own
// account, apart from the library's rootKeyFor, so that a fault in that table
// shows here as an open made or missed.
HKEY expectedRootKey(const std::string &name)
{
    if (name == "HKEY_CLASSES_ROOT")
        return HKEY_CLASSES_ROOT;
    if (name == "HKEY_CURRENT_USER")
        return HKEY_CURRENT_USER;
    if (name == "HKEY_LOCAL_MACHINE")
        return HKEY_LOCAL_MACHINE;
    return nullptr;
}

uint8_t lowByteOfNumber(const std::string &text)
{
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos)
        return 0;
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        ++at;
    unsigned low = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        low = (low * 10 + static_cast<unsigned>(text[at] - '0')) % 256;
    return static_cast<uint8_t>(negative ? (256 - low) % 256 : low);
}

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_write: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < CONTROL_BYTES)
        return 0;
    const unsigned fault = data[0] & 3u;
    const bool createKey = (data[0] & 4u) != 0;
    const bool readOnly = (data[0] & 8u) != 0;
    const unsigned disturbed = (data[0] >> 4) & 3u;
    const unsigned disturbance = data[0] >> 6; // 0, 1: none; 2: null; 3: refused
    const LONG code = REFUSAL_CODES[data[1] % (sizeof REFUSAL_CODES / sizeof *REFUSAL_CODES)];
    std::vector<std::string> t = texts(data + CONTROL_BYTES, size - CONTROL_BYTES);
    const std::string &rootName = t[0], &subKey = t[1], &valueName = t[2], &text = t[3];
    const jint kind = kindFrom(data);

    winsim::reset();
    const HKEY root = expectedRootKey(rootName);
    if (createKey && root != nullptr)
        winsim::createKey(root, subKey, !readOnly);
    if (fault == 1)
        winsim::failOpensWith(code);
    if (fault >= 2)
        winsim::failWritesWith(code);
    winsim::withholdSystemMessages(fault == 3);
    const std::string systemText = "Description of " + std::to_string(static_cast<DWORD>(code));
    winsim::setSystemMessage(static_cast<DWORD>(code), systemText);

    // The registry's own answer to the open that the library will make.
    bool opens = false;
    if (root != nullptr) {
        HKEY probe = nullptr;
        opens = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_SET_VALUE, &probe) == ERROR_SUCCESS;
        if (opens)
            RegCloseKey(probe);
    }
    const size_t opensBefore = winsim::openCalls().size();

    FakeJvm jvm;
    jstring strings[4];
    bool present = true;
    for (unsigned position = 0; position < 4; ++position) {
        bool here = position == disturbed && disturbance >= 2;
        strings[position] = here && disturbance == 2 ? nullptr : jvm.string(t[position], here);
        present = present && !here;
    }

    jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
        jvm.env(), nullptr, strings[0], strings[1], strings[2], kind, strings[3]);

    // What every call leaves behind.
    require(result == 0 || result == 1, "result neither 0 nor 1");
    require(jvm.outstanding() == 0, "a text was not released");
    require(jvm.misuses() == 0, "the JVM was misused (a release that did not match its text, or "
                                "GetStringUTFChars with a null string or a pending exception)");
    require(winsim::openKeyCount() == 0, "a key was left open");
    require(winsim::outstandingMessageBuffers() == 0, "a message buffer was not freed");
    std::vector<winsim::MessageBoxRecord> boxes = winsim::messageBoxes();
    require(boxes.size() <= 1, "more than one box");

    // What the registry's answers lead to.
    const bool reachesRoot = present && root != nullptr;
    const size_t opensMade = winsim::openCalls().size() - opensBefore;
    require(opensMade == (reachesRoot ? 1u : 0u), "opens made");
    const bool writes = reachesRoot && opens && (kind == 1 || kind == 2);
    require(winsim::writeCallCount() == (writes ? 1 : 0), "writes made");
    const bool written = writes && fault < 2;
    require(result == (written ? 1 : 0), "result");
    require(boxes.size() == (writes && !written ? 1u : 0u), "boxes shown");
    if (!boxes.empty()) {
        std::string ownText =
            "The registry refused the write (error " + std::to_string(static_cast<DWORD>(code)) + ").";
        require(boxes[0].caption == "Error", "box caption");
        require(boxes[0].owner == nullptr && boxes[0].type == (MB_OK | MB_ICONINFORMATION), "box style");
        require(boxes[0].text == (fault == 3 ? ownText : systemText), "box text");
    }
    if (written) {
        auto value = winsim::storedValue(root, subKey, valueName);
        require(value.has_value(), "written value missing");
        if (kind == 1) {
            require(value->type == REG_DWORD, "number type");
            require(value->bytes == std::vector<BYTE>({lowByteOfNumber(text), 0, 0, 0}), "number bytes");
        } else {
            require(value->type == REG_SZ, "string type");
            require(value->bytes == std::vector<BYTE>(text.begin(), text.end()), "string bytes");
        }
    } else if (root != nullptr) {
        require(winsim::valueCount(root, subKey) == 0, "a value written by a failed call");
    }
    return 0;
}
