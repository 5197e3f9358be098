// libwinsim_jni.so: the test-only natives of wendaro.jvmtests.WinsimControl.
// They seed and read winsim's registry and desktop from Java, and read the
// ledger of the Java texts that libWendaro.so obtains (text_ledger.h).
#include "wendaro_jvmtests_WinsimControl.h"

#include "kind_cases.h"
#include "number_cases.h"
#include "text_ledger.h"
#include "winsim.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ---- Conversions between Java and winsim -----------------------------------

std::string bytesOf(JNIEnv *env, jbyteArray array)
{
    // A null array and an empty one both become the empty string, so winsim cannot tell them
    // apart.
    if (array == nullptr)
        return std::string();
    jsize length = env->GetArrayLength(array);
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0)
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte *>(&bytes[0]));
    return bytes;
}

// Returns a new local reference, or null with an OutOfMemoryError pending if the JVM cannot
// allocate it. A count of 0 gives an empty array, not null.
jbyteArray arrayOf(JNIEnv *env, const void *data, size_t count)
{
    jbyteArray array = env->NewByteArray(static_cast<jsize>(count));
    if (array != nullptr && count > 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(count), static_cast<const jbyte *>(data));
    return array;
}

jbyteArray arrayOf(JNIEnv *env, const std::string &text)
{
    return arrayOf(env, text.data(), text.size());
}

// Going through uintptr_t keeps the bit pattern of a pointer-sized handle, so a value that
// handleOf gave to Java comes back as the same handle. windowOf works the same way.
HKEY keyOf(jlong root)
{
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(root));
}

HWND windowOf(jlong window)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

