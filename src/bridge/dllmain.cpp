// The Windows loader's entry point. Nothing is set up at load and nothing is
// cleaned up at unload, so every reason is simply accepted.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
