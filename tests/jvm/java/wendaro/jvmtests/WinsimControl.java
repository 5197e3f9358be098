package wendaro.jvmtests;

/**
 * The test controls of winsim, the host build's stand-in for Windows, reached
 * from Java through libwinsim_jni.so. libWendaro.so and libwinsim_jni.so share
 * one libwinsim.so, so what is seeded here is what the library sees.
 *
 * <p>Key paths and value names go in as raw bytes, so that a test states the
 * exact bytes it expects the library to hand to the registry.
 */
public final class WinsimControl {

    static {
        System.loadLibrary("winsim_jni");
    }

    public static final long HKEY_CLASSES_ROOT = 0x80000000L;
    public static final long HKEY_CURRENT_USER = 0x80000001L;
    public static final long HKEY_LOCAL_MACHINE = 0x80000002L;

    public static final int NO_VALUE = -1;
    public static final int REG_SZ = 1;
    public static final int REG_DWORD = 4;

    public static final int ERROR_ACCESS_DENIED = 5;
    public static final int MB_ICONINFORMATION = 0x40;
    public static final int WM_CLOSE = 0x0010;

    /** What a window does when it is sent WM_CLOSE. */
    public static final int CLOSES = 0;
    public static final int IGNORES_CLOSE = 1;
    public static final int HANGS = 2;

    private WinsimControl() {
    }

    /** An empty registry and desktop, tick count 0, nothing recorded. */
    public static native void reset();

    public static native void createKey(long root, byte[] path, boolean writable);

    /** The stored value's type code, or {@link #NO_VALUE}. */
    public static native int storedValueType(long root, byte[] path, byte[] name);

    /** The stored value's bytes, or null when there is no such value. */
    public static native byte[] storedValueBytes(long root, byte[] path, byte[] name);

    public static native int valueCount(long root, byte[] path);

    /** Every registry write answers this code from now on; 0 ends the fault. */
    public static native void failWritesWith(int code);

    /** The text FormatMessageA gives for this code from now on. */
    public static native void setSystemMessage(int code, byte[] text);

    /** The sub key path of every RegOpenKeyExA so far, in order. */
    public static native byte[][] openedSubKeys();

    public static native int openKeyCount();

    public static native int writeCallCount();

    public static native int outstandingMessageBuffers();

    public static native int messageBoxCount();

    public static native long messageBoxOwner(int index);

    public static native int messageBoxType(int index);

    public static native byte[] messageBoxText(int index);

    public static native byte[] messageBoxCaption(int index);

    /** Adds a top-level window at the end of the window manager's order. */
    public static native long addWindow(String title, long owner, int onClose);

    public static native boolean windowExists(long window);

    /** Every message sent, four numbers each: window, message, wParam, lParam. */
    public static native long[] sentMessages();

    public static native int searchCount();

    /**
     * From now on books every GetStringUTFChars and ReleaseStringUTFChars that
     * libWendaro.so makes. Needs libWendaro.so loaded; cannot work together with
     * -Xcheck:jni, whose own layer sits above the table that JVMTI replaces.
     */
    public static native boolean watchLibraryTexts();

    public static native long textsObtained();

    /** Texts that libWendaro.so obtained and has not released. */
    public static native int textsOutstanding();

    /** Releases of a text that was not outstanding, or with another jstring. */
    public static native int mismatchedReleases();

    /**
     * The kinds that writeRegistry refuses: the table that the host and Wine
     * tests run too (tests/cases/kind_cases.h).
     */
    public static native int[] refusedKinds();

    /**
     * The texts read as a number (tests/cases/number_cases.h), in the order of
     * {@link #numbers()}.
     */
    public static native String[] numberTexts();

    /** The number each of {@link #numberTexts()} reads as, modulo 2^32. */
    public static native int[] numbers();

    /** Misuses JNI on purpose, to show that -Xcheck:jni's reports are caught. */
    public static native void callWithAnExceptionPending();
}
