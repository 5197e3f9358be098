// The native methods: Java texts in, one call into registry/ or appcontrol/,
// the answer back to Java. Nothing is kept between calls.
#include "bridge/wendaro.h"

#include "appcontrol/appcontrol.h"
#include "registry/registry.h"

namespace {

// A null jstring would crash the JVM inside GetStringUTFChars, so it is
// treated like a text the JVM could not supply.
const char *obtainText(JNIEnv *env, jstring string)
{
    if (string == NULL)
        return NULL;
    return env->GetStringUTFChars(string, NULL);
}

} // namespace

JNIEXPORT jint JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_writeRegistry(
    JNIEnv *env, jobject, jstring rootName, jstring subKey, jstring valueName, jint kind, jstring data)
{
    jstring strings[WRITE_REGISTRY_STRING_COUNT] = {rootName, subKey, valueName, data};
    const char *texts[WRITE_REGISTRY_STRING_COUNT] = {NULL, NULL, NULL, NULL};

    // All four texts first, in this order. The first one missing stops the
    // call: after a failed GetStringUTFChars an exception is pending, and only
    // the releases may still be called until the caller sees it.
    int obtained = 0;
    while (obtained < WRITE_REGISTRY_STRING_COUNT) {
        texts[obtained] = obtainText(env, strings[obtained]);
        if (texts[obtained] == NULL)
            break;
        ++obtained;
    }

    jint result = 0;
    if (obtained == WRITE_REGISTRY_STRING_COUNT)
        result = writeRegistryValue(texts[0], texts[1], texts[2], kind, texts[3]);

    for (int index = 0; index < obtained; ++index)
        env->ReleaseStringUTFChars(strings[index], texts[index]);
    return result;
}

JNIEXPORT jboolean JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_IsRunning(JNIEnv *, jobject)
{
    return findSignalTestWindow() != NULL ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator_ExitSigtest(JNIEnv *, jobject)
{
    return closeSignalTest();
}
