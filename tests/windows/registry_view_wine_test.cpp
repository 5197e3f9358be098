// The registry's two views under 64-bit Wine (a WoW64 prefix), as each
// Wendaro.dll meets them there: the 64-bit DLL, in a 64-bit program, and the
// 32-bit DLL, in a 32-bit program under WoW64 (the common case of a 32-bit
// JVM). Both write the keys of the 32-bit view (src/registry/registry.h says
// why), and a key that only a 64-bit program sees is a missing key to both. HKLM\Software is the part of the
// registry that the views split (HKCU\Software and HKLM\System are shared,
// also under Wine 8.0). What the DLL wrote is read back where Windows keeps
// the 32-bit view for 64-bit programs, HKLM\Software\Wow6432Node, in the
// 64-bit view, which a 32-bit program reaches too (KEY_WOW64_64KEY); and,
// under x64 Wine, as a 32-bit program reads it, by Wine's own 32-bit reg.exe
// (ARM64 Wine 8.0 runs no x86 code: it has no syswow64).
// A program of its own, run only in a 64-bit prefix: a 32-bit one has no views.
#include "registry_world.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

const REGSAM VIEW_32 = KEY_WOW64_32KEY;
const REGSAM VIEW_64 = KEY_WOW64_64KEY;

// HKLM\Software\path of the 32-bit view as it is named in the 64-bit view.
std::string wow6432Path(const std::string &softwarePath)
{
    const std::string software = "Software\\";
    return "Software\\Wow6432Node\\" + softwarePath.substr(software.size());
}

#ifndef __aarch64__
struct ProgramRun {
    bool started;
    DWORD exitCode;
    std::string output; // its standard output and standard error
};

// Runs a console program to its end and collects what it printed.
ProgramRun runProgram(const std::string &commandLine)
{
    ProgramRun run = {false, 0xA5A5A5A5u, ""};
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE readEnd = NULL, writeEnd = NULL;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    run.started = CreateProcessA(NULL, &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process);
    // Ours closed, so that the read ends when the program's end is closed.
    CloseHandle(writeEnd);
    if (run.started) {
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, NULL) && got > 0)
            run.output.append(buffer, got);
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return run;
}

// Wine's 32-bit reg.exe, in the folder of the system's 32-bit programs.
std::string reg32Path()
{
    char folder[MAX_PATH] = "";
    UINT length = GetSystemWow64DirectoryA(folder, sizeof folder);
    return length > 0 && length < sizeof folder ? std::string(folder) + "\\reg.exe" : std::string();
}

// `reg query` of one value under HKLM, by the 32-bit reg.exe.
ProgramRun query32(const std::string &path, const std::string &name)
{
    return runProgram("\"" + reg32Path() + "\" query \"HKLM\\" + path + "\" /v " + name);
}

#endif

// A REG_SZ value's bytes: the text and its terminating zero.
Bytes stringBytes(const char *text)
{
    return Bytes(text, text + lstrlenA(text) + 1);
}

class RegistryViewsUnderWine : public RegistryWorld {
protected:
    void SetUp() override
    {
        const std::string skipReason = selfTestSkipReason(false, true);
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        RegistryWorld::SetUp();
#ifndef _WIN64
        BOOL wow64 = FALSE;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64)) << "error " << GetLastError();
        if (!wow64 && !selfTestKey().empty())
            GTEST_SKIP() << "a 32-bit Windows has one registry view";
        ASSERT_TRUE(wow64) << "a 32-bit program outside WoW64: the prefix has no 64-bit view";
#endif
#ifndef __aarch64__
        DWORD kind = 0xA5A5A5A5u;
        ASSERT_TRUE(GetBinaryTypeA(reg32Path().c_str(), &kind)) << reg32Path() << ", error " << GetLastError();
        ASSERT_EQ(kind, static_cast<DWORD>(SCS_32BIT_BINARY)) << reg32Path() << " is not a 32-bit program";
#endif
    }

    jint write(const std::string &path, const std::string &name, jint kind, const std::string &data)
    {
        jint result = dll.writeRegistry(jvm.env(), nullptr, jvm.string("HKEY_LOCAL_MACHINE"), jvm.string(path),
                                        jvm.string(name), kind, jvm.string(data));
        EXPECT_EQ(jvm.outstanding(), 0);
        return result;
    }
};

TEST_F(RegistryViewsUnderWine, AKeyOnlyInThe32BitViewReceivesTheValueWhereA32BitProgramReadsIt)
{
    const std::string path = perProcess("Software\\Wendaro\\View32");
    TestKey only32(HKEY_LOCAL_MACHINE, path, VIEW_32);
    ASSERT_TRUE(only32.created());
    ASSERT_FALSE(keyExists(HKEY_LOCAL_MACHINE, path, VIEW_64)) << "HKLM\\Software is not split into two views";

    ASSERT_EQ(write(path, "Number", 1, "300"), 1);
    ASSERT_EQ(write(path, "Text", 2, "seen by 32 bits"), 1);

    const struct {
        const char *name;
        const char *line; // as reg.exe prints the value
        DWORD type;
        Bytes bytes;
    } reads[] = {
        {"Number", "    Number    REG_DWORD    0x2c\r\n", REG_DWORD, {0x2c, 0, 0, 0}},
        {"Text", "    Text    REG_SZ    seen by 32 bits\r\n", REG_SZ, stringBytes("seen by 32 bits")},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(read.name);
        QueriedValue stored = readValue(HKEY_LOCAL_MACHINE, wow6432Path(path), read.name, VIEW_64);
        EXPECT_EQ(stored.status, ERROR_SUCCESS) << "HKLM\\" << wow6432Path(path);
        EXPECT_EQ(stored.type, read.type);
        EXPECT_EQ(hex(stored.bytes), hex(read.bytes));
#ifndef __aarch64__
        ProgramRun run = query32(path, read.name);
        ASSERT_TRUE(run.started) << reg32Path() << ", error " << GetLastError();
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_NE(run.output.find(read.line), std::string::npos) << "reg.exe printed:\n" << run.output;
#endif
    }
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, path, VIEW_64)) << "a key was made in the 64-bit view";
}

TEST_F(RegistryViewsUnderWine, AKeyOnlyInThe64BitViewGivesZeroAndIsLeftUnchanged)
{
    const std::string path = perProcess("Software\\Wendaro\\View64");
    TestKey only64(HKEY_LOCAL_MACHINE, path, VIEW_64);
    ASSERT_TRUE(only64.created());
    ASSERT_FALSE(keyExists(HKEY_LOCAL_MACHINE, path, VIEW_32)) << "HKLM\\Software is not split into two views";

    EXPECT_EQ(write(path, "Number", 1, "7"), 0);
    EXPECT_EQ(write(path, "Text", 2, "nowhere"), 0);

    EXPECT_EQ(valueCount(HKEY_LOCAL_MACHINE, path, VIEW_64), 0u) << "the 64-bit key received a value";
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, path, VIEW_32)) << "a key is never created";
    // The 32-bit reader finds no key either: it reads the view the DLL writes
    // (the message is Wine's wording; a self-test meets Windows' own, in the
    // user's language, and takes reg.exe's exit code alone).
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, wow6432Path(path), VIEW_64)) << "HKLM\\" << wow6432Path(path);
#ifndef __aarch64__
    ProgramRun run = query32(path, "Number");
    ASSERT_TRUE(run.started) << reg32Path() << ", error " << GetLastError();
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    if (selfTestKey().empty()) {
        EXPECT_NE(run.output.find("Unable to find"), std::string::npos) << "reg.exe printed:\n" << run.output;
    }
#endif
}

} // namespace
