// writeRegistry of the real Wendaro.dll under load in Wine: many threads at
// once, each with a JNI environment of its own (as each Java thread has) and a
// key of its own, against Wine's real registry. Afterwards every value holds
// the last write, every text is back with the fake JVM, and the process holds
// exactly the handles it held before.
#include "fake_jvm.h"
#include "handle_count.h"
#include "wendaro_loader.h"
#include "wine_registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The full load: 16 x 10,000 calls take about 11 s of wall time under 32-bit
// Wine 8.0, and 21 to 36 s under 64-bit Wine, on 2 cores or 15, alone or
// beside the other Wine tests: the 64-bit DLL's opens in the 32-bit view
// (KEY_WOW64_32KEY) cost Wine about three times as much.
const int THREAD_COUNT = 16;
const int CALLS_PER_THREAD = 10000;
const int VALUE_NAMES_PER_THREAD = 8;
// Over three times the slowest run seen, and well inside the CTest timeout,
// so that a stuck writer is reported here.
const DWORD THREAD_LIMIT_MS = 120000;

// Of this process alone, as every test's key is.
const char STRESS_ROOT_NAME[] = "Software\\Wendaro\\Stress";

// A small generator of our own, so that each thread's sequence of calls is
// the same from run to run.
struct Random {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// What one thread wrote and saw, checked on the main thread.
struct Worker {
    int index = 0;
    std::string path;
    WriteRegistryFunction writeRegistry = nullptr;
    HANDLE start = NULL;

    int callsMade = 0;
    int notOne = 0;
    int firstNotOneAt = -1;
    jint firstNotOne = 0;
    size_t textsObtained = 0;
    int textsOutstanding = -1;
    int misuses = -1;
    // The last write of each value name: its type and the bytes it must hold.
    bool written[VALUE_NAMES_PER_THREAD] = {};
    DWORD lastType[VALUE_NAMES_PER_THREAD] = {};
    Bytes lastBytes[VALUE_NAMES_PER_THREAD];
};

std::string valueName(int index)
{
    return "Value" + std::to_string(index);
}

DWORD WINAPI work(LPVOID parameter)
{
    Worker &worker = *static_cast<Worker *>(parameter);
    FakeJvm jvm;
    jstring root = jvm.string("HKEY_CURRENT_USER");
    jstring subKey = jvm.string(worker.path);
    jstring names[VALUE_NAMES_PER_THREAD];
    for (int name = 0; name < VALUE_NAMES_PER_THREAD; ++name)
        names[name] = jvm.string(valueName(name));
    Random random = {static_cast<uint32_t>(worker.index) * 2654435761u + 1u};

    WaitForSingleObject(worker.start, INFINITE);
    for (int call = 0; call < CALLS_PER_THREAD; ++call) {
        int name = static_cast<int>(random.next() % VALUE_NAMES_PER_THREAD);
        jint kind = static_cast<jint>(random.next() % 2) + 1;
        std::string data;
        Bytes stored;
        if (kind == 1) {
            // Any 32-bit signed number; the value keeps its low eight bits
            // (those of its two's complement), as a four-byte DWORD.
            uint32_t bits = (random.next() << 8) ^ random.next();
            data = std::to_string(static_cast<int32_t>(bits));
            stored = {static_cast<BYTE>(bits & 0xFF), 0, 0, 0};
        } else {
            size_t length = 1 + random.next() % 64;
            for (size_t i = 0; i < length; ++i)
                data += static_cast<char>(' ' + random.next() % 95);
            stored.assign(data.begin(), data.end());
            stored.push_back(0); // the registry adds the terminating zero
        }
        jint result = worker.writeRegistry(jvm.env(), nullptr, root, subKey, names[name], kind, jvm.string(data));
        ++worker.callsMade;
        if (result != 1 && worker.notOne++ == 0) {
            worker.firstNotOneAt = call;
            worker.firstNotOne = result;
        }
        worker.written[name] = true;
        worker.lastType[name] = kind == 1 ? REG_DWORD : REG_SZ;
        worker.lastBytes[name] = stored;
    }
    worker.textsObtained = jvm.requestOrder().size();
    worker.textsOutstanding = jvm.outstanding();
    worker.misuses = jvm.misuses();
    return 0;
}

class WriterStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.loaded()) << dll.problem();
        for (int index = 0; index < THREAD_COUNT; ++index) {
            std::string path = stressRoot + "\\" + std::to_string(index);
            HKEY key;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS | DLL_REGISTRY_VIEW,
                                      NULL, &key, NULL),
                      ERROR_SUCCESS)
                << path;
            RegCloseKey(key);
            paths.push_back(path);
        }
    }

    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, stressRoot); }

    const std::string stressRoot = perProcess(STRESS_ROOT_NAME);
    WendaroDll dll{wendaroPath()};
    std::vector<std::string> paths;
};

