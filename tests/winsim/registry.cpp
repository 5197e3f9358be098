// winsim's registry: keys under the predefined roots, the values in them, the
// faults a test injects, and RegOpenKeyExA, RegSetValueExA and RegCloseKey
// over them.
#include "world.h"

#include <cstring>

using namespace winsim::inside;

namespace {

// Only these five values may stand as the parent in RegOpenKeyExA. A handle that an earlier open
// returned is not among them, so a subkey is always opened by its full path from a root.
bool isPredefined(HKEY key)
{
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS ||
           key == HKEY_CURRENT_CONFIG;
}

// Folds the path itself, so callers pass it in any case. The pointer leads into the world's map:
// use it only inside the withWorld or serve action that obtained it, since reset() replaces the
// map.
const Key *findKey(const Registry &registry, HKEY root, const std::string &path)
{
    auto key = registry.keys.find(std::make_pair(root, folded(path)));
    return key != registry.keys.end() ? &key->second : nullptr;
}

} // namespace

namespace winsim {

void createKey(HKEY root, const std::string &path, bool writable)
{
    withWorld([&](World &w) {
        std::string key = folded(path);
        // For "Software\Acme\App" this adds "software" and "software\acme". emplace leaves a key
        // that already exists alone, so its values and its writable flag survive.
        for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1))
            w.registry.keys.emplace(std::make_pair(root, key.substr(0, at)), Key());
        // Creates the last key or, when it exists, changes only its flag and keeps its values. A
        // test can therefore make a key read-only after filling it.
        w.registry.keys[std::make_pair(root, key)].writable = writable;
    });
}

bool keyExists(HKEY root, const std::string &path)
{
    // A root needs no entry in the map, hence the separate test for the empty path.
    return withWorld([&](World &w) { return path.empty() || findKey(w.registry, root, path) != nullptr; });
}

// A missing key and a missing value both give nullopt. The value is copied out, so it stays valid
// after the lock is released.
std::optional<StoredValue> storedValue(HKEY root, const std::string &path, const std::string &name)
{
    return withWorld([&](World &w) -> std::optional<StoredValue> {
        const Key *key = findKey(w.registry, root, path);
        if (key == nullptr)
            return std::nullopt;
        auto value = key->values.find(folded(name));
        if (value == key->values.end())
            return std::nullopt;
        return value->second;
    });
}

// Zero means either no such key or a key without values; keyExists tells them apart.
size_t valueCount(HKEY root, const std::string &path)
{
    return withWorld([&](World &w) {
        const Key *key = findKey(w.registry, root, path);
        return key != nullptr ? key->values.size() : 0;
    });
}

void failOpensWith(LONG code)
{
    withWorld([code](World &w) { w.registry.openFault = code; });
}

void failWritesWith(LONG code)
{
    withWorld([code](World &w) { w.registry.writeFault = code; });
}

std::vector<OpenCall> openCalls()
{
    return withWorld([](World &w) { return w.registry.opens; });
}

int writeCallCount()
{
    return withWorld([](World &w) { return w.registry.writes; });
}

int openKeyCount()
{
    return withWorld([](World &w) { return static_cast<int>(w.registry.openKeys.size()); });
}

} // namespace winsim

extern "C" {

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return serve("RegOpenKeyExA", [&](World &w) -> LONG {
        Registry &registry = w.registry;
        std::string path = subKey != nullptr ? subKey : "";
        // Recorded before any check, so openCalls() also lists the opens that are refused below.
        registry.opens.push_back(winsim::OpenCall{key, path, options, access});
        if (registry.openFault != ERROR_SUCCESS)
            return registry.openFault;
        if (!isPredefined(key) || result == nullptr)
            return ERROR_INVALID_HANDLE;
        // A root opened with an empty path skips the lookup and counts as writable.
        bool writable = true;
        if (!path.empty()) {
            const Key *found = findKey(registry, key, path);
            if (found == nullptr)
                return ERROR_FILE_NOT_FOUND;
            writable = found->writable;
        }
        // A read-only key still opens when KEY_SET_VALUE is not requested.
        if ((access & KEY_SET_VALUE) != 0 && !writable)
            return ERROR_ACCESS_DENIED;
        uintptr_t handle = newHandle(w);
        registry.openKeys.emplace(handle, OpenKey{key, folded(path)});
        *result = reinterpret_cast<HKEY>(handle);
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD count)
{
    return serve("RegSetValueExA", [&](World &w) -> LONG {
        Registry &registry = w.registry;
        // Counted first, so writeCallCount() includes refused writes.
        ++registry.writes;
        // Only handles from RegOpenKeyExA are found here: a predefined root passed directly, or a
        // closed handle, is invalid even while a write fault is set.
        auto open = registry.openKeys.find(reinterpret_cast<uintptr_t>(key));
        if (open == registry.openKeys.end())
            return ERROR_INVALID_HANDLE;
        if (registry.writeFault != ERROR_SUCCESS)
            return registry.writeFault;
        if (reserved != 0 || (data == nullptr && count != 0))
            return ERROR_INVALID_PARAMETER;
        // A root opened with an empty path may have no entry yet; operator[] adds it on the first
        // write.
        Key &stored = registry.keys[std::make_pair(open->second.root, open->second.path)];
        // Writing "Path" and then "PATH" leaves one value with the second call's type and bytes.
        // Exactly count bytes are kept, and no terminator is added.
        stored.values[folded(valueName != nullptr ? valueName : "")] =
            winsim::StoredValue{type, std::vector<BYTE>(data, data + count)};
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegCloseKey(HKEY key)
{
    return serve("RegCloseKey", [&](World &w) -> LONG {
        // erase returns 1 for an open handle and 0 for an unknown one, so a second close fails.
        // The key's values stay stored.
        return w.registry.openKeys.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

// The writer measures a string value with it. A pure function: no world, not counted.
int WINAPI lstrlenA(LPCSTR text)
{
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

} // extern "C"
