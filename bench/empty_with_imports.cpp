// A DLL that does nothing, with Wendaro.dll's import table: the baseline that
// tells what loading Wendaro costs beyond binding its three system DLLs. The
// test bench_baseline_imports fails when these calls and the functions that
// Wendaro.dll imports part.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // The loader passes reasons 0 to 3 only: the calls are never made, they
    // are here for their imports.
    if (reason == 0xFFFFFFFFu) {
        RegOpenKeyExA(NULL, NULL, 0, 0, NULL);
        RegSetValueExA(NULL, NULL, 0, 0, NULL, 0);
        RegCloseKey(NULL);
        FormatMessageA(0, NULL, 0, 0, NULL, 0, NULL);
        LocalFree(NULL);
        lstrlenA(NULL);
        GetLastError();
        GetTickCount();
        Sleep(0);
        MessageBoxA(NULL, NULL, NULL, 0);
        FindWindowExA(NULL, NULL, NULL, NULL);
        GetWindow(NULL, 0);
        EnumWindows(NULL, 0);
        SendMessageTimeoutA(NULL, 0, 0, 0, 0, 0, NULL);
    }
    return TRUE;
}
