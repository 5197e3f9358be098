// The one world and what belongs to no single subject: reset, the limit of
// calls per world, handles, case folding.
#include "world.h"

#include <cstdio>
#include <cstdlib>

namespace winsim::inside {

LockedWorld &lockedWorld()
{
    static LockedWorld theWorld;
    return theWorld;
}

void countCall(World &world, const char *call)
{
    if (++world.callsServed <= world.callLimit)
        return;
    // Without this a runaway loop records until the machine runs out of memory;
    // stderr is unbuffered, so the message is out before the abort.
    std::fprintf(stderr,
                 "winsim: %s is call %zu since winsim::reset(), past the limit of %zu calls per test.\n"
                 "winsim: a loop that never ends? winsim's clock moves only on Sleep and on slow windows,\n"
                 "winsim: so a loop that waits for the tick count without a Sleep never reaches its time limit.\n",
                 call, world.callsServed, world.callLimit);
    std::abort();
}

DWORD &threadLastError()
{
    thread_local DWORD lastError = ERROR_SUCCESS;
    return lastError;
}

uintptr_t newHandle(World &world)
{
    uintptr_t handle = world.nextHandle;
    world.nextHandle += 4;
    return handle;
}

std::string folded(const std::string &text)
{
    std::string result = text;
    for (char &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

} // namespace winsim::inside

namespace winsim {

using namespace inside;

void reset()
{
    withWorld([](World &w) {
        uintptr_t nextHandle = w.nextHandle;
        w = World();
        w.nextHandle = nextHandle;
    });
    threadLastError() = ERROR_SUCCESS;
}

void limitCalls(size_t calls)
{
    withWorld([calls](World &w) { w.callLimit = calls; });
}

} // namespace winsim
