#include "wine_registry.h"

#include <cstdlib>

namespace {

bool isRunName(const std::string &run)
{
    if (run.empty() || run.size() > 64)
        return false;
    for (char c : run)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

std::string readSelfTestKey()
{
    const char *setting = std::getenv(SELF_TEST_KEY_VARIABLE);
    const std::string prefix = std::string(SELF_TEST_KEYS) + "\\";
    if (setting == nullptr)
        return "";
    const std::string key = setting;
    if (key.compare(0, prefix.size(), prefix) != 0 || !isRunName(key.substr(prefix.size())))
        return "";
    return key;
}

} // namespace

const std::string &selfTestKey()
{
    static const std::string key = readSelfTestKey();
    return key;
}

std::string perProcess(const std::string &name)
{
    const std::string software = "Software\\";
    std::string placed = name;
    if (!selfTestKey().empty() && name.compare(0, software.size(), software) == 0)
        placed = selfTestKey() + "\\" + name.substr(software.size());
    return placed + "-" + std::to_string(GetCurrentProcessId());
}

std::string selfTestSkipReason(bool outsideOwnKeys, bool needsMachineKeys)
{
    if (selfTestKey().empty())
        return "";
    if (outsideOwnKeys)
        return SELF_TEST_LEFT_OUT_REASON;
    if (needsMachineKeys && !keyExists(HKEY_LOCAL_MACHINE, selfTestKey()))
        return "needs HKEY_LOCAL_MACHINE, which only an elevated prompt (Run as administrator) may write";
    return "";
}

std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (BYTE byte : bytes) {
        // The high four bits come first: 0xA5 gives digits[10] and digits[5], so "A5 ".
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ' ';
    }
    return text.empty() ? "(no bytes)" : text;
}

LONG openKey(HKEY root, const std::string &path, REGSAM access, HKEY *key, REGSAM view)
{
    // The view is a flag within the access mask, so it is simply combined with the rights; a view
    // of 0 leaves them unchanged.
    return RegOpenKeyExA(root, path.c_str(), 0, access | view, key);
}

void deleteKeyTree(HKEY root, const std::string &path, REGSAM view)
{
    // RegDeleteTreeA takes no view: the tree is emptied through a key opened
    // in the view, then the key itself goes with RegDeleteKeyExA.
    HKEY key;
    if (openKey(root, path, KEY_ALL_ACCESS, &key, view) != ERROR_SUCCESS)
        return;
    RegDeleteTreeA(key, NULL);
    RegCloseKey(key);
    RegDeleteKeyExA(root, path.c_str(), view, 0);
}

QueriedValue readValue(HKEY root, const std::string &path, const std::string &name, REGSAM view)
{
    QueriedValue value = {ERROR_FILE_NOT_FOUND, REG_NONE, {}};
    HKEY key;
    value.status = openKey(root, path, KEY_QUERY_VALUE, &key, view);
    if (value.status != ERROR_SUCCESS)
        return value;
    DWORD count = 0;
    // Without a data buffer the call only reports the size in count; an absent value ends here
    // with its error in status and no bytes.
    value.status = RegQueryValueExA(key, name.c_str(), NULL, NULL, NULL, &count);
    if (value.status == ERROR_SUCCESS) {
        // One byte more than announced, to see that the read stops at count.
        value.bytes.assign(count + 1, POISON);
        value.type = 0xA5A5A5A5u;
        value.status = RegQueryValueExA(key, name.c_str(), NULL, &value.type, value.bytes.data(), &count);
        // count now holds the size the call returned, so the extra byte goes: a 3-byte value is
        // read into 4 bytes and cut back to 3, and an empty one ends with none.
        value.bytes.resize(count);
    }
    RegCloseKey(key);
    return value;
}

DWORD valueCount(HKEY root, const std::string &path, REGSAM view)
{
    HKEY key;
    if (openKey(root, path, KEY_QUERY_VALUE, &key, view) != ERROR_SUCCESS)
        return UNKNOWN_VALUE_COUNT;
    DWORD values = UNKNOWN_VALUE_COUNT;
    // Set again on failure, so that nothing the call may have left there is taken for a count.
    if (RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
        values = UNKNOWN_VALUE_COUNT;
    RegCloseKey(key);
    return values;
}

bool keyExists(HKEY root, const std::string &path, REGSAM view)
{
    HKEY key;
    // Any failure to open reads as false, including an access list that withholds KEY_QUERY_VALUE.
    if (openKey(root, path, KEY_QUERY_VALUE, &key, view) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TestKey::TestKey(HKEY root, const std::string &path, REGSAM view) : root_(root), path_(path), view_(view)
{
    HKEY key;
    // RegCreateKeyExA also succeeds by opening a key that already exists, and the destructor
    // removes that one too, with all it holds.
    created_ =
        RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS | view, NULL, &key, NULL) == ERROR_SUCCESS;
    if (created_)
        RegCloseKey(key);
}

TestKey::~TestKey()
{
    if (!created_)
        return;
    // The access list of a key may keep even its maker out: it is widened first.
    grantEveryoneOnly(root_, path_, KEY_ALL_ACCESS, view_);
    deleteKeyTree(root_, path_, view_);
}

bool grantEveryoneOnly(HKEY root, const std::string &path, REGSAM rights, REGSAM view)
{
    HKEY key;
    // Only WRITE_DAC is asked for: any further right could be refused by the very list that is to
    // be replaced.
    if (openKey(root, path, WRITE_DAC, &key, view) != ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = NULL;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    // Ample for one entry: an 8-byte list header, 8 bytes of entry header and mask, and a 12-byte
    // SID make 28.
    BYTE aclBuffer[256];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    SECURITY_DESCRIPTOR descriptor;
    // The chain stops at the first failure, so the key is changed only when the whole list was
    // built. The descriptor merely points at acl, so the buffer must live until RegSetKeySecurity
    // returns.
    bool done = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone) &&
                InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    FreeSid(everyone);
    RegCloseKey(key);
    return done;
}
