// Wendaro.dll loaded as a 32-bit JVM loads it: LoadLibraryA on its path, then
// the three natives looked up by their decorated names and called as
// __stdcall functions.
#ifndef WENDARO_TESTS_WIN32_WENDARO_DLL_H
#define WENDARO_TESTS_WIN32_WENDARO_DLL_H

#include <jni.h>
#include <windows.h>

#include <string>

extern const char WRITE_REGISTRY_EXPORT[];
extern const char IS_RUNNING_EXPORT[];
extern const char EXIT_SIGTEST_EXPORT[];

typedef jint(JNICALL *WriteRegistryFunction)(JNIEnv *, jobject, jstring, jstring, jstring, jint, jstring);
typedef jboolean(JNICALL *IsRunningFunction)(JNIEnv *, jobject);
typedef jint(JNICALL *ExitSigtestFunction)(JNIEnv *, jobject);

// The DLL's path: the test program's first argument after GoogleTest's own,
// a Windows path or a Unix one (reached through drive Z:). Without one,
// "Wendaro.dll", found beside the program.
void setWendaroPath(int argc, char **argv);
const std::string &wendaroPath();

// Loaded while it lives; the functions are null when the load or a lookup
// failed, and problem() says which.
class WendaroDll
{
public:
    WendaroDll();
    WendaroDll(const WendaroDll &) = delete;
    WendaroDll &operator=(const WendaroDll &) = delete;
    ~WendaroDll();

    bool loaded() const { return writeRegistry != nullptr && isRunning != nullptr && exitSigtest != nullptr; }
    const std::string &problem() const { return problem_; }

    HMODULE module = NULL;
    WriteRegistryFunction writeRegistry = nullptr;
    IsRunningFunction isRunning = nullptr;
    ExitSigtestFunction exitSigtest = nullptr;

private:
    std::string problem_;
};

#endif
