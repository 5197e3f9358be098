/*
 * Works out, from the arguments and the live registry, which reasons for a 0 apply to one
 * writeRegistry call. The root name is looked up first, and only an accepted root leads to a trial
 * open of the key, which adds at most one cause. The kind is judged on its own, so a call gets no
 * cause, one or two, with the root's or key's ahead of the kind's.
 */
#include "zero_causes.h"

#include "wine_registry.h"

#include <windows.h>

namespace {

// The roots writeRegistry takes, as the demo's user reads about them; the
// library's own table is not linked into the demo.
const struct {
    const char *name;
    HKEY key;
} ROOTS[] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
};

std::string rootCauseSentence(const std::string &root)
{
    std::string sentence = "\"" + root +
                           "\" is not one of the three roots writeRegistry takes (HKEY_CLASSES_ROOT, "
                           "HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, compared byte for byte)";
    for (const auto &known : ROOTS) {
        // Reached only after the exact lookup has failed, so "hkey_current_user" matches here and
        // gets the hint about capitals, while "HKEY_USERS" matches no row and gets the plain
        // ending.
        if (lstrcmpiA(root.c_str(), known.name) == 0)
            return sentence + ": case counts, " + known.name + " is written in capitals";
    }
    return sentence + ": nothing is opened";
}

} // namespace

HKEY offeredRootKey(const std::string &name)
{
    for (const auto &known : ROOTS) {
        if (name == known.name)
            return known.key;
    }
    // NULL means "not offered", so callers test for it before they open anything.
    return NULL;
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
    // Not an else of the checks above: kind 3 on a missing key gives KEY_MISSING and then
    // KIND_UNKNOWN.
    if (kind != 1 && kind != 2)
        causes.push_back({KIND_UNKNOWN, "kind " + std::to_string(kind) +
                                            " is neither 1 (a number) nor 2 (a string): nothing is written"});
    return causes;
}
