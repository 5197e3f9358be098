#include "zero_causes.h"

#include "registry/registry.h"
#include "wine_registry.h"

#include <windows.h>

namespace {

// The roots writeRegistry takes: the library's own names (src/registry/).
const char *const ROOT_NAMES[] = {ROOT_NAME_CLASSES_ROOT, ROOT_NAME_CURRENT_USER, ROOT_NAME_LOCAL_MACHINE};

std::string rootCauseSentence(const std::string &root)
{
    std::string listed;
    for (const char *name : ROOT_NAMES)
        listed += (listed.empty() ? "" : ", ") + std::string(name);
    std::string sentence =
        "\"" + root + "\" is not one of the three roots writeRegistry takes (" + listed + ", compared byte for byte)";
    for (const char *name : ROOT_NAMES) {
        if (lstrcmpiA(root.c_str(), name) == 0)
            return sentence + ": case counts, " + name + " is written in capitals";
    }
    return sentence + ": nothing is opened";
}

} // namespace

HKEY offeredRootKey(const std::string &name)
{
    // The library's own lookup, linked into the demo.
    return rootKeyFor(name.c_str());
}

std::vector<FoundCause> zeroCauses(const std::string &root, const std::string &subKey, int kind)
{
    std::vector<FoundCause> causes;
    HKEY rootKey = offeredRootKey(root);
    if (rootKey == NULL) {
        causes.push_back({ROOT_NOT_OFFERED, rootCauseSentence(root)});
    } else {
        // The open the library makes: set-value access alone, in its view.
        HKEY key = NULL;
        LONG status = openKey(rootKey, subKey, KEY_SET_VALUE, &key);
        const std::string where = root + "\\" + subKey;
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
        else if (status == ERROR_FILE_NOT_FOUND)
            causes.push_back(
                {KEY_MISSING, "the key " + where + " does not exist, and writeRegistry never creates one"});
        else if (status == ERROR_ACCESS_DENIED)
            causes.push_back({KEY_NOT_WRITABLE, "the key " + where + " may not be changed by this user"});
        else
            causes.push_back({KEY_NOT_OPENED, "the key " + where + " cannot be opened to set a value (error " +
                                                  std::to_string(status) + ")"});
    }
    if (kind != VALUE_KIND_NUMBER && kind != VALUE_KIND_STRING)
        causes.push_back({KIND_UNKNOWN, "kind " + std::to_string(kind) +
                                            " is neither 1 (a number) nor 2 (a string): nothing is written"});
    return causes;
}
