// Loading and unloading the real Wendaro.dll under Wine, with threads coming
// and going while it is loaded.
#include "fake_jvm.h"
#include "library_exceptions.h"
#include "wendaro_loader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

// Loading and unloading run nothing of the library's own; threads that start
// and end while it is loaded (DLL_THREAD_ATTACH, DLL_THREAD_DETACH) and one
// that outlives it come and go as without it. Nothing raises an exception in
// the library meanwhile: Wine's loader would swallow one in DllMain unseen.
DWORD WINAPI callOnce(LPVOID parameter)
{
    WriteRegistryFunction writeRegistry = reinterpret_cast<WriteRegistryFunction>(parameter);
    FakeJvm jvm;
    jint result = writeRegistry(jvm.env(), nullptr, jvm.string("HKEY_NOWHERE"), jvm.string("Software"),
                                jvm.string("Value"), 1, jvm.string("1"));
    return result == 0 && jvm.outstanding() == 0 && jvm.misuses() == 0 && jvm.requestOrder().size() == 4 ? 0 : 1;
}

DWORD WINAPI waitForEvent(LPVOID event)
{
    return WaitForSingleObject(event, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

DWORD finish(HANDLE thread)
{
    DWORD code = 99;
    if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0)
        GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

TEST(WendaroDllMain, LoadsAndUnloadsAndLetsThreadsComeAndGo)
{
    ASSERT_EQ(GetModuleHandleA("Wendaro.dll"), static_cast<HMODULE>(NULL)) << "nothing else holds it";
    const LONG exceptionsBefore = exceptionsInWendaro();
    for (int round = 0; round < 3; ++round) {
        HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE before = CreateThread(NULL, 0, waitForEvent, event, 0, NULL);

        HMODULE first = LoadLibraryA(wendaroPath().c_str());
        ASSERT_NE(first, static_cast<HMODULE>(NULL)) << "error " << GetLastError();
        EXPECT_EQ(LoadLibraryA(wendaroPath().c_str()), first);
        FARPROC writeRegistry = GetProcAddress(first, WRITE_REGISTRY_EXPORT);
        ASSERT_NE(writeRegistry, nullptr);

        std::vector<HANDLE> during;
        for (int thread = 0; thread < 4; ++thread)
            during.push_back(CreateThread(NULL, 0, callOnce, reinterpret_cast<LPVOID>(writeRegistry), 0, NULL));
        for (HANDLE thread : during)
            EXPECT_EQ(finish(thread), 0u) << "round " << round;

        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_EQ(GetModuleHandleA("Wendaro.dll"), static_cast<HMODULE>(NULL)) << "unloaded";
        SetEvent(event);
        EXPECT_EQ(finish(before), 0u) << "a thread that began before the load ends after the unload";
        CloseHandle(event);
    }
    EXPECT_EQ(exceptionsInWendaro() - exceptionsBefore, 0) << "exceptions raised inside Wendaro.dll";
}

} // namespace
