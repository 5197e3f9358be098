// Wendaro.dll where a JVM loads it: a JVM process holds many DLLs, and the
// DLL's preferred base is often taken by one of them. Here it is taken on
// purpose, by a reservation of the whole image at the ImageBase that the
// file's header names, before the DLL is loaded; the loader must then place
// it elsewhere, and all three natives must still give their documented
// results. The 32-bit DLL is fixed up at its new place by its base
// relocations; the 64-bit DLLs carry none, their code being addressed
// relative to the instruction pointer, so nothing of theirs needs fixing.
// A program of its own: nothing may load the DLL before the reservation.
#include "appcontrol/appcontrol.h"
#include "fake_jvm.h"
#include "standin_process.h"
#include "wendaro_loader.h"
#include "wine_registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct ImageLayout {
    bool read;
    std::string problem;
    ULONGLONG imageBase;
    DWORD sizeOfImage;
};

// ImageBase and SizeOfImage from the DLL file's optional header, PE32 or PE32+.
ImageLayout readImageLayout(const std::string &path)
{
    ImageLayout layout = {false, "", 0, 0};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        layout.problem = "cannot open " + path + ": error " + std::to_string(GetLastError());
        return layout;
    }
    BYTE headers[4096];
    FillMemory(headers, sizeof headers, POISON);
    DWORD got = 0;
    const bool readDone = ReadFile(file, headers, sizeof headers, &got, NULL);
    CloseHandle(file);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(headers);
    if (!readDone || got < sizeof *dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<DWORD>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > got) {
        layout.problem = path + " has no DOS header that leads to its PE header";
        return layout;
    }
    const BYTE *nt = headers + dos->e_lfanew;
    const IMAGE_NT_HEADERS32 *nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(nt);
    const IMAGE_NT_HEADERS64 *nt64 = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(nt);
    if (nt32->Signature != IMAGE_NT_SIGNATURE) {
        layout.problem = path + " has no PE signature";
        return layout;
    }
    if (nt32->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        layout.imageBase = nt32->OptionalHeader.ImageBase;
        layout.sizeOfImage = nt32->OptionalHeader.SizeOfImage;
    } else if (nt64->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        layout.imageBase = nt64->OptionalHeader.ImageBase;
        layout.sizeOfImage = nt64->OptionalHeader.SizeOfImage;
    } else {
        layout.problem = path + " has an optional header of magic " + std::to_string(nt32->OptionalHeader.Magic);
        return layout;
    }
    layout.read = true;
    return layout;
}

// The test's own key and value: nothing else writes them.
const char VALUE_NAME[] = "AwayFromItsBase";
const char VALUE_TEXT[] = "loaded elsewhere";

TEST(PreferredBaseTaken, TheDllLoadsElsewhereAndItsThreeNativesGiveTheirDocumentedResults)
{
    // No window is ever made on this desktop: none has SigTest's title.
    ASSERT_FALSE(moveThreadToOwnDesktop("preferred-base").empty()) << "error " << GetLastError();
    ASSERT_EQ(FindWindowExA(NULL, NULL, NULL, SIGNAL_TEST_WINDOW_TITLE), nullptr);

    const ImageLayout layout = readImageLayout(wendaroPath());
    ASSERT_TRUE(layout.read) << layout.problem;
    void *preferred = reinterpret_cast<void *>(static_cast<ULONG_PTR>(layout.imageBase));
    ASSERT_EQ(static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(preferred)), layout.imageBase)
        << "the preferred base lies beyond this process's addresses";
    void *reserved = VirtualAlloc(preferred, layout.sizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(reserved, preferred) << "the preferred base 0x" << std::hex << layout.imageBase
                                   << " could not be reserved, error " << std::dec << GetLastError();
    {
        WendaroDll dll(wendaroPath());
        ASSERT_TRUE(dll.loaded()) << dll.problem();
        EXPECT_NE(reinterpret_cast<void *>(dll.module), preferred) << "loaded at its preferred base, reserved";

        TestKey key(HKEY_CURRENT_USER, perProcess("Software\\Wendaro\\PreferredBaseTaken"));
        ASSERT_TRUE(key.created()) << key.path();
        FakeJvm jvm;
        EXPECT_EQ(dll.writeRegistry(jvm.env(), nullptr, jvm.string("HKEY_CURRENT_USER"), jvm.string(key.path()),
                                    jvm.string(VALUE_NAME), 2, jvm.string(VALUE_TEXT)),
                  1);
        QueriedValue stored = readValue(HKEY_CURRENT_USER, key.path(), VALUE_NAME);
        EXPECT_EQ(stored.status, ERROR_SUCCESS) << "HKCU\\" << key.path() << " " << VALUE_NAME;
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::string(stored.bytes.begin(), stored.bytes.end()), std::string(VALUE_TEXT, sizeof VALUE_TEXT));

        EXPECT_EQ(dll.isRunning(jvm.env(), nullptr), JNI_FALSE);
        EXPECT_EQ(dll.exitSigtest(jvm.env(), nullptr), 0);
        EXPECT_EQ(jvm.outstanding(), 0);
    }
    VirtualFree(reserved, 0, MEM_RELEASE);
}

} // namespace
