// winsim's clock: a tick count that moves only on Sleep and while a slow
// window handles a message. Nothing really waits.
#include "world.h"

using namespace winsim::inside;

namespace winsim {

void setTickCount(DWORD ticks)
{
    withWorld([ticks](World &w) { w.clock.ticks = ticks; });
}

DWORD tickCount()
{
    return withWorld([](World &w) { return w.clock.ticks; });
}

DWORD totalSleptMs()
{
    return withWorld([](World &w) { return w.clock.slept; });
}

} // namespace winsim

extern "C" {

DWORD WINAPI GetTickCount(void)
{
    return serve("GetTickCount", [](World &w) { return w.clock.ticks; });
}

void WINAPI Sleep(DWORD milliseconds)
{
    serve("Sleep", [milliseconds](World &w) {
        w.clock.ticks += milliseconds;
        w.clock.slept += milliseconds;
    });
}

} // extern "C"
