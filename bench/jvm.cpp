#include "jvm.h"

#include "fake_jvm.h"

namespace {

// The fake JVM lives for the whole program, as a JVM outlives its natives.
FakeJvm &jvm()
{
    static FakeJvm fake;
    return fake;
}

} // namespace

JNIEnv *benchEnv()
{
    return jvm().env();
}

jstring javaString(const char *text)
{
    return jvm().string(text);
}

int javaTextFaults()
{
    return jvm().outstanding() + jvm().misuses();
}