jlong handleOf(const void *handle)
{
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

// ---- Registry ---------------------------------------------------------------

JNIEXPORT void JNICALL Java_wendaro_jvmtests_WinsimControl_reset(JNIEnv *, jclass)
{
    winsim::reset();
}

JNIEXPORT void JNICALL Java_wendaro_jvmtests_WinsimControl_createKey(JNIEnv *env, jclass, jlong root, jbyteArray path,
                                                                     jboolean writable)
{
    winsim::createKey(keyOf(root), bytesOf(env, path), writable == JNI_TRUE);
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_storedValueType(JNIEnv *env, jclass, jlong root,
                                                                           jbyteArray path, jbyteArray name)
{
    auto value = winsim::storedValue(keyOf(root), bytesOf(env, path), bytesOf(env, name));
    // Registry types start at 0 (REG_NONE), so -1 cannot be confused with the type of a stored
    // value.
    return value ? static_cast<jint>(value->type) : -1;
}

JNIEXPORT jbyteArray JNICALL Java_wendaro_jvmtests_WinsimControl_storedValueBytes(JNIEnv *env, jclass, jlong root,
                                                                                  jbyteArray path, jbyteArray name)
{
    auto value = winsim::storedValue(keyOf(root), bytesOf(env, path), bytesOf(env, name));
    // Null means that there is no such value; a value stored with no bytes gives an empty array
    // instead.
    if (!value)
        return nullptr;
    return arrayOf(env, value->bytes.data(), value->bytes.size());
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_valueCount(JNIEnv *env, jclass, jlong root, jbyteArray path)
{
    return static_cast<jint>(winsim::valueCount(keyOf(root), bytesOf(env, path)));
}

JNIEXPORT void JNICALL Java_wendaro_jvmtests_WinsimControl_failWritesWith(JNIEnv *, jclass, jint code)
{
    winsim::failWritesWith(code);
}

JNIEXPORT void JNICALL Java_wendaro_jvmtests_WinsimControl_setSystemMessage(JNIEnv *env, jclass, jint code,
                                                                            jbyteArray text)
{
    winsim::setSystemMessage(static_cast<DWORD>(code), bytesOf(env, text));
}

JNIEXPORT jobjectArray JNICALL Java_wendaro_jvmtests_WinsimControl_openedSubKeys(JNIEnv *env, jclass)
{
    // Works on a list held locally, so the array's length and the loop's bound agree even if the
    // library opens more keys meanwhile.
    std::vector<winsim::OpenCall> opens = winsim::openCalls();
    // "[B" is JNI's name for byte[], the element type of the resulting byte[][].
    jclass byteArrayClass = env->FindClass("[B");
    if (byteArrayClass == nullptr)
        return nullptr;
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(opens.size()), byteArrayClass, nullptr);
    if (result == nullptr)
        return nullptr;
    for (size_t index = 0; index < opens.size(); ++index) {
        jbyteArray path = arrayOf(env, opens[index].subKey);
        // An OutOfMemoryError is pending here, so the function must return at once rather than
        // make further JNI calls; Java sees the error, not the half-filled array.
        if (path == nullptr)
            return nullptr;
        env->SetObjectArrayElement(result, static_cast<jsize>(index), path);
        // The array now keeps the element alive. Without this, each round would leave one more
        // local reference until the native returns, and JNI guarantees room for only 16 unless
        // more are requested.
        env->DeleteLocalRef(path);
    }
    return result;
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_openKeyCount(JNIEnv *, jclass)
{
    return winsim::openKeyCount();
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_writeCallCount(JNIEnv *, jclass)
{
    return winsim::writeCallCount();
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_outstandingMessageBuffers(JNIEnv *, jclass)
{
    return winsim::outstandingMessageBuffers();
}

// ---- Message boxes ------------------------------------------------------------

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_messageBoxCount(JNIEnv *, jclass)
{
    return static_cast<jint>(winsim::messageBoxes().size());
}

namespace {

// The box at index, or an empty record past the end (a C++ exception must not
// unwind through the JVM).
winsim::MessageBoxRecord boxAt(jint index)
{
    std::vector<winsim::MessageBoxRecord> boxes = winsim::messageBoxes();
    // The sign is tested before the cast to size_t. With two boxes, indexes 0 and 1 are valid,
    // while -1 and 2 give the empty record.
    if (index < 0 || static_cast<size_t>(index) >= boxes.size())
        return winsim::MessageBoxRecord{nullptr, "", "", 0, 0};
    return boxes[static_cast<size_t>(index)];
}

} // namespace

JNIEXPORT jlong JNICALL Java_wendaro_jvmtests_WinsimControl_messageBoxOwner(JNIEnv *, jclass, jint index)
{
    // Zero stands both for a box without an owner and for an index with no box, so a caller has to
    // check messageBoxCount to tell them apart.
    return handleOf(boxAt(index).owner);
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_messageBoxType(JNIEnv *, jclass, jint index)
{
    return static_cast<jint>(boxAt(index).type);
}

JNIEXPORT jbyteArray JNICALL Java_wendaro_jvmtests_WinsimControl_messageBoxText(JNIEnv *env, jclass, jint index)
{
    // The record is a temporary that lives until the end of this full expression, long enough for
    // arrayOf to copy its text into the Java array. An index with no box gives an empty array.
    return arrayOf(env, boxAt(index).text);
}

JNIEXPORT jbyteArray JNICALL Java_wendaro_jvmtests_WinsimControl_messageBoxCaption(JNIEnv *env, jclass, jint index)
{
    return arrayOf(env, boxAt(index).caption);
}

// ---- Desktop ----------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_wendaro_jvmtests_WinsimControl_addWindow(JNIEnv *env, jclass, jstring title, jlong owner,
                                                                      jint onClose)
{
    winsim::WindowTraits traits;
    // This call comes from libwinsim_jni.so, so an installed ledger passes it on without booking
    // it, and the counts stay those of libWendaro.so alone.
    const char *text = env->GetStringUTFChars(title, nullptr);
    // Null means that the JVM could not supply the text; an exception is pending, no window is
    // added and there is nothing to release.
    if (text == nullptr)
        return 0;
    traits.title = text;
    env->ReleaseStringUTFChars(title, text);
    traits.owner = windowOf(owner);
    // The cast checks nothing, so Java must pass the number of an existing OnClose enumerator.
    traits.onClose = static_cast<winsim::OnClose>(onClose);
    return handleOf(winsim::addWindow(traits));
}

JNIEXPORT jboolean JNICALL Java_wendaro_jvmtests_WinsimControl_windowExists(JNIEnv *, jclass, jlong window)
{
    return winsim::windowExists(windowOf(window)) ? JNI_TRUE : JNI_FALSE;
}

// Flattens the messages into one long[], four elements each: window, message, wParam, lParam.
// Message n starts at 4 * n, so two messages give a length of 8 and the second one's wParam is at
// index 6. Java must read them back in this order and stride.
JNIEXPORT jlongArray JNICALL Java_wendaro_jvmtests_WinsimControl_sentMessages(JNIEnv *env, jclass)
{
    std::vector<jlong> fields;
    for (const winsim::SentMessage &message : winsim::sentMessages()) {
        fields.push_back(handleOf(message.window));
        fields.push_back(static_cast<jlong>(message.message));
        fields.push_back(static_cast<jlong>(message.wParam));
        fields.push_back(static_cast<jlong>(message.lParam));
    }
    jlongArray result = env->NewLongArray(static_cast<jsize>(fields.size()));
    // With no messages sent, the result is an array of length 0, and null is left to mean a failed
    // allocation.
    if (result != nullptr && !fields.empty())
        env->SetLongArrayRegion(result, 0, static_cast<jsize>(fields.size()), fields.data());
    return result;
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_searchCount(JNIEnv *, jclass)
{
    return winsim::searchCount();
}

// ---- The ledger of Java texts ------------------------------------------------

JNIEXPORT jboolean JNICALL Java_wendaro_jvmtests_WinsimControl_watchLibraryTexts(JNIEnv *env, jclass)
{
    // Java has to call this after libWendaro.so is loaded and before the calls it wants counted,
    // since earlier texts are not booked. It may be repeated: after a false it tries again, and
    // once installed it just answers true.
    return watchLibraryTexts(env) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_wendaro_jvmtests_WinsimControl_textsObtained(JNIEnv *, jclass)
{
    // Zero also when the ledger was never installed, so a test that expects no outstanding texts
    // should check that this number has grown, or it proves nothing.
    return libraryTextsObtained();
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_textsOutstanding(JNIEnv *, jclass)
{
    return libraryTextsOutstanding();
}

JNIEXPORT jint JNICALL Java_wendaro_jvmtests_WinsimControl_mismatchedReleases(JNIEnv *, jclass)
{
    return mismatchedLibraryReleases();
}

// ---- The tables of cases that the host and Wine tests run too ----------------

JNIEXPORT jintArray JNICALL Java_wendaro_jvmtests_WinsimControl_refusedKinds(JNIEnv *env, jclass)
{
    // Copied into jint elements first, because SetIntArrayRegion reads a contiguous block of jint
    // whatever integer or enum type the table has.
    std::vector<jint> kinds(std::begin(REFUSED_KINDS), std::end(REFUSED_KINDS));
    jintArray result = env->NewIntArray(static_cast<jsize>(kinds.size()));
    if (result != nullptr)
        env->SetIntArrayRegion(result, 0, static_cast<jsize>(kinds.size()), kinds.data());
    return result;
}

JNIEXPORT jobjectArray JNICALL Java_wendaro_jvmtests_WinsimControl_numberTexts(JNIEnv *env, jclass)
{
    // Taken from the table itself, so a case added there reaches Java with no change here.
    const jsize count = static_cast<jsize>(sizeof NUMBER_CASES / sizeof *NUMBER_CASES);
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    jobjectArray texts = env->NewObjectArray(count, stringClass, nullptr);
    if (texts == nullptr)
        return nullptr;
    for (jsize index = 0; index < count; ++index) {
        jstring text = env->NewStringUTF(NUMBER_CASES[index].text); // ASCII: the same in modified UTF-8
        if (text == nullptr)
            return nullptr;
        // Element index holds the text of case index; numbers keeps the same order, and Java pairs
        // the two arrays by position.
        env->SetObjectArrayElement(texts, index, text);
        env->DeleteLocalRef(text);
    }
    return texts;
}

JNIEXPORT jintArray JNICALL Java_wendaro_jvmtests_WinsimControl_numbers(JNIEnv *env, jclass)
{
    std::vector<jint> numbers;
    // One number per case in table order, without skipping any: leaving one out would shift every
    // later number against its text in numberTexts.
    for (const NumberCase &c : NUMBER_CASES)
        numbers.push_back(static_cast<jint>(c.number));
    jintArray result = env->NewIntArray(static_cast<jsize>(numbers.size()));
    if (result != nullptr)
        env->SetIntArrayRegion(result, 0, static_cast<jsize>(numbers.size()), numbers.data());
    return result;
}

// ---- Proof that -Xcheck:jni speaks up ------------------------------------------

// Raises an exception and makes one more JNI call before clearing it: the
// misuse that -Xcheck:jni reports.
JNIEXPORT void JNICALL Java_wendaro_jvmtests_WinsimControl_callWithAnExceptionPending(JNIEnv *env, jclass)
{
    jclass failure = env->FindClass("java/lang/IllegalStateException");
    if (failure == nullptr)
        return;
    // ThrowNew only marks the exception as pending; control carries on to the next line here.
    env->ThrowNew(failure, "raised on purpose");
    // The deliberate misuse: FindClass is not among the few JNI functions allowed while an
    // exception is pending. Moving ExceptionClear above it would leave -Xcheck:jni nothing to
    // report.
    jclass object = env->FindClass("java/lang/Object");
    // Cleared so that the Java caller returns normally and sees no exception.
    env->ExceptionClear();
    env->DeleteLocalRef(object);
    env->DeleteLocalRef(failure);
}
