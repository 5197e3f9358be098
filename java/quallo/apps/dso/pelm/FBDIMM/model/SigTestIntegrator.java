package quallo.apps.dso.pelm.FBDIMM.model;

/**
 * The Java side of the native library {@code Wendaro}: writes one value into the
 * Windows registry, tells whether the signal-test application SigTest is running,
 * and closes SigTest with all of its windows.
 *
 * <p>The library is loaded when this class is initialised, with
 * {@code System.loadLibrary("Wendaro")}: the JVM looks for {@code Wendaro.dll} on
 * {@code java.library.path}. Ship the release's DLL that matches the JVM's
 * {@code os.arch}: {@code x86/Wendaro.dll} for a 32-bit JVM ({@code x86}),
 * {@code x64/Wendaro.dll} for a 64-bit one ({@code amd64}, also an x64 JVM on
 * Windows on ARM), {@code arm64/Wendaro.dll} for a 64-bit ARM JVM
 * ({@code aarch64}). The wrong DLL, or none, makes the initialisation fail with
 * an {@link UnsatisfiedLinkError} ("Can't load IA 32-bit .dll on a AMD 64-bit
 * platform", or another pair of processors, or "no Wendaro in
 * java.library.path"), and every later use of the class in that JVM with a
 * {@link NoClassDefFoundError}.
 *
 * <p>The JVM binds the natives by this package, class and method names: keep them
 * exactly as they are. A class may declare the three methods as instance methods
 * or as static methods, with these names, parameter types and results: the
 * library binds either way, and never reads the receiving object or class.
 *
 * <p>The library keeps no state: any thread may call any method at any time,
 * also several at once. It throws no Java exception of its own; every outcome
 * is the result value. Only when the JVM itself cannot supply a string's text
 * (out of memory) is the JVM's own {@link OutOfMemoryError} left pending: the
 * caller then gets that error, thrown as {@code writeRegistry} returns, instead
 * of a result. The only thing a user ever sees from the library is a message
 * box captioned "Error" when the registry refuses a write.
 *
 * <p>Two methods block the calling thread: {@code writeRegistry} while its box
 * is open, until the user closes it, and {@code ExitSigtest} up to its time
 * limit (the README's "ExitSigtest()" gives it). Call neither on the
 * event-dispatch thread of a Swing or JavaFX application.
 */
public class SigTestIntegrator {

    static {
        System.loadLibrary("Wendaro");
    }

    /**
     * Stores one value under an existing registry key.
     *
     * <p>The key is opened with set-value access and never created. Each text is
     * handed to the registry as its modified UTF-8 bytes, read there as ANSI
     * bytes: ASCII characters arrive unchanged, {@code U+00E9} arrives as the two
     * bytes {@code C3 A9}, {@code U+0000} as {@code C0 80} (the text goes on after
     * it), and a character beyond {@code U+FFFF} as its two surrogates of three
     * bytes each.
     *
     * @param rootKeyName exactly {@code "HKEY_CLASSES_ROOT"},
     *     {@code "HKEY_CURRENT_USER"} or {@code "HKEY_LOCAL_MACHINE"}, case
     *     included; any other text gives 0
     * @param subKey path of an existing key under that root; the empty path is
     *     the root itself
     * @param valueName name of the value to store; the empty name is the key's
     *     default value
     * @param kind 1 stores {@code data} as a number: the decimal number at its
     *     start (after white space and one optional sign; no digit reads as 0)
     *     taken modulo 256 into 0 to 255, as a 4-byte {@code REG_DWORD}, so
     *     {@code "300"} stores 44 and {@code "-1"} stores 255. 2 stores the bytes
     *     of {@code data} as a {@code REG_SZ} whose byte count excludes the
     *     terminating zero; the empty text stores zero bytes. Any other value,
     *     257 and -1 included, gives 0 and writes nothing.
     * @param data the number in decimal (kind 1) or the string itself (kind 2)
     * @return exactly 1 when the value was stored, exactly 0 otherwise. A
     *     {@code null} argument in any position gives 0 and nothing is shown. A
     *     missing key, a key that may not be changed, an unknown root name or an
     *     unknown kind give 0 silently. A write that the registry refuses shows
     *     the system's description of the refusal in a message box captioned
     *     "Error", and gives 0 once the user has closed the box.
     */
    public native int writeRegistry(String rootKeyName, String subKey, String valueName, int kind,
            String data);

    /**
     * Tells whether SigTest is running, that is whether a top-level window whose
     * whole title is "Signal Test" exists, whichever application it belongs to.
     * Sends nothing and changes nothing.
     *
     * @return {@code true} while such a window exists, {@code false} when none does
     */
    public native boolean IsRunning();

    /**
     * Closes SigTest by asking its windows to close, with {@code WM_CLOSE}: every
     * top-level window owned by the owner of the "Signal Test" window, then that
     * owner itself (a "Signal Test" window without an owner stands for its own
     * owner), searching again after each round until no "Signal Test" window is
     * left. SigTest is never terminated by force. Each request waits until the
     * window has handled it, except for a window that is hung, and the whole call
     * ends at its time limit at the latest (the README's "ExitSigtest()").
     *
     * @return 0 once no window titled "Signal Test" is left (also when there was
     *     none to begin with); 1 when SigTest was left running, at the latest at
     *     the time limit (the user README's section on {@code ExitSigtest} says
     *     when, and what an early 1 means)
     */
    public native int ExitSigtest();
}
