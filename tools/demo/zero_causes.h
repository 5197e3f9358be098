// Why a writeRegistry call gave 0. The library says nothing more than 0 (its
// documented behaviour); the demo finds which of the documented causes apply
// by looking at the arguments and at the registry before the call, the way
// the library meets them.
#ifndef WENDARO_ZERO_CAUSES_H
#define WENDARO_ZERO_CAUSES_H

#include <windows.h>

#include <string>
#include <vector>

// The root that writeRegistry takes under this name (compared byte for byte,
// as the library compares it), or NULL.
HKEY offeredRootKey(const std::string &name);

// The documented silent causes of a 0, in the order the library meets them.
enum ZeroCause {
    ROOT_NOT_OFFERED, // not exactly one of the three root names
    KEY_MISSING,      // the key does not exist (it is never created)
    KEY_NOT_WRITABLE, // the user may not set values under it
    KEY_NOT_OPENED,   // the open fails otherwise (an invalid path)
    KIND_UNKNOWN,     // the kind is neither 1 nor 2
};

struct FoundCause {
    ZeroCause cause;
    std::string sentence; // for the user, naming the argument at fault
};

// The causes that apply to these arguments: the root's, or else the key's,
// and the kind's. None for a call that, by the documentation, writes (a 0
// from it is then a refused write, shown in a box, or not as documented).
// To be asked before the call: the key as the library found it.
std::vector<FoundCause> zeroCauses(const std::string &root, const std::string &subKey, int kind);

#endif
