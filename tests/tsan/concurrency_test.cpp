// Several threads calling writeRegistry, IsRunning and ExitSigtest at once,
// against winsim, for a fixed number of calls each. Built with
// ThreadSanitizer: a data race in the library (say, a buffer or a counter
// shared between calls) is reported and fails the run; the results are checked
// here as they come.
#include "bridge/wendaro.h"
#include "fake_jvm.h"
#include "winsim.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const int WRITER_THREADS = 4;
const int WATCHER_THREADS = 2;
const int CLOSER_THREADS = 2;
const int WRITES_PER_THREAD = 10000;
const int LOOKS_PER_THREAD = 20000;
const int SIGTESTS_PER_CLOSER = 2000;

std::atomic<int> failures{0};
// How much the threads overlapped, for the record: looks that saw SigTest, and
// closes that ran into the time limit because the other closer kept adding.
std::atomic<int> runningSeen{0};
std::atomic<int> closesTimedOut{0};

// What each writer last stored; read once the writers have been joined.
winsim::StoredValue lastStored[WRITER_THREADS];

// Counts the failure and carries on, so that one run shows them all (the
// first 20 printed).
void recordFailure(const std::string &what)
{
    if (failures.fetch_add(1) < 20)
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

std::string keyOf(int thread)
{
    return "Software\\Wendaro\\Thread" + std::to_string(thread);
}

jint write(FakeJvm &jvm, const std::string &root, const std::string &subKey, jint kind, const std::string &data)
{
    jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
        jvm.env(), nullptr, jvm.string(root), jvm.string(subKey), jvm.string("Value"), kind, jvm.string(data));
    jvm.dropStrings();
    return result;
}

// Each writer its own key: strings and numbers that must land, and calls that
// must fail, interleaved.
void writer(int thread)
{
    FakeJvm jvm;
    const std::string key = keyOf(thread);
    for (int i = 0; i < WRITES_PER_THREAD; ++i) {
        jint expected = 1;
        jint result;
        switch (i % 8) {
        case 3:
            result = write(jvm, "HKEY_CURRENT_USER", key + "\\Missing", 2, "x");
            expected = 0;
            break;
        case 5:
            result = write(jvm, "HKEY_USERS", key, 2, "x");
            expected = 0;
            break;
        case 6:
            result = write(jvm, "HKEY_CURRENT_USER", key, 3, "x");
            expected = 0;
            break;
        case 7: {
            jstring refused = jvm.string("HKEY_CURRENT_USER", true);
            result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
                jvm.env(), nullptr, refused, jvm.string(key), nullptr, 1, jvm.string("1"));
            jvm.dropStrings();
            expected = 0;
            break;
        }
        default:
            if (i % 2 == 0) {
                result = write(jvm, "HKEY_CURRENT_USER", key, 1, std::to_string(i));
                lastStored[thread] = winsim::StoredValue{REG_DWORD, {static_cast<BYTE>(i % 256), 0, 0, 0}};
            } else {
                std::string text = "thread " + std::to_string(thread) + " call " + std::to_string(i);
                result = write(jvm, "HKEY_CURRENT_USER", key, 2, text);
                lastStored[thread] = winsim::StoredValue{REG_SZ, std::vector<BYTE>(text.begin(), text.end())};
            }
            break;
        }
        if (result != expected)
            recordFailure("writer " + std::to_string(thread) + " call " + std::to_string(i) + ": result " +
                          std::to_string(result));
    }
    if (jvm.outstanding() != 0 || jvm.misuses() != 0)
        recordFailure("writer " + std::to_string(thread) + ": texts not handled as obtained: " + jvm.lastMisuse());
}

void watcher()
{
    for (int i = 0; i < LOOKS_PER_THREAD; ++i) {
        jboolean running = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(nullptr, nullptr);
        if (running != JNI_TRUE && running != JNI_FALSE)
            recordFailure("IsRunning gave " + std::to_string(running));
        runningSeen += running == JNI_TRUE;
    }
}

// Starts a small SigTest and closes it, again and again, while the other
// closer does the same: each may close the other's windows.
void closer(int thread)
{
    for (int i = 0; i < SIGTESTS_PER_CLOSER; ++i) {
        winsim::WindowTraits owner;
        owner.title = "SigTest " + std::to_string(thread);
        HWND o = winsim::addWindow(owner);
        // The titled window last, as SigTest shows it: once another closer can
        // find it, the whole family is there to be swept.
        winsim::WindowTraits window;
        window.owner = o;
        window.title = "Analysis";
        window.handlingMs = static_cast<DWORD>(i % 3);
        winsim::addWindow(window);
        window.title = "Signal Test";
        winsim::addWindow(window);
        jint result = Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(nullptr, nullptr);
        if (result != 0 && result != 1)
            recordFailure("ExitSigtest gave " + std::to_string(result));
        closesTimedOut += result;
    }
}

} // namespace

int main()
{
    winsim::reset();
    for (int t = 0; t < WRITER_THREADS; ++t)
        winsim::createKey(HKEY_CURRENT_USER, keyOf(t));
    winsim::WindowTraits bystander;
    bystander.title = "Program Manager";
    HWND shell = winsim::addWindow(bystander);

    std::vector<std::thread> threads;
    for (int t = 0; t < WRITER_THREADS; ++t)
        threads.emplace_back(writer, t);
    for (int t = 0; t < WATCHER_THREADS; ++t)
        threads.emplace_back(watcher);
    for (int t = 0; t < CLOSER_THREADS; ++t)
        threads.emplace_back(closer, t);
    for (std::thread &thread : threads)
        thread.join();

    // Afterwards: every write that landed is the last of its thread, nothing
    // is held, SigTest is gone and nothing else was closed.
    for (int t = 0; t < WRITER_THREADS; ++t) {
        auto value = winsim::storedValue(HKEY_CURRENT_USER, keyOf(t), "Value");
        if (!value || value->type != lastStored[t].type || value->bytes != lastStored[t].bytes)
            recordFailure("thread " + std::to_string(t) + ": the value is not the last one it wrote");
        if (winsim::valueCount(HKEY_CURRENT_USER, keyOf(t)) != 1)
            recordFailure("thread " + std::to_string(t) + ": other values written");
    }
    if (winsim::openKeyCount() != 0)
        recordFailure("keys left open: " + std::to_string(winsim::openKeyCount()));
    if (winsim::outstandingMessageBuffers() != 0 || !winsim::messageBoxes().empty())
        recordFailure("a box was shown");
    if (Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(nullptr, nullptr) != 0 ||
        Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(nullptr, nullptr) != JNI_FALSE)
        recordFailure("SigTest still running after the closers finished");
    if (winsim::windowsInOrder() != std::vector<HWND>{shell})
        recordFailure("windows left: " + std::to_string(winsim::windowsInOrder().size()) + ", only the shell expected");

    std::printf("%d writers x %d writes, %d watchers x %d looks (%d saw SigTest), %d closers x %d SigTests "
                "(%d timed out): %d failures\n",
                WRITER_THREADS, WRITES_PER_THREAD, WATCHER_THREADS, LOOKS_PER_THREAD, runningSeen.load(),
                CLOSER_THREADS, SIGTESTS_PER_CLOSER, closesTimedOut.load(), failures.load());
    return failures.load() == 0 ? 0 : 1;
}
