package wendaro.jvmtests;

/**
 * Run under -Xcheck:jni, misuses JNI once on purpose: its output must match the
 * pattern by which the JVM test runs are failed, or that pattern proves nothing.
 */
public final class CheckJniCanary {

    private CheckJniCanary() {
    }

    public static void main(String[] arguments) {
        WinsimControl.callWithAnExceptionPending();
        System.out.println("misused JNI once");
    }
}
