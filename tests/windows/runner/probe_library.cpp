// A library named Wendaro.dll, loaded only by runner_probe.exe: its one
// function reads where it is told, so that an exception is raised at an
// address inside a module of that name (the test kit must report it) while
// the real library stays free of faults.
#include <windows.h>

extern "C" __declspec(dllexport) int probeRead(const volatile int *address)
{
    return *address;
}
