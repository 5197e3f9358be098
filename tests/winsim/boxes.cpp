// winsim's messages and message boxes: the system's texts for error codes,
// FormatMessageA and LocalFree over the buffers it hands out, and MessageBoxA,
// recorded and answered OK at once.
#include "world.h"

#include <cstring>

using namespace winsim::inside;

namespace winsim {

void setSystemMessage(DWORD code, const std::string &text)
{
    withWorld([&](World &w) { w.messages.systemTexts[code] = text; });
}

void withholdSystemMessages(bool withhold)
{
    withWorld([withhold](World &w) { w.messages.withheld = withhold; });
}

int outstandingMessageBuffers()
{
    return withWorld([](World &w) { return static_cast<int>(w.messages.buffers.size()); });
}

std::vector<MessageBoxRecord> messageBoxes()
{
    return withWorld([](World &w) { return w.messages.boxes; });
}

} // namespace winsim

extern "C" {

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD, void *)
{
    return serve("FormatMessageA", [&](World &w) -> DWORD {
        Messages &messages = w.messages;
        // Only the form the library uses: the system's text in a buffer allocated here.
        const DWORD supported =
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
        if (flags != supported || buffer == nullptr)
            return 0;
        auto text = messages.systemTexts.find(messageId);
        if (messages.withheld || text == messages.systemTexts.end())
            return 0;
        const std::string &found = text->second;
        std::unique_ptr<char[]> copy(new char[found.size() + 1]);
        std::memcpy(copy.get(), found.c_str(), found.size() + 1);
        *reinterpret_cast<char **>(buffer) = copy.get();
        messages.buffers.emplace(copy.get(), std::move(copy));
        return static_cast<DWORD>(found.size());
    });
}

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    return serve("LocalFree", [&](World &w) -> HLOCAL {
        if (w.messages.buffers.erase(static_cast<char *>(memory)) == 0)
            return memory; // not ours: failure, as Windows reports it
        return nullptr;
    });
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return serve("MessageBoxA", [&](World &w) {
        w.messages.boxes.push_back(winsim::MessageBoxRecord{owner, text != nullptr ? text : "",
                                                            caption != nullptr ? caption : "", type,
                                                            static_cast<int>(w.messages.buffers.size())});
        return IDOK;
    });
}

} // extern "C"