TEST_F(WriterStress, TheHandleCountSeesAKeyLeftOpen)
{
    int before = openHandleCount();
    ASSERT_GT(before, 0) << "the count sees no handle at all";
    HKEY key;
    ASSERT_EQ(openKey(HKEY_CURRENT_USER, paths[0], KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(openHandleCount(), before + 1) << "a key opened and not closed";
    RegCloseKey(key);
    EXPECT_EQ(openHandleCount(), before) << "the same key closed";
}

TEST_F(WriterStress, ThreadsAtOnceEachWriteTheirOwnValuesAndLeaveNothingOpen)
{
    HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(start, static_cast<HANDLE>(NULL));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int index = 0; index < THREAD_COUNT; ++index) {
        workers.emplace_back(new Worker);
        workers.back()->index = index;
        workers.back()->path = paths[index];
        workers.back()->writeRegistry = dll.writeRegistry;
        workers.back()->start = start;
    }
    // Counted with the start event open and before any worker exists: the
    // same handles as at the second count, if the calls leave none behind.
    int handlesBefore = openHandleCount();

    std::vector<HANDLE> threads;
    for (auto &worker : workers) {
        HANDLE thread = CreateThread(NULL, 0, work, worker.get(), 0, NULL);
        ASSERT_NE(thread, static_cast<HANDLE>(NULL)) << "error " << GetLastError();
        threads.push_back(thread);
    }
    DWORD startedAt = GetTickCount();
    SetEvent(start);
    for (HANDLE thread : threads) {
        DWORD waited = GetTickCount() - startedAt;
        ASSERT_EQ(WaitForSingleObject(thread, waited < THREAD_LIMIT_MS ? THREAD_LIMIT_MS - waited : 0), WAIT_OBJECT_0)
            << "a writer thread is still running";
        CloseHandle(thread);
    }
    DWORD tookMs = GetTickCount() - startedAt;
    int handlesAfter = openHandleCount();
    std::printf("%d threads x %d writeRegistry calls took %lu ms (%.1f us a call)\n", THREAD_COUNT, CALLS_PER_THREAD,
                tookMs, 1000.0 * tookMs / (THREAD_COUNT * CALLS_PER_THREAD));

    EXPECT_EQ(handlesAfter, handlesBefore) << "handles left open by the calls";
    for (const auto &worker : workers) {
        SCOPED_TRACE("thread " + std::to_string(worker->index));
        EXPECT_EQ(worker->callsMade, CALLS_PER_THREAD);
        EXPECT_EQ(worker->notOne, 0) << "first at call " << worker->firstNotOneAt << ", which gave "
                                     << worker->firstNotOne;
        EXPECT_EQ(worker->textsObtained, 4u * CALLS_PER_THREAD);
        EXPECT_EQ(worker->textsOutstanding, 0) << "texts obtained and not released";
        EXPECT_EQ(worker->misuses, 0);

        DWORD namesWritten = 0;
        for (int name = 0; name < VALUE_NAMES_PER_THREAD; ++name) {
            QueriedValue value = readValue(HKEY_CURRENT_USER, worker->path, valueName(name));
            if (!worker->written[name]) {
                EXPECT_EQ(value.status, ERROR_FILE_NOT_FOUND) << valueName(name) << " was never written";
                continue;
            }
            ++namesWritten;
            ASSERT_EQ(value.status, ERROR_SUCCESS) << valueName(name);
            EXPECT_EQ(value.type, worker->lastType[name]) << valueName(name);
            EXPECT_EQ(value.bytes.size(), worker->lastBytes[name].size()) << valueName(name);
            EXPECT_EQ(value.bytes, worker->lastBytes[name]) << valueName(name);
        }
        EXPECT_EQ(valueCount(HKEY_CURRENT_USER, worker->path), namesWritten) << "values of no name we wrote";
    }
    CloseHandle(start);
}

} // namespace
